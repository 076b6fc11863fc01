#pragma once

// Bounding an operation in time: the operation's result, or TimedOut after `limit`, in which case
// the operation is cancelled (and waited for until it has noticed).
// - A failing operation fails at once, with its own error.
// - When the operation and the deadline end in the same turn, a value the operation produced
//   wins; the kit's primitives take nothing once cancelled, so nothing is lost either way. An
//   operation that answers its cancellation with a value (as_tuple, a Result) ends with that
//   value too, so such a caller sees its own operation_aborted rather than TimedOut.
// - A task cancelled while it waits here ends with operation_aborted.
// The operation and the deadline run on the calling task's strand, so never at once on two
// threads; called from outside a task strand, the race gets a strand of its own.

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kit/async/clock.hpp"
#include "kit/async/task_executor.hpp"
#include "kit/result.hpp"

namespace quorvane::async {

struct TimedOut {
    friend bool operator==(TimedOut, TimedOut) = default;
};

namespace detail {

// co_spawn needs a default-constructible result; an optional is one for any T.
template <typename T>
boost::asio::awaitable<std::optional<T>> boxed(boost::asio::awaitable<T> operation) {
    co_return std::optional<T>(co_await std::move(operation));
}

// The verdict when the operation produced no value; `first` is the branch that ended first
// (0 the operation, 1 the deadline).
template <typename T>
Result<T, TimedOut> without_value(std::size_t first, const std::exception_ptr& operation_error,
                                  const std::exception_ptr& deadline_error) {
    // The deadline passed and the operation was cancelled for it.
    if (first == 1 && !deadline_error) return fail(TimedOut{});
    // The operation failed on its own.
    if (first == 0) std::rethrow_exception(operation_error);
    // The deadline was cancelled before it passed: the task itself is being cancelled.
    std::rethrow_exception(deadline_error);
}

// Runs both branches on `strand`, the calling task's strand; whichever ends first cancels the
// other, and both have ended when this returns.
template <typename T>
boost::asio::awaitable<Result<T, TimedOut>> race_on(Executor strand, boost::asio::awaitable<T> operation,
                                                    boost::asio::awaitable<void> deadline) {
    using boost::asio::experimental::make_parallel_group;
    using boost::asio::experimental::wait_for_one;
    if constexpr (std::is_void_v<T>) {
        auto [order, operation_error, deadline_error] =
            co_await make_parallel_group(
                boost::asio::co_spawn(strand, std::move(operation), boost::asio::deferred),
                boost::asio::co_spawn(strand, std::move(deadline), boost::asio::deferred))
                .async_wait(wait_for_one(), boost::asio::deferred);
        if (!operation_error) co_return Result<void, TimedOut>();
        co_return without_value<void>(order[0], operation_error, deadline_error);
    } else {
        auto [order, operation_error, value, deadline_error] =
            co_await make_parallel_group(
                boost::asio::co_spawn(strand, boxed(std::move(operation)), boost::asio::deferred),
                boost::asio::co_spawn(strand, std::move(deadline), boost::asio::deferred))
                .async_wait(wait_for_one(), boost::asio::deferred);
        if (!operation_error) co_return Result<T, TimedOut>(std::move(*value));
        co_return without_value<T>(order[0], operation_error, deadline_error);
    }
}

// The cancellation of a caller off the race's strand, handed to the race on that strand. Shared
// by the caller's cancellation handler and the race, so a cancellation that arrives while (or
// after) the race ends touches nothing freed. `signal` and `ended` are used on the strand only.
struct ForwardedCancellation {
    boost::asio::cancellation_signal signal;
    bool ended = false;
};

// Marks the race ended when its frame goes, on every exit.
struct RaceEnd {
    std::shared_ptr<ForwardedCancellation> forward;
    ~RaceEnd() { forward->ended = true; }
};

template <typename T>
boost::asio::awaitable<std::optional<Result<T, TimedOut>>> race_until_ended(
    std::shared_ptr<ForwardedCancellation> forward, Executor strand, boost::asio::awaitable<T> operation,
    boost::asio::awaitable<void> deadline) {
    RaceEnd end{std::move(forward)};
    co_return co_await race_on(std::move(strand), std::move(operation), std::move(deadline));
}

// Takes the caller's cancellation slot for the time of the race and lets go of it on every exit.
class CancellationRelay {
public:
    CancellationRelay(boost::asio::cancellation_slot slot, Executor strand,
                      std::shared_ptr<ForwardedCancellation> forward)
        : slot_(slot) {
        if (!slot_.is_connected()) return;
        slot_.assign(
            [strand = std::move(strand), forward = std::move(forward)](boost::asio::cancellation_type type) {
                boost::asio::post(strand, [forward, type] {
                    if (!forward->ended) forward->signal.emit(type);
                });
            });
    }
    CancellationRelay(const CancellationRelay&) = delete;
    CancellationRelay& operator=(const CancellationRelay&) = delete;
    ~CancellationRelay() {
        if (slot_.is_connected()) slot_.clear();
    }

private:
    boost::asio::cancellation_slot slot_;
};

template <typename T>
boost::asio::awaitable<Result<T, TimedOut>> race(boost::asio::awaitable<T> operation,
                                                 boost::asio::awaitable<void> deadline) {
    const auto executor = co_await boost::asio::this_coro::executor;
    if (is_task_executor(executor)) {
        co_return co_await race_on(executor, std::move(operation), std::move(deadline));
    }
    // On a plain multi-threaded executor the branches would run at once on two threads, and one
    // would cancel the other while it runs; so the race gets a strand of its own. Its
    // cancellation is relayed by hand: co_spawn's own relay posts a raw pointer into state that is
    // freed when the race ends, so a cancellation in the turn the race ends would touch freed
    // memory. Here the relay shares the state and the race's end is checked on the strand.
    const auto strand = task_executor(executor);
    auto forward = std::make_shared<ForwardedCancellation>();
    const boost::asio::cancellation_state cancellation = co_await boost::asio::this_coro::cancellation_state;
    const CancellationRelay relay(cancellation.slot(), strand, forward);
    auto result = co_await boost::asio::co_spawn(
        strand, race_until_ended(forward, strand, std::move(operation), std::move(deadline)),
        boost::asio::bind_cancellation_slot(forward->signal.slot(), boost::asio::use_awaitable));
    co_return std::move(*result);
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
