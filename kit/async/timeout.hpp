#pragma once

// Bounding an operation in time: the operation's result, or TimedOut after `limit`, in which case
// the operation is cancelled (and waited for until it has noticed).

#include <chrono>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kit/async/clock.hpp"
#include "kit/result.hpp"

namespace quorvane::async {

struct TimedOut {
    friend bool operator==(TimedOut, TimedOut) = default;
};

namespace detail {
template <typename T>
boost::asio::awaitable<Result<T, TimedOut>> race(boost::asio::awaitable<T> operation,
                                                 boost::asio::awaitable<void> deadline) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto outcome = co_await (std::move(operation) || std::move(deadline));
    if (outcome.index() == 1) co_return fail(TimedOut{});
    if constexpr (std::is_void_v<T>) {
        co_return Result<void, TimedOut>();
    } else {
        co_return Result<T, TimedOut>(std::move(std::get<0>(outcome)));
    }
}

inline boost::asio::awaitable<void> steady_sleep(std::chrono::steady_clock::duration limit) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    co_await timer.async_wait(boost::asio::use_awaitable);
}
}  // namespace detail

// With the real steady clock.
template <typename T>
[[nodiscard]] boost::asio::awaitable<Result<T, TimedOut>> with_timeout(
    boost::asio::awaitable<T> operation, std::chrono::steady_clock::duration limit) {
    return detail::race(std::move(operation), detail::steady_sleep(limit));
}

// With an injected clock (a ManualClock in tests). The clock must outlive the wait.
template <typename T>
[[nodiscard]] boost::asio::awaitable<Result<T, TimedOut>> with_timeout(
    Clock& clock, boost::asio::awaitable<T> operation, std::chrono::steady_clock::duration limit) {
    return detail::race(std::move(operation), clock.sleep_for(limit));
}

}  // namespace quorvane::async
