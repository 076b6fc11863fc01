/*
 * Checks that a Notifier hands its broadcasts to the broadcaster with the right arguments, and
 * that a failing broadcast ends in a log event instead of an error for the caller. A recording
 * broadcaster notes the calls and can be told to fail, while a task pool runs the coroutines.
 * Awaited broadcasts are driven to their end one at a time. Spawned ones run on their own, so
 * their test polls with deadlines before it looks at results.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "application/notifier.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"
#include "support/application/recording_broadcaster.hpp"

namespace quorvane::application {
namespace {

using namespace std::chrono_literals;

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override { pool.start(); }
    void TearDown() override {
        pool.stop();
        pool.join();
    }

    // Runs one coroutine on the pool and blocks the test thread until it ends. The wait is bounded
    // because get() alone would hang on a coroutine that never finishes; get() then rethrows an
    // exception that escaped the task, which fails the test.
    void run(boost::asio::awaitable<void> task) {
        auto future = boost::asio::co_spawn(pool.executor(), std::move(task), boost::asio::use_future);
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        future.get();
    }

    // Waits (bounded) until the broadcaster has seen `count` calls, for spawned broadcasts.
    bool calls_reach(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (broadcaster->calls().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Declared before the notifier, which takes its executor, so the pool is built first and
    // destroyed last.
    async::TaskPool pool{2};
    std::shared_ptr<testing::RecordingBroadcaster> broadcaster = std::make_shared<testing::RecordingBroadcaster>();
    Notifier notifier{broadcaster, pool.executor()};
};

TEST_F(NotifierTest, AwaitedOperationsCallTheirPortOperationWithTheArguments) {
    VariableRecord variable;
    variable.uuid = "u-1";
    ItemStateUpdate update;
    update.id = 7;
    update.board_id = 2;
    update.row = 3;
    update.col = 4;
    run(notifier.broadcast_item_state_change(update));
    run(notifier.broadcast_item_deletion(3, 1, 2));
    run(notifier.broadcast_clients_changed());
    run(notifier.broadcast_current_state_changed("c-1"));
    run(notifier.broadcast_profile_changed(5));
    run(notifier.broadcast_variable_update(variable));
    run(notifier.broadcast_variable_deletion("u-2"));
    // The order is fixed because run() waits for one broadcast before the next starts. The state
    // change prints id, board, row and column, so "7 2 3 4" comes from the update above.
    EXPECT_EQ(broadcaster->calls(),
              (std::vector<std::string>{"item_state_changed 7 2 3 4", "item_deleted 3 1 2", "clients_changed",
                                        "current_state_changed c-1", "profile_changed 5", "variable_updated u-1",
                                        "variable_deleted u-2"}));
}

TEST_F(NotifierTest, AwaitedFailuresAreLoggedAtTheirLevelAndSwallowed) {
    broadcaster->failure = domain::DomainError::infrastructure("socket gone");
    struct Case {
        std::function<boost::asio::awaitable<void>()> call;
        log::Level level;
        std::string message;
    };
    // Entries hold callables rather than coroutines, so a broadcast is created inside the loop,
    // once its capture sink exists. Only the profile change is expected at Error; the others are
    // at Warn.
    const std::vector<Case> cases = {
        {[&] { return notifier.broadcast_item_deletion(1, 0, 0); }, log::Level::Warn,
         "Failed to broadcast item deletion"},
        {[&] { return notifier.broadcast_clients_changed(); }, log::Level::Warn, "Failed to broadcast clients changed"},
        {[&] { return notifier.broadcast_current_state_changed("c"); }, log::Level::Warn,
         "Failed to broadcast current state changed"},
        {[&] { return notifier.broadcast_profile_changed(1); }, log::Level::Error,
         "Failed to broadcast profile changed"},
        {[&] { return notifier.broadcast_variable_deletion("u"); }, log::Level::Warn,
         "Failed to broadcast variable deletion"},
    };
    for (const auto& entry : cases) {
        // A new sink per case keeps the expected count at one; a shared sink would hold two events
        // by the second case.
        log::CaptureSink capture;
        run(entry.call());
        const auto events = capture.events();
        ASSERT_EQ(events.size(), 1u) << entry.message;
        EXPECT_EQ(events[0].level, entry.level) << entry.message;
        EXPECT_EQ(events[0].target, "application::notifier");
        EXPECT_EQ(events[0].message, entry.message);
        ASSERT_NE(events[0].field("error"), nullptr);
        EXPECT_EQ(*events[0].field("error"), "Infrastructure error: socket gone");
    }
}

TEST_F(NotifierTest, SpawnedOperationsReturnAtOnceAndLogFailuresAtError) {
    broadcaster->failure = domain::DomainError::infrastructure("socket gone");
    log::CaptureSink capture;
    notifier.spawn_profile_changed(9);
    notifier.spawn_client_deleted("c-9");
    notifier.spawn_current_state_changed("c-8");
    notifier.spawn_clients_changed();
    ASSERT_TRUE(calls_reach(4));
    // A call can be recorded before its failure is logged, so four calls do not yet mean four
    // events. If the deadline passes, the size check below reports it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (capture.events().size() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 4u);
    for (const auto& event : events) EXPECT_EQ(event.level, log::Level::Error);
    EXPECT_TRUE(capture.contains(log::Level::Error, "application::notifier", "Failed to broadcast profile changed",
                                 {{"error", "Infrastructure error: socket gone"}}));
}

}  // namespace
}  // namespace quorvane::application
