/*
 * Exercises the coroutine primitives (mutex, notification, one-shot, channel, spawning, time-outs,
 * blocking pool) on a real thread pool. The test thread starts coroutines through co_spawn and
 * waits on futures, while the coroutines run on the pool. Where a step depends on a task being
 * parked, the test polls the primitive's own counters instead of guessing with a sleep. Waits have
 * an upper limit, so a lost wake-up shows as a failure and not as a hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "kit/async/async_mutex.hpp"
#include "kit/async/channel.hpp"
#include "kit/async/clock.hpp"
#include "kit/async/notify.hpp"
#include "kit/async/one_shot.hpp"
#include "kit/async/spawn.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/async/timeout.hpp"
#include "kit/log/log.hpp"
#include "kit/log/panic.hpp"

namespace quorvane::async {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// Each test gets a freshly started pool, which is stopped and joined before the next one runs.
class Async : public ::testing::Test {
protected:
    void SetUp() override { pool.start(); }
    void TearDown() override {
        pool.stop();
        pool.join();
    }

    // Runs a coroutine on the pool and waits for its result (exceptions rethrown here).
    template <typename T>
    T run(awaitable<T> task) {
        // Must be called from the test thread, not from a pool task: it blocks its thread until
        // the coroutine is finished.
        auto future = boost::asio::co_spawn(pool.executor(), std::move(task), boost::asio::use_future);
        if (future.wait_for(10s) != std::future_status::ready)
            throw std::runtime_error("task did not finish");
        // get() rethrows whatever escaped the coroutine, which is what lets a test use
        // EXPECT_THROW around run.
        return future.get();
    }

    // Polls a condition for a bounded time (for "the task is parked now" steps, not for timing).
    template <typename Condition>
    static bool eventually(Condition condition) {
        // The steady clock keeps the limit unaffected by changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    TaskPool pool{4};
};

// Posts the continuation to the coroutine's own executor and suspends, so other ready tasks can
// run in between, possibly with this one resuming on another thread.
awaitable<void> yield_once() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// Guarded by a lock of its own, so that recording does not rely on the mutex being tested.
struct OrderLog {
    std::mutex mutex;
    std::vector<int> order;
};

// The mutex is held by reference and has to outlive the task; the log is shared.
awaitable<void> lock_and_record(AsyncMutex& mutex, std::shared_ptr<OrderLog> log, int index) {
    auto guard = co_await mutex.lock();
    {
        std::lock_guard lock(log->mutex);
        log->order.push_back(index);
    }
    // Suspend while holding the lock so later waiters really contend.
    co_await yield_once();
}

TEST_F(Async, MutexGivesTheLockToWaitersInArrivalOrder) {
    AsyncMutex mutex;
    auto log = std::make_shared<OrderLog>();
    // Holding the lock up front forces all 40 tasks into the queue before the first can proceed.
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.has_value());
    constexpr int waiter_count = 40;
    std::vector<std::future<void>> done;
    for (int index = 0; index < waiter_count; ++index) {
        done.push_back(boost::asio::co_spawn(pool.executor(), lock_and_record(mutex, log, index),
                                             boost::asio::use_future));
        // Waits until this task is queued before starting the next. Without it, four pool threads
        // could enqueue the tasks in any order and the comparison with 0 to 39 would fail by
        // chance.
        ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(index + 1); }));
    }
    // Starts the chain: each task's guard, on its release, lets the next waiter in.
    held.reset();
    for (auto& future : done) ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    std::vector<int> expected(waiter_count);
    for (int index = 0; index < waiter_count; ++index) expected[index] = index;
    EXPECT_EQ(log->order, expected);
    // With all tasks finished, the lock must be free again, not left assigned to a waiter that is
    // gone.
    EXPECT_TRUE(mutex.try_lock().has_value());
}

awaitable<void> increment_under_lock(AsyncMutex& mutex, int& counter, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        auto guard = co_await mutex.lock();
        // Reading, suspending and then writing widens the gap in which a second task could slip
        // in. Two tasks that both read 5 would both write 6, and one increment would be lost.
        const int seen = counter;
        co_await yield_once();
        counter = seen + 1;
    }
}

TEST_F(Async, MutexExcludesUnderContentionFromManyThreads) {
    AsyncMutex mutex;
    int counter = 0;
    std::vector<std::future<void>> done;
    for (int task = 0; task < 16; ++task) {
        done.push_back(boost::asio::co_spawn(pool.executor(), increment_under_lock(mutex, counter, 50),
                                             boost::asio::use_future));
    }
    for (auto& future : done) ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    // 16 tasks of 50 rounds make 800; one lost update leaves less.
    EXPECT_EQ(counter, 16 * 50);
}

// Reports whether the lock was obtained in time. A guard that was obtained is released when the
// coroutine ends, so the lock is free again afterwards.
awaitable<bool> lock_within(AsyncMutex& mutex, std::chrono::milliseconds limit) {
    auto guard = co_await with_timeout(mutex.lock(), limit);
    co_return guard.has_value();
}

TEST_F(Async, TimedOutLockWaitLeavesTheQueueAndTheMutexUsable) {
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    EXPECT_FALSE(run(lock_within(mutex, 20ms)));
    // Giving up must take the waiter out of the queue; only then does the later attempt find the
    // lock free once the first holder lets go.
    EXPECT_EQ(mutex.waiting(), 0u);
    held.reset();
    EXPECT_TRUE(run(lock_within(mutex, 5s)));
}

// Takes a subscription made by the caller, so registration happens before this coroutine runs at
// all.
awaitable<void> wait_and_count(Notify::Subscription subscription, std::shared_ptr<std::atomic<int>> woken) {
    co_await subscription.wait();
    woken->fetch_add(1);
}

TEST_F(Async, NotifyWakesOnlyTheWaitersRegisteredBeforeIt) {
    Notify notify;
    auto woken = std::make_shared<std::atomic<int>>(0);
    auto first = boost::asio::co_spawn(
        pool.executor(), wait_and_count(notify.subscribe(pool.executor()), woken), boost::asio::use_future);
    auto second = boost::asio::co_spawn(
        pool.executor(), wait_and_count(notify.subscribe(pool.executor()), woken), boost::asio::use_future);
    // No need to wait until the tasks are parked: both subscriptions were registered while the
    // arguments were evaluated, so the notification counts for them even if wait() is called
    // later.
    notify.notify_waiters();
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(woken->load(), 2);

    // Registered after the notification: not woken by it, and no permit was stored.
    auto late = run(with_timeout(notify.wait(), 30ms));
    // The time-out is the expected result here, as the earlier notification leaves nothing behind
    // for later waiters.
    EXPECT_FALSE(late.has_value());
}

TEST_F(Async, NotifyWithoutWaitersIsLost) {
    Notify notify;
    notify.notify_waiters();
    EXPECT_FALSE(run(with_timeout(notify.wait(), 30ms)).has_value());
}

// The receiver is moved into the coroutine's frame and lives as long as the wait.
awaitable<Result<int, Closed>> receive_one(OneShot<int>::Receiver receiver) {
    co_return co_await receiver.receive();
}

// Three endings: a value is delivered, the sender goes away without sending, and the receiver goes
// away first. In the last case the sender can see the closure, and its send returns false.
TEST_F(Async, OneShotDeliversTheValueOrClosedWhenTheSenderIsDropped) {
    {
        auto [sender, receiver] = OneShot<int>::make();
        auto waiting =
            boost::asio::co_spawn(pool.executor(), receive_one(std::move(receiver)), boost::asio::use_future);
        EXPECT_TRUE(sender.send(7));
        ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(waiting.get(), (Result<int, Closed>(7)));
    }
    {
        auto [sender, receiver] = OneShot<int>::make();
        auto waiting =
            boost::asio::co_spawn(pool.executor(), receive_one(std::move(receiver)), boost::asio::use_future);
        { auto dropped = std::move(sender); }
        ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
        auto result = waiting.get();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), Closed{});
    }
    {
        auto [sender, receiver] = OneShot<int>::make();
        EXPECT_FALSE(sender.is_closed());
        { auto dropped = std::move(receiver); }
        EXPECT_TRUE(sender.is_closed());
        EXPECT_FALSE(sender.send(1));
    }
}

TEST_F(Async, OneShotValueSurvivesATimedOutReceive) {
    auto [sender, receiver] = OneShot<int>::make();
    // The timed-out call gives up only its own wait. The receiver stays connected, so the 9 sent
    // afterwards is accepted and the second receive gets it.
    EXPECT_FALSE(run(with_timeout(receiver.receive(), 20ms)).has_value());
    EXPECT_TRUE(sender.send(9));
    auto value = run(receiver.receive());
    EXPECT_EQ(value, (Result<int, Closed>(9)));
}

// Ends when receive gives an empty optional, meaning the channel is closed and nothing is left in
// it. Copies of a Channel share one queue, so taking it by value still reads what the caller
// sends.
awaitable<std::vector<int>> drain(Channel<int> channel) {
    std::vector<int> received;
    while (auto value = co_await channel.receive()) received.push_back(*value);
    co_return received;
}

TEST_F(Async, ChannelDrainsQueuedValuesAfterCloseThenYieldsNothing) {
    Channel<int> channel;
    for (int value : {1, 2, 3}) EXPECT_TRUE(channel.send(value));
    channel.close();
    // Closing refuses new values but keeps the queued ones, so the drain below sees 1, 2, 3 and
    // never 4.
    EXPECT_FALSE(channel.send(4));
    EXPECT_EQ(run(drain(channel)), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(run(channel.receive()).has_value());
}

TEST_F(Async, ChannelCloseWakesAWaitingReceiver) {
    Channel<int> channel;
    // The outcome is the same whether the task is already parked or has yet to start: it gets the
    // 5, then learns of the closure and returns.
    auto waiting = boost::asio::co_spawn(pool.executor(), drain(channel), boost::asio::use_future);
    channel.send(5);
    channel.close();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::vector<int>{5});
}

awaitable<long> sum_all(Channel<int> channel) {
    long sum = 0;
    while (auto value = co_await channel.receive()) sum += *value;
    co_return sum;
}

TEST_F(Async, ChannelLosesNothingWithManyProducersAndConsumers) {
    // Unlike the order tests, this one checks only the sum, since three consumers may split the
    // values in any way.
    Channel<int> channel;
    std::vector<std::future<long>> consumers;
    for (int consumer = 0; consumer < 3; ++consumer) {
        consumers.push_back(
            boost::asio::co_spawn(pool.executor(), sum_all(channel), boost::asio::use_future));
    }
    std::vector<std::thread> producers;
    for (int producer = 0; producer < 4; ++producer) {
        producers.emplace_back([channel] {
            for (int value = 1; value <= 500; ++value) channel.send(value);
        });
    }
    for (auto& producer : producers) producer.join();
    // Closing has to wait until the producers are joined, because a send after the close would be
    // refused and missing from the total. It is also what ends the consumers' loops.
    channel.close();
    long total = 0;
    for (auto& consumer : consumers) {
        ASSERT_EQ(consumer.wait_for(10s), std::future_status::ready);
        total += consumer.get();
    }
    // Counts any values still queued, so the sum covers everything that was sent.
    long drained = 0;
    while (auto value = channel.try_receive()) drained += *value;
    // Each producer sends 1 to 500, which adds up to 125250, so four of them give 501000. A lost
    // or doubled value changes the sum.
    EXPECT_EQ(total + drained, 4L * 500 * 501 / 2);
}

// Suspends once before throwing, so the exception escapes from a resumed coroutine and not from
// its first run.
awaitable<void> failing_task() {
    co_await yield_once();
    throw std::runtime_error("boom in task");
}

awaitable<void> set_flag(std::shared_ptr<std::atomic<bool>> flag) {
    flag->store(true);
    co_return;
}

TEST_F(Async, EscapingExceptionIsLoggedAsPanicAndThePoolKeepsRunning) {
    // Has to exist before the task is spawned, or the log event could be missed.
    log::CaptureSink capture;
    spawn(pool.executor(), failing_task(), "failing");
    // A plain spawn hands back no result to wait on, so the test polls the captured log.
    ASSERT_TRUE(eventually([&] {
        return capture.contains(log::Level::Error, log::panic_target, "panic",
                                {{"panic", "boom in task"}, {"task", "failing"}});
    }));
    const auto events = capture.events();
    // One failure must give exactly one event. The assertion also protects the indexing below.
    ASSERT_EQ(events.size(), 1u);
    ASSERT_NE(events[0].field("backtrace"), nullptr);
    EXPECT_FALSE(events[0].field("backtrace")->empty());

    auto flag = std::make_shared<std::atomic<bool>>(false);
    // A second task on the same pool shows that the exception did not take the pool down with it.
    spawn(pool.executor(), set_flag(flag), "after");
    EXPECT_TRUE(eventually([&] { return flag->load(); }));
}

TEST_F(Async, JoinableSpawnReportsHowTheTaskEnded) {
    log::CaptureSink capture;
    auto failed = spawn_joinable(pool.executor(), failing_task(), "joined");
    // The result has two layers: the outer one says whether a report arrived at all, the inner one
    // whether the task succeeded or failed, with the exception's text as the error.
    auto failed_result = run(failed.receive());
    ASSERT_TRUE(failed_result.has_value());
    ASSERT_FALSE(failed_result->has_value());
    EXPECT_EQ(failed_result->error(), "boom in task");
    // Being joinable does not replace the logging; the failure is reported in both places.
    EXPECT_TRUE(capture.contains(log::Level::Error, log::panic_target, "panic", {{"task", "joined"}}));

    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto succeeded = spawn_joinable(pool.executor(), set_flag(flag), "fine");
    auto succeeded_result = run(succeeded.receive());
    ASSERT_TRUE(succeeded_result.has_value());
    EXPECT_TRUE(succeeded_result->has_value());
    EXPECT_TRUE(flag->load());
}

awaitable<int> answer_now() {
    co_return 42;
}

TEST_F(Async, WithTimeoutGivesTheResultOrTimedOut) {
    EXPECT_EQ(run(with_timeout(answer_now(), 5s)), (Result<int, TimedOut>(42)));
    // Never notified, so its wait can end only through the time-out.
    Notify never;
    auto timed_out = run(with_timeout(never.wait(), 20ms));
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error(), TimedOut{});
}

TEST_F(Async, WithTimeoutOnAManualClockFiresOnlyWhenTheClockAdvances) {
    ManualClock clock;
    Notify never;
    auto waiting = boost::asio::co_spawn(pool.executor(), with_timeout(clock, never.wait(), 10s),
                                         boost::asio::use_future);
    // The clock may move only after the sleep is registered. If it advanced earlier, the 10
    // seconds would count from the later time and the steps below would not reach the deadline.
    ASSERT_TRUE(eventually([&] { return clock.sleeper_count() == 1; }));
    clock.advance(9s);
    // At 9 of 10 manual seconds the wait must still be pending. The 20ms are real time, giving a
    // premature wake-up a chance to show.
    EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
    // Reaches exactly 10 seconds, so a deadline equal to the current time counts as expired.
    clock.advance(1s);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiting.get().has_value());
    EXPECT_EQ(clock.sleeper_count(), 0u);
}

TEST_F(Async, BlockingPoolRunsWorkOffThePoolAndReturnsResultsOrFailures) {
    BlockingPool blocking(2);
    const auto caller = std::this_thread::get_id();
    auto thread = run(blocking.run([] { return std::this_thread::get_id(); }));
    EXPECT_NE(thread, caller);

    // The exception crosses two hops: from the blocking thread into the awaiting coroutine, then
    // through the future to this thread.
    EXPECT_THROW(run(blocking.run([]() -> int { throw std::runtime_error("disk on fire"); })),
                 std::runtime_error);
    // This variant turns the exception into an error holding its message, so the awaiting
    // coroutine does not throw.
    auto caught = run(blocking.run_catching([]() -> int { throw std::runtime_error("disk on fire"); }));
    EXPECT_EQ(caught, (Result<int, std::string>(fail(std::string("disk on fire")))));
    // A callable that returns nothing still yields a result, which holds no value but tells
    // success from failure.
    auto fine = run(blocking.run_catching([] {}));
    EXPECT_TRUE(fine.has_value());
}

}  // namespace
}  // namespace quorvane::async
