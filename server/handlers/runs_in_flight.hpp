#pragma once

// The item runs that the surfaces' presses started and that have not ended. Runs are detached
// and cannot be cancelled, and a press is a few hundred bytes, so without a bound one surface
// pressing in a loop keeps any number of runs waiting (a delay step each), and their frames,
// ending together, pass every surface's outbound backlog. A press past a bound starts nothing;
// every run already started goes on to its end.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvane::server {

class RunsInFlight {
public:
    struct Limits {
        // No person's presses come near either: a run that waits 5 s would need 50 presses a
        // second for 5 s from one surface, or 16 surfaces doing so.
        std::size_t per_surface = 256;
        std::size_t in_all = 4096;
        // A surface's refusals are logged once a span, with the count since the last line.
        std::chrono::steady_clock::duration log_span = std::chrono::seconds(10);
    };

private:
    struct Surface {
        std::size_t running = 0;
        std::size_t refused = 0;  // since the last line
        std::chrono::steady_clock::time_point logged{};
        bool ever_logged = false;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    struct State {
        Limits limits;
        mutable std::mutex mutex;
        std::size_t running = 0;
        std::size_t refused = 0;  // in all, ever
        std::unordered_map<std::string, Surface, Hash, std::equal_to<>> surfaces;
    };

public:
    // One run counted in; counted out when the slot goes, wherever the run ends.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept : state_(std::move(other.state_)), surface_(other.surface_) {}
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }

        [[nodiscard]] explicit operator bool() const { return state_ != nullptr; }

    private:
        friend class RunsInFlight;
        Slot(std::shared_ptr<State> state, Surface* surface) : state_(std::move(state)), surface_(surface) {}
        void release();

        std::shared_ptr<State> state_;
        Surface* surface_ = nullptr;
    };

    RunsInFlight() : RunsInFlight(Limits{}) {}
    explicit RunsInFlight(Limits limits);

    // A slot for one more run of `surface` (a client's uuid), or an empty one past either bound;
    // a refusal is logged at WARN once per surface and span.
    [[nodiscard]] Slot take(std::string_view surface);

    [[nodiscard]] std::size_t running() const;
    [[nodiscard]] std::size_t running(std::string_view surface) const;
    // Presses refused since the start.
    [[nodiscard]] std::size_t refused() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvane::server
