#pragma once

// Two ways the async tests run tasks: `OneThread`, an io_context the test turns by hand (nothing
// waits; `settle` runs whatever is ready, so the order of events is the test's), and `OnPool`,
// the real multi-threaded task pool.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include "kit/async/spawn.hpp"
#include "kit/async/task_executor.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/result.hpp"

namespace quorvane::async::testing {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// How a task ended; `done` stays false while it is suspended.
template <typename T>
struct Outcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    bool done = false;
    std::optional<Value> value;
    std::exception_ptr error;

    // True when the task ended with operation_aborted.
    [[nodiscard]] bool aborted() const {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const boost::system::system_error& failure) {
            return failure.code() == boost::asio::error::operation_aborted;
        } catch (...) {
            return false;
        }
    }
};

// True when a finished wait under a time-out gave TimedOut.
template <typename T, typename TimedOutError>
bool timed_out(const std::optional<Result<T, TimedOutError>>& value) {
    return value.has_value() && !value->has_value();
}

template <typename T>
awaitable<void> record(awaitable<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value.emplace();
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

inline awaitable<void> yield_once() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

class OneThread {
public:
    [[nodiscard]] Executor executor() { return context_.get_executor(); }
    [[nodiscard]] boost::asio::io_context& context() { return context_; }

    // Starts `task` as a task (on its own strand); it runs at the next `settle`.
    template <typename T>
    std::shared_ptr<Outcome<T>> start(awaitable<T> task) {
        auto outcome = std::make_shared<Outcome<T>>();
        spawn(executor(), record(std::move(task), outcome), "test task");
        return outcome;
    }

    // Runs every handler that is ready, and those they make ready, without waiting.
    void settle() {
        context_.restart();
        context_.poll();
    }

private:
    boost::asio::io_context context_{1};
};

template <typename T>
awaitable<void> record_then_signal(awaitable<T> task, std::shared_ptr<Outcome<T>> outcome,
                                   std::shared_ptr<std::promise<void>> finished) {
    co_await record(std::move(task), outcome);
    // Let go before signalling, so the reader holds the last reference to what it reads.
    outcome.reset();
    finished->set_value();
}

class OnPool : public ::testing::Test {
protected:
    void SetUp() override { pool.start(); }
    void TearDown() override {
        pool.stop();
        pool.join();
    }

    // Runs `task` as a task on the pool and waits for its result (exceptions rethrown here).
    template <typename T>
    T run(awaitable<T> task) {
        auto outcome = std::make_shared<Outcome<T>>();
        auto finished = std::make_shared<std::promise<void>>();
        auto ended = finished->get_future();
        spawn(pool.executor(), record_then_signal(std::move(task), outcome, std::move(finished)), "test task");
        if (ended.wait_for(120s) != std::future_status::ready) throw std::runtime_error("task did not finish");
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
    }

    // Polls a condition for a bounded time (for "the task is parked now" steps, not for timing).
    template <typename Condition>
    static bool eventually(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    TaskPool pool{4};
};

}  // namespace quorvane::async::testing
