#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "state/db/checkpointer.hpp"
#include "state/db/database_fixture.hpp"

namespace quorvane::state {
namespace {

using testing::quick_pool_options;
using testing::TempDir;

// The log's frames and those of them already copied into the database file.
std::pair<int, int> checkpointed_frames(Database& database) {
    auto connection = database.pool.get();
    EXPECT_TRUE(connection.has_value());
    EXPECT_TRUE((*connection)->execute_batch("PRAGMA schema_version;").has_value());
    int logged = -1, copied = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2((*connection)->native_handle(), "main", SQLITE_CHECKPOINT_PASSIVE,
                                        &logged, &copied),
              SQLITE_OK);
    return {logged, copied};
}

bool wait_for_checkpoints(const auto& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(CheckpointerTest, ALargeCommitIsCopiedBackOnTheCheckpointersThread) {
    TempDir root;
    auto database = open_database(root.path(), quick_pool_options());
    ASSERT_TRUE(database.has_value()) << database.error().text();
    ASSERT_NE(database->checkpoints, nullptr);

    // A few small commits stay in the log.
    for (int index = 0; index < 3; ++index) {
        auto written = with_writer_transaction(*database, [&](Connection& connection) -> Result<void, QueryError> {
            return connection.execute_batch("INSERT INTO `profile` (`name`) VALUES ('small " +
                                            std::to_string(index) + "');");
        });
        ASSERT_TRUE(written.has_value());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(database->checkpoints->completed(), 0u);

    // About 1,500 pages in one commit: past the log's bound.
    auto written = with_writer_transaction(*database, [](Connection& connection) -> Result<void, QueryError> {
        const std::string name(3000, 'n');
        for (int index = 0; index < 1500; ++index) {
            auto inserted = connection.execute_batch("INSERT INTO `profile` (`name`) VALUES ('" + name +
                                                     std::to_string(index) + "');");
            if (!inserted) return inserted;
        }
        return {};
    });
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(wait_for_checkpoints([&] { return database->checkpoints->completed() >= 1; }));
    const auto [logged, copied] = checkpointed_frames(*database);
    EXPECT_GE(logged, 1000);
    EXPECT_EQ(copied, logged);
}

// Presses commit one small write after another; the log must start over rather than grow with
// them, though each checkpoint runs while more commits are logged.
TEST(CheckpointerTest, SteadySmallCommitsKeepTheLogBounded) {
    TempDir root;
    auto database = open_database(root.path(), quick_pool_options());
    ASSERT_TRUE(database.has_value()) << database.error().text();
    auto inserted = with_writer_transaction(*database, [](Connection& connection) -> Result<void, QueryError> {
        return connection.execute_batch("INSERT INTO `profile` (`name`) VALUES ('pressed');");
    });
    ASSERT_TRUE(inserted.has_value());

    const auto log = root.path() / "db.sqlite-wal";
    std::uintmax_t largest = 0;
    for (int index = 0; index < 6000; ++index) {
        auto written = with_writer_transaction(*database, [&](Connection& connection) -> Result<void, QueryError> {
            return connection.execute_batch("UPDATE `profile` SET `name` = 'pressed " + std::to_string(index) +
                                            "' WHERE `name` LIKE 'pressed%';");
        });
        ASSERT_TRUE(written.has_value());
        if (index % 500 == 0) largest = std::max(largest, std::filesystem::file_size(log));
        // A press's commit is followed by its frames' writes, not by the next commit at once.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    largest = std::max(largest, std::filesystem::file_size(log));
    EXPECT_GE(database->checkpoints->completed(), 1u);
    // The bound is 1,000 frames of 4 KiB; twice that leaves room for the commits of one checkpoint.
    EXPECT_LT(largest, 2000u * 4120u) << "frames: " << largest / 4120;
}

TEST(CheckpointerTest, AsksWhileOneIsPendingAreOne) {
    TempDir root;
    auto database = open_database(root.path(), quick_pool_options());
    ASSERT_TRUE(database.has_value()) << database.error().text();
    {
        Checkpointer checkpoints(database->pool);
        for (int index = 0; index < 100; ++index) checkpoints.request();
        ASSERT_TRUE(wait_for_checkpoints([&] { return checkpoints.completed() >= 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_LE(checkpoints.completed(), 2u);
        // Destroyed with an ask pending: the thread still ends.
        checkpoints.request();
    }
}

}  // namespace
}  // namespace quorvane::state
