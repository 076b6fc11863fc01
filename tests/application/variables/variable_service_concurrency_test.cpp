/*
 * Runs eight coroutines against one shared service, each setting a persistent and a non-persistent
 * variable to the same value and reading both back under the service lock. Afterwards the two
 * variables must agree, and the broadcaster must have recorded 322 calls: 2 creates plus 2 sets in
 * each of 8 * 20 rounds.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "application/services/app_variable_lookup.hpp"
#include "application/services/variable_service.hpp"
#include "state/repositories/sqlite_variable_repository.hpp"
#include "support/application/recording_broadcaster.hpp"
#include "support/application/run_task.hpp"
#include "support/state/temp_database.hpp"

namespace quorvane::application {
namespace {

using domain::VariableType;
using domain::VariableValue;
using testing::must;

// Runs and value-source reads share one service behind its lock, as the application wires them.
TEST(VariableServiceConcurrency, SetsAndReadsUnderTheServiceLockStayConsistent) {
    testing::TempDatabase database;
    testing::TaskRunner runner{4};
    auto broadcaster = std::make_shared<testing::RecordingBroadcaster>();
    auto shared = std::make_shared<LockedVariableService>(std::make_shared<state::SqliteVariableRepository>(),
                                                          database.database(),
                                                          Notifier(broadcaster, runner.executor()));
    const auto persistent = must(runner.run(shared->service.create_variable("Persistent", VariableType::Number, true)));
    const auto memory = must(runner.run(shared->service.create_variable("Memory", VariableType::Number, false)));

    constexpr int tasks = 8;
    constexpr int rounds = 20;
    std::vector<std::future<void>> done;
    for (int task = 0; task < tasks; ++task) {
        // The task number is captured by value because the loop variable changes while the
        // coroutine runs. The other captures are references, which hold because the test waits for
        // the futures before those variables go out of scope.
        done.push_back(boost::asio::co_spawn(
            runner.executor(),
            [&, task]() -> boost::asio::awaitable<void> {
                for (int round = 0; round < rounds; ++round) {
                    // Values never repeat across tasks, as `rounds` stays below 1000: task 7 in
                    // round 19 writes 7019. A set by another task in between would therefore show.
                    const auto value = VariableValue::number(task * 1000.0 + round);
                    {
                        auto guard = co_await shared->lock.lock();
                        must(co_await shared->service.set_value(persistent.uuid, value));
                        must(co_await shared->service.set_value(memory.uuid, value));
                        // Nobody else can change it while the lock is held.
                        EXPECT_EQ(must(lookup_app_variable(shared->service, persistent.uuid)), value);
                        EXPECT_EQ(must(lookup_app_variable(shared->service, memory.uuid)), value);
                    }
                    // The editor's list takes no service lock.
                    EXPECT_EQ(must(shared->service.list_variables()).size(), 2u);
                }
            },
            boost::asio::use_future));
    }
    // get() waits for the coroutine and rethrows an exception that left it.
    for (auto& future : done) future.get();

    // Every set was announced, and the last one is what both sources read.
    EXPECT_EQ(broadcaster->calls().size(), 2u + 2u * tasks * rounds);
    const auto listed = must(shared->service.list_variables());
    ASSERT_EQ(listed.size(), 2u);
    // Which task wrote last can vary from run to run, but its two sets were made under one lock,
    // so the values agree.
    EXPECT_EQ(listed[0].value, listed[1].value);
    EXPECT_EQ(must(lookup_app_variable(shared->service, persistent.uuid)), listed[0].value);
}

}  // namespace
}  // namespace quorvane::application
