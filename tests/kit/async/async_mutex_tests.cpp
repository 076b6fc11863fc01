/*
 * Exercises AsyncMutex for arrival order, exclusion across pool threads, timed-out waits and use
 * after the mutex object is gone. The pool tests give each coroutine a shared pointer to its mutex
 * and log, so a test that stops early does not destroy what a running task still uses. The last
 * test steps a OneThread loop by hand instead.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "kit/async/async_mutex.hpp"
#include "kit/async/timeout.hpp"
#include "task_runner.hpp"

namespace quorvane::async {
namespace {

using namespace testing;

// The log has its own std::mutex, so the recording stays free of data races even if the AsyncMutex
// under test lets two tasks in.
struct OrderLog {
    std::mutex mutex;
    std::vector<int> order;
};

awaitable<void> lock_and_record(std::shared_ptr<AsyncMutex> mutex, std::shared_ptr<OrderLog> log, int index) {
    auto guard = co_await mutex->lock();
    {
        std::lock_guard lock(log->mutex);
        log->order.push_back(index);
    }
    // Suspend while holding the lock so later waiters really contend.
    co_await yield_once();
}

class AsyncMutexOnPool : public OnPool {};

TEST_F(AsyncMutexOnPool, GivesTheLockToWaitersInArrivalOrder) {
    auto mutex = std::make_shared<AsyncMutex>();
    auto log = std::make_shared<OrderLog>();
    // Taken first so that every task started below has to queue.
    auto held = mutex->try_lock();
    ASSERT_TRUE(held.has_value());
    constexpr int waiter_count = 40;
    std::vector<std::future<void>> done;
    for (int index = 0; index < waiter_count; ++index) {
        done.push_back(boost::asio::co_spawn(task_executor(pool.executor()), lock_and_record(mutex, log, index),
                                             boost::asio::use_future));
        // The next task starts only once this one is queued; otherwise the pool threads could
        // enqueue them in another order and the expected sequence would mean nothing.
        ASSERT_TRUE(eventually([&] { return mutex->waiting() == static_cast<std::size_t>(index + 1); }));
    }
    held.reset();
    for (auto& future : done) ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    std::vector<int> expected(waiter_count);
    for (int index = 0; index < waiter_count; ++index) expected[index] = index;
    EXPECT_EQ(log->order, expected);
    EXPECT_TRUE(mutex->try_lock().has_value());
}

// The value is a plain int, so only the lock protects it.
struct Counter {
    AsyncMutex mutex;
    int value = 0;
};

awaitable<void> increment_under_lock(std::shared_ptr<Counter> counter, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        auto guard = co_await counter->mutex.lock();
        // The read and the write are split by a suspension: if two tasks were inside at once, both
        // could see 5 and both store 6, and the total would fall short of 800.
        const int seen = counter->value;
        co_await yield_once();
        counter->value = seen + 1;
    }
}

TEST_F(AsyncMutexOnPool, ExcludesUnderContentionFromManyThreads) {
    auto counter = std::make_shared<Counter>();
    std::vector<std::future<void>> done;
    for (int task = 0; task < 16; ++task) {
        done.push_back(boost::asio::co_spawn(task_executor(pool.executor()), increment_under_lock(counter, 50),
                                             boost::asio::use_future));
    }
    for (auto& future : done) ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(counter->value, 16 * 50);
}

// The guard dies with this coroutine, so a successful attempt also releases the lock again.
awaitable<bool> lock_within(std::shared_ptr<AsyncMutex> mutex, std::chrono::milliseconds limit) {
    auto guard = co_await with_timeout(mutex->lock(), limit);
    co_return guard.has_value();
}

TEST_F(AsyncMutexOnPool, TimedOutLockWaitLeavesTheQueueAndTheMutexUsable) {
    auto mutex = std::make_shared<AsyncMutex>();
    auto held = mutex->try_lock();
    EXPECT_FALSE(run(lock_within(mutex, 20ms)));
    // The abandoned wait must be gone from the queue, or the release below could hand the lock to
    // nobody.
    EXPECT_EQ(mutex->waiting(), 0u);
    held.reset();
    EXPECT_TRUE(run(lock_within(mutex, 5s)));
}

TEST(AsyncMutex, GuardAndWaitersMayOutliveTheMutexObject) {
    auto mutex = std::make_unique<AsyncMutex>();
    auto held = mutex->try_lock();
    OneThread loop;
    auto waiter = loop.start(mutex->lock());
    loop.settle();
    // Destroys the object while one guard is held and one lock call is parked; releasing the guard
    // must still pass ownership to that waiter.
    mutex.reset();
    held.reset();
    loop.settle();
    ASSERT_TRUE(waiter->done);
    EXPECT_TRUE(waiter->value->owns_lock());
}

}  // namespace
}  // namespace quorvane::async
