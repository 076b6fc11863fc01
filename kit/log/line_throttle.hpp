#pragma once

// Lets one line of a kind through per interval and counts the ones held back, so a condition that
// repeats as fast as a peer can cause it (refused connections, a full server) writes a line a
// minute rather than a flood. Safe to share between threads.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quorvane::log {

class LineThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit LineThrottle(Clock::duration interval = std::chrono::minutes(1)) : interval_(interval) {}

    // When a line may be written now: the number held back since the last one let through.
    // Nothing when this one is held back too.
    [[nodiscard]] std::optional<std::uint64_t> admit(Clock::time_point now = Clock::now()) {
        std::lock_guard lock(mutex_);
        if (last_ && now - *last_ < interval_) {
            ++held_;
            return std::nullopt;
        }
        last_ = now;
        const auto held = held_;
        held_ = 0;
        return held;
    }

private:
    std::mutex mutex_;
    Clock::duration interval_;
    std::optional<Clock::time_point> last_;
    std::uint64_t held_ = 0;
};

}  // namespace quorvane::log
