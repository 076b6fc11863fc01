#pragma once

// Lines about a peer's failing messages, bounded per peer address across all its connections:
// each connection already writes only a few per window, but a peer that opens connection after
// connection would otherwise get that allowance again with each one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvane::server {

class PeerFailureBudget {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint64_t lines_per_window = 10;
    static constexpr Clock::duration window = std::chrono::seconds(10);
    // Addresses followed at once; past it, the further addresses share one allowance.
    static constexpr std::size_t addresses_followed = 4096;

    // When a line about `peer` may be written now: how many were held back for that address since
    // its last line. Nothing when this one is held back too.
    [[nodiscard]] std::optional<std::uint64_t> admit(const std::string& peer, Clock::time_point now = Clock::now());

private:
    struct Allowance {
        Clock::time_point window_start{};
        std::uint64_t written = 0;
        std::uint64_t held = 0;
    };

    std::mutex mutex_;
    std::unordered_map<std::string, Allowance> peers_;
};

}  // namespace quorvane::server
