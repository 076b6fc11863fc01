#pragma once

// Lets one warning line through per interval and counts the ones held back, so a peer that keeps
// sending garbage cannot fill the log. Not thread-safe: one per reader.

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvane::desktop::editor {

class WarningThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit WarningThrottle(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}

    // The number of lines held back since the last one let through when a line may be written
    // now; nothing when this one is held back too.
    [[nodiscard]] std::optional<std::uint64_t> admit(Clock::time_point now) {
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
    Clock::duration interval_;
    std::optional<Clock::time_point> last_;
    std::uint64_t held_ = 0;
};

}  // namespace quorvane::desktop::editor
