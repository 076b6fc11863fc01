#pragma once

// Time as a collaborator: services that wait (delays, time-outs, expiry) take a Clock so tests
// drive them with a ManualClock instead of waiting.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kit/async/parking.hpp"

namespace quorvane::async {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    [[nodiscard]] virtual TimePoint now() const = 0;
    // Completes once `duration` has passed on this clock; cancellable.
    [[nodiscard]] virtual boost::asio::awaitable<void> sleep_for(Duration duration) = 0;
};

// The real monotonic clock, with steady_timer.
class SteadyClock final : public Clock {
public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
    [[nodiscard]] boost::asio::awaitable<void> sleep_for(Duration duration) override;
};

// A clock that moves only when told to; `advance` wakes the sleepers whose time has come.
class ManualClock final : public Clock {
public:
    ManualClock() = default;
    [[nodiscard]] TimePoint now() const override;
    [[nodiscard]] boost::asio::awaitable<void> sleep_for(Duration duration) override;
    void advance(Duration duration);
    // Coroutines currently sleeping on this clock (to let a test wait until a task is parked).
    [[nodiscard]] std::size_t sleeper_count() const;

private:
    struct Sleeper {
        TimePoint deadline;
        std::shared_ptr<detail::Parking> parking;
    };
    mutable std::mutex mutex_;
    TimePoint now_{};
    std::vector<Sleeper> sleepers_;
};

}  // namespace quorvane::async
