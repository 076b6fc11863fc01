#pragma once

// Runs service coroutines to completion on a real task pool, and unwraps results in tests.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "kit/async/task_pool.hpp"

namespace quorvane::testing {

// A started task pool whose `run` blocks until one coroutine has finished and gives its value.
class TaskRunner {
public:
    explicit TaskRunner(std::size_t threads = 2) : pool_(threads) { pool_.start(); }
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;
    ~TaskRunner() {
        pool_.stop();
        pool_.join();
    }

    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        auto future = boost::asio::co_spawn(pool_.executor(), std::move(task), boost::asio::use_future);
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            throw std::runtime_error("the task did not finish");
        }
        return future.get();
    }

    [[nodiscard]] async::Executor executor() { return pool_.executor(); }

private:
    async::TaskPool pool_;
};

// Unwraps a result the test depends on; a failure ends the test with its text.
template <typename R>
auto must(R result) {
    if (!result) throw std::runtime_error("unexpected failure: " + result.error().text());
    if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

// Whether the result failed with the given kind; the message tells what came instead.
template <typename Kind, typename R>
::testing::AssertionResult fails_with(const R& result) {
    if (result.has_value()) return ::testing::AssertionFailure() << "the operation succeeded";
    if (!result.error().template is<Kind>())
        return ::testing::AssertionFailure() << "it failed otherwise: " << result.error().text();
    return ::testing::AssertionSuccess();
}

}  // namespace quorvane::testing
