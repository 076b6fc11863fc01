#pragma once

// Bounding an operation in time: the operation's result, or TimedOut after `limit`, in which case
// the operation is cancelled (and waited for until it has noticed).

#include <chrono>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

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
}  // namespace detail

// With an injected clock (a ManualClock in tests). The clock must outlive the wait.
template <typename T>
[[nodiscard]] boost::asio::awaitable<Result<T, TimedOut>> with_timeout(
    Clock& clock, boost::asio::awaitable<T> operation, std::chrono::steady_clock::duration limit) {
    return detail::race(std::move(operation), clock.sleep_for(limit));
}

// With the real steady clock.
template <typename T>
[[nodiscard]] boost::asio::awaitable<Result<T, TimedOut>> with_timeout(
    boost::asio::awaitable<T> operation, std::chrono::steady_clock::duration limit) {
    // Stateless, so one instance serves every wait.
    static SteadyClock steady_clock;
    return with_timeout(steady_clock, std::move(operation), limit);
}

}  // namespace quorvane::async
