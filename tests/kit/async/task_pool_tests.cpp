#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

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

// The composition root's order: stop the task pool, join the blocking pool, destroy the task
// pool. Work that finishes after the stop posts to the stopped (still existing) io_context, and
// the task it would have resumed is destroyed with it.
TEST(TaskRuntime, BlockingWorkThatFinishesAfterTheTaskPoolStoppedIsDroppedSafely) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto started = std::make_shared<std::promise<void>>();
    auto worked = std::make_shared<std::atomic<bool>>(false);
    auto resumed = std::make_shared<std::atomic<bool>>(false);
    {
        TaskPool tasks(2);
        BlockingPool blocking(1);
        tasks.start();
        auto work = blocking.run([started, released, worked] {
            started->set_value();
            released.wait();
            worked->store(true);
            return 1;
        });
        spawn(tasks.executor(), await_blocking(std::move(work), resumed), "late blocking work");
        started->get_future().wait();
        tasks.stop();
        tasks.join();
        release.set_value();
        blocking.join();
    }
    EXPECT_TRUE(worked->load());
    EXPECT_FALSE(resumed->load());
}

}  // namespace
}  // namespace quorvane::async
