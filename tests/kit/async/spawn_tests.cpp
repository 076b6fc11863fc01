#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>

#include "kit/async/executors.hpp"
#include "kit/async/one_thread.hpp"
#include "kit/async/spawn.hpp"
#include "kit/log/log.hpp"
#include "kit/log/panic.hpp"
#include "task_runner.hpp"

namespace quorvane::async {
namespace {

using namespace testing;

class SpawnOnPool : public OnPool {};

awaitable<void> failing_task() {
    co_await yield_once();
    throw std::runtime_error("boom in task");
}

awaitable<void> set_flag(std::shared_ptr<std::atomic<bool>> flag) {
    flag->store(true);
    co_return;
}

TEST_F(SpawnOnPool, EscapingExceptionIsLoggedAsPanicAndThePoolKeepsRunning) {
    log::CaptureSink capture;
    spawn(pool.executor(), failing_task(), "failing");
    ASSERT_TRUE(eventually([&] {
        return capture.contains(log::Level::Error, log::panic_target, "panic",
                                {{"panic", "boom in task"}, {"task", "failing"}});
    }));
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_NE(events[0].field("backtrace"), nullptr);
    EXPECT_FALSE(events[0].field("backtrace")->empty());

    auto flag = std::make_shared<std::atomic<bool>>(false);
    spawn(pool.executor(), set_flag(flag), "after");
    EXPECT_TRUE(eventually([&] { return flag->load(); }));
}

TEST_F(SpawnOnPool, JoinableSpawnReportsHowTheTaskEnded) {
    log::CaptureSink capture;
    auto failed = spawn_joinable(pool.executor(), failing_task(), "joined");
    auto failed_result = run(failed.receive());
    ASSERT_TRUE(failed_result.has_value());
    ASSERT_FALSE(failed_result->has_value());
    EXPECT_EQ(failed_result->error(), "boom in task");
    EXPECT_TRUE(capture.contains(log::Level::Error, log::panic_target, "panic", {{"task", "joined"}}));

    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto succeeded = spawn_joinable(pool.executor(), set_flag(flag), "fine");
    auto succeeded_result = run(succeeded.receive());
    ASSERT_TRUE(succeeded_result.has_value());
    EXPECT_TRUE(succeeded_result->has_value());
    EXPECT_TRUE(flag->load());
}

struct Overlap {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
};

awaitable<void> busy_branch(std::shared_ptr<Overlap> overlap, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        if (overlap->inside.fetch_add(1) != 0) overlap->overlaps.fetch_add(1);
        for (volatile int spin = 0; spin < 200; ++spin) {
        }
        overlap->inside.fetch_sub(1);
        co_await yield_once();
    }
}

awaitable<void> two_branches(std::shared_ptr<Overlap> overlap) {
    const auto executor = co_await boost::asio::this_coro::executor;
    (void)co_await boost::asio::experimental::make_parallel_group(
        boost::asio::co_spawn(executor, busy_branch(overlap, 2000), boost::asio::deferred),
        boost::asio::co_spawn(executor, busy_branch(overlap, 2000), boost::asio::deferred))
        .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::deferred);
}

TEST_F(SpawnOnPool, ATasksParallelBranchesNeverRunAtOnce) {
    std::vector<std::shared_ptr<Overlap>> overlaps;
    std::vector<OneShot<JoinResult>::Receiver> joined;
    for (std::size_t task = 0; task < pool.thread_count(); ++task) {
        overlaps.push_back(std::make_shared<Overlap>());
        joined.push_back(spawn_joinable(pool.executor(), two_branches(overlaps.back()), "branches"));
    }
    for (auto& receiver : joined) EXPECT_TRUE(run(receiver.receive()).has_value());
    for (const auto& overlap : overlaps) EXPECT_EQ(overlap->overlaps.load(), 0);
}

awaitable<void> fulfil(std::shared_ptr<std::promise<void>> promise) {
    promise->set_value();
    co_return;
}

// Blocks its thread until the other task has run, which only works when that task does not
// queue behind this one on a shared strand.
awaitable<bool> wait_for_a_task_beside(Executor pool_executor) {
    auto other_ran = std::make_shared<std::promise<void>>();
    auto ran = other_ran->get_future();
    spawn(pool_executor, fulfil(other_ran), "beside");
    co_return ran.wait_for(30s) == std::future_status::ready;
}

TEST_F(SpawnOnPool, TasksStartedFromThePoolExecutorRunBesideEachOther) {
    EXPECT_TRUE(run(wait_for_a_task_beside(pool.executor())));
}

// Spawns a continuation, keeps its own thread busy for a while, and tells whether the child had
// started before this handler returned (it must not have: it waits for this thread), and
// whether it ran once this task suspended.
awaitable<std::pair<bool, bool>> spawn_continuation_then_stay_busy(Executor pool_executor) {
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto ran = std::make_shared<std::promise<void>>();
    auto ran_future = ran->get_future();
    // The pool stands in for the loop: on either, the child waits for this handler's thread.
    spawn_continuation(
        LoopExecutor(pool_executor),
        [](std::shared_ptr<std::atomic<bool>> started, std::shared_ptr<std::promise<void>> ran) -> awaitable<void> {
            started->store(true);
            ran->set_value();
            co_return;
        }(started, ran),
        "continuation");
    std::this_thread::sleep_for(50ms);
    const bool started_early = started->load();
    co_await yield_once();
    co_return std::pair(started_early, ran_future.wait_for(30s) == std::future_status::ready);
}

TEST_F(SpawnOnPool, AContinuationStartsOnlyOnceItsCallersHandlerHasReturned) {
    for (int round = 0; round < 20; ++round) {
        const auto [started_early, ran] = run(spawn_continuation_then_stay_busy(pool.executor()));
        EXPECT_FALSE(started_early) << "round " << round;
        EXPECT_TRUE(ran) << "round " << round;
    }
}

using ContextStrand = boost::asio::strand<boost::asio::io_context::executor_type>;

awaitable<void> check_it_runs_on(ContextStrand strand) {
    if (!strand.running_in_this_thread()) throw std::runtime_error("not on the given strand");
    co_return;
}

TEST_F(SpawnOnPool, ATaskStartedOnAStrandJoinsThatStrand) {
    const auto strand = boost::asio::make_strand(pool.context());
    auto joined = spawn_joinable(strand, check_it_runs_on(strand), "on a strand");
    auto ended = run(joined.receive());
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->has_value());
}

awaitable<void> set_plain_flag(std::shared_ptr<bool> flag) {
    *flag = true;
    co_return;
}

// Spawns a child onto this task's own strand and tells whether it had run by the time spawn
// returned, and whether it runs at all once this task suspends.
awaitable<std::pair<bool, bool>> spawn_beside_on_own_strand(bool joinable) {
    const auto strand = co_await boost::asio::this_coro::executor;
    auto ran = std::make_shared<bool>(false);
    std::optional<OneShot<JoinResult>::Receiver> joined;
    if (joinable) {
        joined.emplace(spawn_joinable(strand, set_plain_flag(ran), "child"));
    } else {
        spawn(strand, set_plain_flag(ran), "child");
    }
    const bool ran_inside_spawn = *ran;
    co_await yield_once();
    co_return std::pair(ran_inside_spawn, *ran);
}

TEST_F(SpawnOnPool, AChildOnItsParentsStrandStartsAfterSpawnReturns) {
    for (const bool joinable : {false, true}) {
        SCOPED_TRACE(joinable ? "spawn_joinable" : "spawn");
        const auto [ran_inside_spawn, ran_later] = run(spawn_beside_on_own_strand(joinable));
        EXPECT_FALSE(ran_inside_spawn);
        EXPECT_TRUE(ran_later);
    }
}

// Starts a child with spawn_here on this task's own strand and tells whether the call returned
// with the child's first part done and its rest (after a wait) not yet, and whether the rest ran.
awaitable<std::pair<bool, bool>> spawn_here_on_own_strand() {
    const auto strand = co_await boost::asio::this_coro::executor;
    auto first_part = std::make_shared<bool>(false);
    auto rest = std::make_shared<bool>(false);
    spawn_here(
        LoopExecutor(strand),
        [](std::shared_ptr<bool> first_part, std::shared_ptr<bool> rest) -> awaitable<void> {
            *first_part = true;
            co_await yield_once();
            *rest = true;
        }(first_part, rest),
        "child");
    const bool started_inside = *first_part && !*rest;
    co_await yield_once();
    co_await yield_once();
    co_return std::pair(started_inside, *rest);
}

TEST_F(SpawnOnPool, SpawnHereRunsTheChildToItsFirstWaitBeforeReturning) {
    const auto [started_inside, rest_ran] = run(spawn_here_on_own_strand());
    EXPECT_TRUE(started_inside);
    EXPECT_TRUE(rest_ran);
}

// Off its loop spawn_here would post the task, and the caller's next step would come first.
TEST(SpawnHereDeathTest, CalledOutsideTheLoopItStartsOnItStopsADebugBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    boost::asio::io_context loop{1};
    mark_one_thread(loop);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    EXPECT_DEBUG_DEATH(spawn_here(LoopExecutor(loop.get_executor()), set_flag(ran), "outside"),
                       "spawn_here called outside the loop");
    EXPECT_FALSE(ran->load());
}

// The loop's and the pool's executors are told apart by type: neither is taken for the other,
// nor a bare executor for either, while both serve wherever any executor does.
static_assert(!std::is_convertible_v<LoopExecutor, PoolExecutor>);
static_assert(!std::is_convertible_v<PoolExecutor, LoopExecutor>);
static_assert(!std::is_convertible_v<Executor, LoopExecutor>);
static_assert(!std::is_convertible_v<Executor, PoolExecutor>);
static_assert(std::is_convertible_v<const LoopExecutor&, const Executor&>);
static_assert(std::is_convertible_v<const PoolExecutor&, const Executor&>);

TEST(HeldExecutors, CopiesAndMovesHoldTheSameExecutor) {
    boost::asio::io_context context{1};
    boost::asio::io_context other{1};
    const Executor executor = context.get_executor();
    const LoopExecutor loop(executor);
    const LoopExecutor copied = loop;  // NOLINT(performance-unnecessary-copy-initialization)
    LoopExecutor moved_from(executor);
    const LoopExecutor moved = std::move(moved_from);
    EXPECT_EQ(loop.get(), executor);
    EXPECT_EQ(copied.get(), executor);
    EXPECT_EQ(moved.get(), executor);

    PoolExecutor assigned{Executor(other.get_executor())};
    EXPECT_NE(assigned.get(), executor);
    assigned = PoolExecutor(executor);
    EXPECT_EQ(assigned.get(), executor);
    PoolExecutor copy_assigned{Executor(other.get_executor())};
    copy_assigned = assigned;
    EXPECT_EQ(copy_assigned.get(), executor);
    EXPECT_EQ(static_cast<const Executor&>(copy_assigned), executor);
}

struct Chain {
    int length = 0;
    int links = 0;
    std::promise<void> finished;
};

awaitable<void> spawn_successor(std::shared_ptr<Chain> chain) {
    if (++chain->links == chain->length) {
        chain->finished.set_value();
        co_return;
    }
    spawn(co_await boost::asio::this_coro::executor, spawn_successor(chain), "link");
}

// Each task spawns its successor onto its own strand; started inline, the chain would nest on
// one stack until it overflows.
TEST_F(SpawnOnPool, AChainOfTasksEachSpawningTheNextKeepsTheStackFlat) {
    auto chain = std::make_shared<Chain>();
    chain->length = 50'000;
    auto finished = chain->finished.get_future();
    spawn(pool.executor(), spawn_successor(chain), "first link");
    ASSERT_EQ(finished.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(chain->links, chain->length);
}

}  // namespace
}  // namespace quorvane::async
