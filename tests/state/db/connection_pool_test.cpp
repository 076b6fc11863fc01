/*
 * Checks how the pool hands out, limits, cleans and replaces SQLite connections. The fixture tests
 * run on a freshly opened database, where nine readers can hold connections at once while the
 * writer still gets its own, ten in all. The later tests build a bare pool on a file of their own,
 * so that they can choose its limits or make opening fail. A connection goes back when its
 * PooledConnection is destroyed, so the scopes and the vectors of readers decide what is free at
 * each step.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "state/db/database_fixture.hpp"

namespace quorvane::state {
namespace {

using testing::DatabaseTest;
using testing::query_int;
using testing::query_text;
using testing::quick_pool_options;
using testing::TempDir;

class ConnectionPoolTest : public DatabaseTest {};

TEST_F(ConnectionPoolTest, EveryConnectionOfThePoolCarriesThePragmasTheWriterIncluded) {
    std::vector<PooledConnection> readers;
    // All nine stay held in the vector; released one by one, the same connection could be checked
    // nine times.
    for (int reader = 0; reader < 9; ++reader) {
        auto connection = get_connection(*database);
        ASSERT_TRUE(connection.has_value()) << reader << ": " << connection.error().text();
        readers.push_back(std::move(*connection));
    }
    for (auto& reader : readers) {
        Connection& connection = reader.connection();
        // A connection opened before the switch to WAL learns of it at its first read.
        EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM `schema_migrations`"), 2);
        EXPECT_EQ(query_int(connection, "PRAGMA foreign_keys"), 1);
        EXPECT_EQ(query_int(connection, "PRAGMA busy_timeout"), 5000);
        EXPECT_EQ(query_int(connection, "PRAGMA synchronous"), 1);
        EXPECT_EQ(query_text(connection, "PRAGMA journal_mode"), "wal");
    }
    auto writer =
        with_writer_transaction(*database, [](Connection& connection) -> Result<bool, TransactionError> {
            return query_int(connection, "PRAGMA foreign_keys") == 1 &&
                   query_int(connection, "PRAGMA busy_timeout") == 5000 &&
                   query_int(connection, "PRAGMA synchronous") == 1 &&
                   query_text(connection, "PRAGMA journal_mode") == "wal";
        });
    ASSERT_TRUE(writer.has_value());
    EXPECT_TRUE(*writer);
    EXPECT_EQ(database->pool.size(), 10u);
}

TEST_F(ConnectionPoolTest, TenthReaderWaitsAndGetsTheConnectionOnceOneIsReleased) {
    std::vector<PooledConnection> readers;
    for (int reader = 0; reader < 9; ++reader) readers.push_back(std::move(*get_connection(*database)));

    // Nothing is released during this call, so it waits out the fixture's 300 ms connection
    // timeout and then fails.
    auto refused = get_connection(*database);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is<domain::DomainError::Infrastructure>());
    EXPECT_EQ(refused.error().text(), "Infrastructure error: sqlite: timed out waiting for connection");

    // The release comes after 50 ms, well within the 300 ms the next call may wait. The main
    // thread leaves the vector alone until the join, which comes before the assertion because a
    // failed one would return with the thread still joinable.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        readers.pop_back();
    });
    auto waited = get_connection(*database);
    releaser.join();
    ASSERT_TRUE(waited.has_value()) << waited.error().text();
    EXPECT_EQ(query_int(waited->connection(), "SELECT 1"), 1);
}

TEST_F(ConnectionPoolTest, ConnectionReturnedInsideATransactionIsNotHandedOnWithIt) {
    {
        auto connection = get_connection(*database);
        ASSERT_TRUE(connection.has_value());
        ASSERT_TRUE(
            connection->connection().execute_batch("BEGIN; INSERT INTO `profile` (`name`) VALUES ('x');"));
        // The hook fails the test if a later holder's statement still reaches it.
        connection->connection().set_trace([](std::string_view) { FAIL() << "hook survived the return"; });
    }
    for (int round = 0; round < 9; ++round) {
        auto connection = get_connection(*database);
        ASSERT_TRUE(connection.has_value());
        EXPECT_FALSE(connection->connection().in_transaction());
        // An uncommitted row is visible to its own connection, so a count of 0 on the reused one
        // means the insert was undone, not merely hidden.
        EXPECT_EQ(query_int(connection->connection(), "SELECT COUNT(*) FROM `profile`"), 0);
    }
}

TEST(ConnectionPoolLimitsTest, IdleConnectionsPastTheirIdleTimeAreReplaced) {
    TempDir folder;
    PoolOptions options = quick_pool_options();
    options.max_size = 2;
    options.idle_timeout = std::chrono::milliseconds(20);
    auto pool = ConnectionPool::build((folder.path() / "db.sqlite").string(), options);
    ASSERT_TRUE(pool.has_value());
    {
        auto connection = pool->get();
        ASSERT_TRUE(connection.has_value());
        // A temporary table lives as long as its connection: a new one lacks it. (A handle's
        // address could be the closed one's again.)
        ASSERT_TRUE(connection->connection().execute_batch("CREATE TEMP TABLE first_connection(x);"));
    }
    // Three times the 20 ms idle limit, so the returned connection has expired by the next get.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    auto connection = pool->get();
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(query_int(connection->connection(), "SELECT count(*) FROM temp.sqlite_master WHERE name = 'first_connection'"), 0);
    // The replacement must have been set up like the first, since SQLite keeps this setting per
    // connection.
    EXPECT_EQ(query_int(connection->connection(), "PRAGMA foreign_keys"), 1);
    EXPECT_LE(pool->size(), 2u);
}

TEST(ConnectionPoolLimitsTest, PoolThatCannotOpenItsFileFailsWithTheLastOpeningFailure) {
    TempDir folder;
    // A folder where the file should be: SQLite cannot open it, whoever runs the test.
    std::filesystem::create_directory(folder.path() / "db.sqlite");
    // The failure comes out of build itself, with SQLite's own message after the timeout text.
    auto pool = ConnectionPool::build((folder.path() / "db.sqlite").string(), quick_pool_options());
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().text(), "timed out waiting for connection: unable to open database file");
}

TEST(PoolErrorTest, TextNamesTheLastFailureWhenOneWasRecorded) {
    EXPECT_EQ(PoolError().text(), "timed out waiting for connection");
    EXPECT_EQ(PoolError("disk I/O error").text(), "timed out waiting for connection: disk I/O error");
}

}  // namespace
}  // namespace quorvane::state
