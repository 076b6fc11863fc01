#pragma once

// A wake-all notification that stores no permit: `notify_waiters` wakes every coroutine waiting
// at that moment; a notification with nobody waiting is lost, and later waiters are not woken.
// To avoid missing a notification between checking a condition and waiting, subscribe first,
// check, then wait on the subscription.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace quorvane::async {

class Notify {
    struct State;
    struct Registration;

public:
    // A registered waiter: notified by the first `notify_waiters` after it was created, and
    // registered until destroyed.
    class Subscription {
    public:
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&&) noexcept = default;
        ~Subscription();
        // Completes once notified (at once when that already happened). Cancellation ends the
        // wait with operation_aborted and keeps the subscription: a later wait still completes on
        // the notification, and only on it. Several waits on one subscription may run at once;
        // the notification wakes each of them.
        [[nodiscard]] boost::asio::awaitable<void> wait();

    private:
        friend class Notify;
        explicit Subscription(std::shared_ptr<Registration> registration)
            : registration_(std::move(registration)) {}
        std::shared_ptr<Registration> registration_;
    };

    Notify();

    // Registers a waiter now. The wake-up runs on the executor of whichever task waits.
    [[nodiscard]] Subscription subscribe();
    // The same; the executor is not needed any more and is ignored.
    [[nodiscard]] Subscription subscribe(const boost::asio::any_io_executor& executor);
    // Registers and waits: the same as `co_await subscribe().wait()`.
    [[nodiscard]] boost::asio::awaitable<void> wait();
    // Wakes every registered waiter.
    void notify_waiters();

private:
    static boost::asio::awaitable<void> wait_fresh(std::shared_ptr<State> state);
    static boost::asio::awaitable<void> wait_on(std::shared_ptr<Registration> registration);

    std::shared_ptr<State> state_;
};

}  // namespace quorvane::async
