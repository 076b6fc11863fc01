#pragma once

// The task runtime: one io_context run by N threads (the multi-threaded task pool) and a separate
// thread pool for blocking work (process scans, sound, blocking file work). Tasks are started
// with `spawn` (kit/async/spawn.hpp), each on a strand (kit/async/task_executor.hpp), except
// on a pool of one thread, whose own executor already runs one handler at a time.
//
// Shutdown order: stop the task pool and wait for its threads, join every BlockingPool its tasks
// use, then destroy the task pool. Blocking work that finishes late posts its result to the
// task's io_context, which may be stopped but must still exist; destroying the io_context then
// destroys the suspended tasks, whose waits leave every kit primitive cleanly. Declaring the
// TaskPool before the BlockingPool does not give this: the BlockingPool is then destroyed, and
// joined, while the tasks still run, and busy tasks keep it from ever finishing. `Runtime`
// (kit/async/runtime.hpp) owns both pools and keeps the order.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kit/async/task_executor.hpp"
#include "kit/result.hpp"

namespace quorvane::async {

class TaskPool {
public:
    // `threads` 0 means one a core.
    explicit TaskPool(std::size_t threads = 0);
    // Stops and joins.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Starts the threads; the pool keeps running while idle, until `stop`.
    void start();
    // Asks every thread to return; queued work that has not run is dropped.
    void stop();
    // Waits for the threads to return (after `stop`, or once `release_idle` let the work run out).
    void join();
    // Lets the threads return once no work is left, instead of idling.
    void release_idle();

    // The pool's own executor: hand it to `spawn`, which gives each task a strand (one thread: none).
    [[nodiscard]] Executor executor() { return context_.get_executor(); }
    [[nodiscard]] boost::asio::io_context& context() { return context_; }
    [[nodiscard]] std::size_t thread_count() const { return thread_count_; }

    // Destroys the handlers and suspended tasks still queued, once the threads have returned.
    // Destroying them may queue more (a guard handing its lock to the next waiter), here or on
    // another pool: callers with several pools repeat it over all of them (see `Runtime`). The
    // io_context stays usable as a stopped one until the pool goes.
    void drop_queued();

private:
    // An io_context whose queued work can be destroyed before the object itself.
    struct Context : boost::asio::io_context {
        using boost::asio::io_context::io_context;
        void drop_queued() { shutdown(); }
    };

    void run_thread();

    std::size_t thread_count_;
    Context context_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> idle_guard_;
    std::vector<std::thread> threads_;
};

// The text of an exception caught as exception_ptr ("unknown failure" for non-std exceptions).
[[nodiscard]] std::string describe_exception(const std::exception_ptr& error);

namespace detail {

template <typename Value>
struct Outcome {
    std::optional<Value> value;
    std::exception_ptr error;
    Value take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Outcome<void> {
    std::exception_ptr error;
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

template <typename Function>
auto run_captured(Function& function) {
    using Value = std::invoke_result_t<Function&>;
    Outcome<Value> outcome;
    try {
        if constexpr (std::is_void_v<Value>) {
            function();
        } else {
            outcome.value.emplace(function());
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

}  // namespace detail

// Threads for blocking work. Join it after the TaskPool whose tasks use it has stopped and before
// that pool goes (see the shutdown order above).
class BlockingPool {
public:
    using PoolExecutor = boost::asio::thread_pool::executor_type;

    // `threads` 0 means one a core.
    explicit BlockingPool(std::size_t threads = 0);
    // Waits for the work already handed over.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    [[nodiscard]] PoolExecutor executor() { return pool_.get_executor(); }
    // Waits for the work already handed over, then stops the threads.
    void join() { pool_.join(); }

    // Runs `function` (taken by value) on a blocking thread and resumes the calling coroutine on
    // its own executor with the result; an exception from `function` is rethrown there. The work
    // cannot be cancelled once handed over.
    template <typename Function>
    [[nodiscard]] auto run(Function function) -> boost::asio::awaitable<std::invoke_result_t<Function&>> {
        return run_on(pool_.get_executor(), std::move(function));
    }

    // Like `run`, but a failing `function` gives its text instead of an exception (callers add
    // their own "... task panicked: " texts).
    template <typename Function>
    [[nodiscard]] auto run_catching(Function function)
        -> boost::asio::awaitable<Result<std::invoke_result_t<Function&>, std::string>> {
        return run_catching_on(pool_.get_executor(), std::move(function));
    }

private:
    // Static, with the pool's executor taken at the call, so the awaitable holds no pointer to
    // this object.
    template <typename Function>
    static auto run_on(PoolExecutor pool, Function function) -> boost::asio::awaitable<std::invoke_result_t<Function&>> {
        using Value = std::invoke_result_t<Function&>;
        auto outcome = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                            void(detail::Outcome<Value>)>(
            [](auto handler, PoolExecutor pool, Function work) {
                auto home = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
                boost::asio::post(pool, [handler = std::move(handler), work = std::move(work),
                                         home = std::move(home)]() mutable {
                    auto result = detail::run_captured(work);
                    auto executor = home.get_executor();
                    boost::asio::post(executor, [handler = std::move(handler), result = std::move(result),
                                                 home = std::move(home)]() mutable {
                        std::move(handler)(std::move(result));
                    });
                });
            },
            boost::asio::use_awaitable, std::move(pool), std::move(function));
        co_return outcome.take();
    }

    template <typename Function>
    static auto run_catching_on(PoolExecutor pool, Function function)
        -> boost::asio::awaitable<Result<std::invoke_result_t<Function&>, std::string>> {
        using Value = std::invoke_result_t<Function&>;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<Value>) {
                co_await run_on(std::move(pool), std::move(function));
                co_return Result<void, std::string>();
            } else {
                co_return Result<Value, std::string>(co_await run_on(std::move(pool), std::move(function)));
            }
        } catch (...) {
            error = std::current_exception();
        }
        co_return fail(describe_exception(error));
    }

private:
    boost::asio::thread_pool pool_;
};

}  // namespace quorvane::async
