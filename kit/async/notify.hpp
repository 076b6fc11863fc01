#pragma once

// A wake-all notification that stores no permit: `notify_waiters` wakes every coroutine waiting
// at that moment; a notification with nobody waiting is lost, and later waiters are not woken.
// To avoid missing a notification between checking a condition and waiting, subscribe first,
// check, then wait on the subscription.

#include <memory>
#include <mutex>
#include <vector>

#include "kit/async/parking.hpp"

namespace quorvane::async {

class Notify {
    struct State;

public:
    // A registered waiter: woken by the first `notify_waiters` after it was created.
    class Subscription {
    public:
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&&) noexcept = default;
        ~Subscription();
        // Completes once notified (at once when that already happened). Cancellation ends it with
        // operation_aborted. Waits at most once.
        [[nodiscard]] boost::asio::awaitable<void> wait();

    private:
        friend class Notify;
        Subscription(std::shared_ptr<State> state, std::shared_ptr<detail::Parking> parking)
            : state_(std::move(state)), parking_(std::move(parking)) {}
        std::shared_ptr<State> state_;
        std::shared_ptr<detail::Parking> parking_;
    };

    Notify();

    // Registers a waiter now; `executor` runs its wake-up.
    [[nodiscard]] Subscription subscribe(const boost::asio::any_io_executor& executor);
    // Registers and waits: the same as `co_await subscribe(executor).wait()`.
    [[nodiscard]] boost::asio::awaitable<void> wait();
    // Wakes every registered waiter.
    void notify_waiters();

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvane::async
