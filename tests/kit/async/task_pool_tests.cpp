#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "kit/async/async_mutex.hpp"
#include "kit/async/runtime.hpp"
#include "kit/async/spawn.hpp"
#include "kit/async/task_pool.hpp"

#include "task_runner.hpp"

namespace quorvane::async {
namespace {

using namespace testing;

class BlockingPoolOnPool : public OnPool {};

TEST_F(BlockingPoolOnPool, RunsWorkOffThePoolAndReturnsResultsOrFailures) {
    BlockingPool blocking(2);
    const auto caller = std::this_thread::get_id();
    auto thread = run(blocking.run([] { return std::this_thread::get_id(); }));
    EXPECT_NE(thread, caller);

    EXPECT_THROW(run(blocking.run([]() -> int { throw std::runtime_error("disk on fire"); })),
                 std::runtime_error);
    auto caught = run(blocking.run_catching([]() -> int { throw std::runtime_error("disk on fire"); }));
    EXPECT_EQ(caught, (Result<int, std::string>(fail(std::string("disk on fire")))));
    auto fine = run(blocking.run_catching([] {}));
    EXPECT_TRUE(fine.has_value());
}

awaitable<void> await_blocking(awaitable<int> work, std::shared_ptr<std::atomic<bool>> resumed) {
    (void)co_await std::move(work);
    resumed->store(true);
}

// Work that finishes after the task pool stopped posts to the stopped (still existing) io_context,
// and the task it would have resumed is destroyed with it.
TEST(TaskRuntime, BlockingWorkThatFinishesAfterTheTaskPoolStoppedIsDroppedSafely) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto started = std::make_shared<std::promise<void>>();
    auto worked = std::make_shared<std::atomic<bool>>(false);
    auto resumed = std::make_shared<std::atomic<bool>>(false);
    std::thread releaser;
    {
        Runtime runtime(2, 1);
        runtime.start();
        auto work = runtime.blocking().run([started, released, worked] {
            started->set_value();
            released.wait();
            worked->store(true);
            return 1;
        });
        spawn(runtime.executor(), await_blocking(std::move(work), resumed), "late blocking work");
        started->get_future().wait();
        // The work may finish only once the task pool has stopped.
        releaser = std::thread([&runtime, &release] {
            while (!runtime.tasks().context().stopped()) std::this_thread::sleep_for(1ms);
            release.set_value();
        });
        runtime.shutdown();
        releaser.join();
    }
    EXPECT_TRUE(worked->load());
    EXPECT_FALSE(resumed->load());
}

awaitable<void> use_blocking_pool_forever(std::shared_ptr<BlockingPool> blocking,
                                          std::shared_ptr<std::atomic<long>> rounds) {
    while (true) {
        co_await blocking->run([] { std::this_thread::sleep_for(1ms); });
        rounds->fetch_add(1);
    }
}

// Tasks that keep handing work to the blocking pool would keep a blocking pool joined before the
// task pool stops busy for ever; the runtime's own destruction stops them first.
TEST(TaskRuntime, GoesDownWhileItsTasksKeepTheBlockingPoolBusy) {
    auto runtime = std::make_unique<Runtime>(4, 1);
    runtime->start();
    auto rounds = std::make_shared<std::atomic<long>>(0);
    for (int task = 0; task < 32; ++task) {
        spawn(runtime->executor(), use_blocking_pool_forever(runtime->shared_blocking(), rounds), "busy");
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (rounds->load() < 200 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(rounds->load(), 200);

    auto destroyed = std::make_shared<std::promise<void>>();
    auto gone = destroyed->get_future();
    // Detached, so a destruction that never returns fails this test instead of hanging it.
    std::thread([owned = std::move(runtime), destroyed]() mutable {
        owned.reset();
        destroyed->set_value();
    }).detach();
    ASSERT_EQ(gone.wait_for(30s), std::future_status::ready);
}

awaitable<void> note_thread(std::shared_ptr<std::mutex> guard, std::shared_ptr<std::set<std::thread::id>> seen,
                            std::shared_ptr<std::atomic<int>> done) {
    for (int turn = 0; turn < 20; ++turn) {
        {
            std::lock_guard lock(*guard);
            seen->insert(std::this_thread::get_id());
        }
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    done->fetch_add(1);
}

// Whatever is spawned on the loop, from any thread, runs on its one thread, apart from the pool's.
TEST(TaskRuntime, RunsEveryTaskOfTheLoopOnOneThreadOfItsOwn) {
    Runtime runtime(4, 1);
    runtime.start();
    auto guard = std::make_shared<std::mutex>();
    auto on_loop = std::make_shared<std::set<std::thread::id>>();
    auto on_pool = std::make_shared<std::set<std::thread::id>>();
    auto done = std::make_shared<std::atomic<int>>(0);
    for (int task = 0; task < 16; ++task) {
        spawn(runtime.loop_executor(), note_thread(guard, on_loop, done), "loop task");
        spawn(runtime.executor(), note_thread(guard, on_pool, done), "pool task");
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (done->load() < 32 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(done->load(), 32);
    std::lock_guard lock(*guard);
    ASSERT_EQ(on_loop->size(), 1u);
    EXPECT_EQ(on_pool->count(*on_loop->begin()), 0u);
}

awaitable<void> append_index(std::shared_ptr<std::vector<int>> order, int index) {
    order->push_back(index);
    co_return;
}

// Spawns `count` children onto this task's executor; how many had run when the spawns returned,
// and the order they ran in.
awaitable<std::pair<std::size_t, std::vector<int>>> spawn_children(int count) {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto order = std::make_shared<std::vector<int>>();
    for (int index = 0; index < count; ++index) spawn(executor, append_index(order, index), "child");
    const std::size_t ran_inside_spawn = order->size();
    for (int turn = 0; turn < 1000 && order->size() < static_cast<std::size_t>(count); ++turn) {
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
    }
    co_return std::pair(ran_inside_spawn, *order);
}

// One thread runs one handler at a time already: a task on such a pool takes no strand, yet
// still starts after `spawn` returns and in the order it was spawned. A pool of more threads,
// or a context nobody marked, gives each task a strand.
TEST(TaskRuntime, APoolOfOneThreadGivesItsTasksNoStrandAndKeepsTheirOrder) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(threads);
        TaskPool pool(threads);
        EXPECT_EQ(is_task_executor(pool.executor()), threads == 1);
        const Executor chosen = task_executor(pool.executor());
        EXPECT_EQ(chosen.target<boost::asio::io_context::executor_type>() != nullptr, threads == 1);
    }
    boost::asio::io_context unmarked{1};
    EXPECT_FALSE(is_task_executor(unmarked.get_executor()));

    TaskPool loop(1);
    loop.start();
    auto ran = boost::asio::co_spawn(loop.executor(), spawn_children(200), boost::asio::use_future);
    ASSERT_EQ(ran.wait_for(30s), std::future_status::ready);
    const auto [ran_inside_spawn, order] = ran.get();
    EXPECT_EQ(ran_inside_spawn, 0u);
    ASSERT_EQ(order.size(), 200u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

awaitable<void> hold_until_destroyed(std::shared_ptr<AsyncMutex> mutex, std::shared_ptr<std::promise<void>> held) {
    auto guard = co_await mutex->lock();
    held->set_value();
    co_await boost::asio::steady_timer(co_await boost::asio::this_coro::executor, 1h).async_wait(boost::asio::use_awaitable);
}

awaitable<void> wait_for_lock(std::shared_ptr<AsyncMutex> mutex, std::shared_ptr<std::promise<void>> waiting,
                              std::shared_ptr<std::atomic<bool>> took) {
    auto pending = mutex->lock();
    waiting->set_value();
    auto guard = co_await std::move(pending);
    took->store(true);
}

// A task on one pool waiting for a lock that a task on the other holds: whichever is destroyed
// first hands the lock on, posting to the other's io_context, which must still exist.
TEST(TaskRuntime, GoesDownWhileALoopTaskWaitsForALockAPoolTaskHolds) {
    for (const bool loop_holds : {false, true}) {
        auto runtime = std::make_unique<Runtime>(2, 1);
        runtime->start();
        auto mutex = std::make_shared<AsyncMutex>();
        auto held = std::make_shared<std::promise<void>>();
        auto waiting = std::make_shared<std::promise<void>>();
        auto took = std::make_shared<std::atomic<bool>>(false);
        const Executor loop = runtime->loop_executor();
        const Executor pool = runtime->executor();
        const Executor holder = loop_holds ? loop : pool;
        const Executor waiter = loop_holds ? pool : loop;
        spawn(holder, hold_until_destroyed(mutex, held), "holder");
        held->get_future().wait();
        spawn(waiter, wait_for_lock(mutex, waiting, took), "waiter");
        waiting->get_future().wait();
        std::this_thread::sleep_for(10ms);
        runtime.reset();
        EXPECT_FALSE(took->load());
    }
}

}  // namespace
}  // namespace quorvane::async
