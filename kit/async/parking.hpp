#pragma once

// The building block of the async primitives: one parked coroutine waiting for a wake-up.
// The wake-up is buffered, so a wake that arrives before the coroutine suspends is not lost,
// and the wait honours cancellation (a timed-out wait ends instead of hanging).

#include <deque>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace quorvane::async::detail {

class Parking {
public:
    explicit Parking(const boost::asio::any_io_executor& executor) : channel_(executor, 1) {}

    // Marks the waiter as chosen. Called under the owning primitive's lock.
    void mark() { marked_ = true; }
    // True once chosen by the primitive; read under the owning primitive's lock.
    [[nodiscard]] bool marked() const { return marked_; }
    // Sends the wake-up. Called after `mark`, outside the primitive's lock.
    void signal() { channel_.try_send(boost::system::error_code{}); }

    // Suspends until signalled (true) or cancelled (false).
    [[nodiscard]] boost::asio::awaitable<bool> park() {
        auto [error] = co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return !error;
    }

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
    bool marked_ = false;
};

// Takes the longest-waiting parking off the queue and marks it chosen; nullptr when nobody waits.
// Called under the owning primitive's lock; the caller signals the result after releasing it.
[[nodiscard]] inline std::shared_ptr<Parking> choose_first(std::deque<std::shared_ptr<Parking>>& waiters) {
    if (waiters.empty()) return nullptr;
    auto chosen = std::move(waiters.front());
    waiters.pop_front();
    chosen->mark();
    return chosen;
}

// The error a cancelled wait ends with.
[[noreturn]] inline void throw_cancelled() {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace quorvane::async::detail
