#pragma once

// Time as a collaborator: services that wait (delays, time-outs, expiry) take a Clock so tests
// drive them with a ManualClock instead of waiting.

#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace quorvane::async {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    [[nodiscard]] virtual TimePoint now() const = 0;
    // Completes once `duration` has passed on this clock; cancellable. The clock must outlive the
    // returned awaitable's start.
    [[nodiscard]] virtual boost::asio::awaitable<void> sleep_for(Duration duration) = 0;
};

// The real monotonic clock, with steady_timer.
class SteadyClock final : public Clock {
public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
    [[nodiscard]] boost::asio::awaitable<void> sleep_for(Duration duration) override;
};

// A clock that moves only when told to; `advance` wakes the sleepers whose time has come, the
// earliest deadline first. Sleeps keep its state alive, so they may outlive the clock object.
class ManualClock final : public Clock {
    struct State;

public:
    ManualClock();
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    [[nodiscard]] TimePoint now() const override;
    [[nodiscard]] boost::asio::awaitable<void> sleep_for(Duration duration) override;
    void advance(Duration duration);
    // Coroutines currently sleeping on this clock (to let a test wait until a task is parked).
    [[nodiscard]] std::size_t sleeper_count() const;

private:
    static boost::asio::awaitable<void> sleep_on(std::shared_ptr<State> state, Duration duration);

    std::shared_ptr<State> state_;
};

}  // namespace quorvane::async
