#pragma once

// The building block of the async primitives: one coroutine parked until a primitive chooses it.
//
// A primitive keeps its parked waiters in a queue under its own std::mutex. Choosing a waiter
// marks it and sends its wake-up while that mutex is held, so a waiter that has left the queue
// (which also takes the mutex) is never woken afterwards. Every wait is wrapped in a guard that,
// on any exit other than a normal wake-up (cancellation, time-out, the frame destroyed with its
// io_context), takes the waiter out of the queue or, when it was already chosen, passes on what
// it was chosen for. So no queue ever holds a waiter that nobody will resume.

#include <deque>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace quorvane::async::detail {

class Parking {
public:
    // `executor` is the waiting task's own; the wake-up resumes the task there.
    explicit Parking(const boost::asio::any_io_executor& executor) : channel_(executor, 1) {}
    Parking(const Parking&) = delete;
    Parking& operator=(const Parking&) = delete;

    // Marks the waiter chosen and wakes it. Called under the owning primitive's mutex.
    void choose() {
        chosen_ = true;
        // Never blocks: the channel only queues the wake-up or posts the resumption.
        channel_.try_send(boost::system::error_code{});
    }
    // True once chosen; read under the owning primitive's mutex.
    [[nodiscard]] bool chosen() const { return chosen_; }

    // Suspends until chosen (true) or cancelled (false). A wake-up sent before the suspension is
    // kept. Throws operation_aborted without suspending when the task is already cancelled.
    [[nodiscard]] boost::asio::awaitable<bool> park() {
        auto [error] = co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return !error;
    }

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
    bool chosen_ = false;
};

// Takes the longest-waiting parking off the queue and chooses it; false when nobody waits.
// Called under the owning primitive's mutex.
inline bool choose_first(std::deque<std::shared_ptr<Parking>>& waiters) {
    if (waiters.empty()) return false;
    auto chosen = std::move(waiters.front());
    waiters.pop_front();
    chosen->choose();
    return true;
}

// True once the task was asked to stop; a primitive checks it before taking a value, so a
// cancelled wait never takes what its caller will not see.
[[nodiscard]] inline bool cancelled(const boost::asio::cancellation_state& state) {
    return state.cancelled() != boost::asio::cancellation_type::none;
}

// The error a cancelled wait ends with.
[[noreturn]] inline void throw_cancelled() {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace quorvane::async::detail
