/*
 * Checks how writes are run one at a time on the database's writer connection, and how reads get
 * along with them. A write body runs inside a transaction that commits when the body gives a value
 * and is rolled back when it gives an error. A body that throws poisons the writer, and a rollback
 * that fails breaks it; from then on write bodies are refused while reads go on. The threaded
 * tests use pairs of promises to hold a body open at a known point. The last tests do the same
 * with the awaited form, whose wait must leave the event loop's thread free.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "state/db/database_fixture.hpp"
#include "state/db/writer_await.hpp"

namespace quorvane::state {
namespace {

using testing::DatabaseTest;
using testing::query_int;

// What a write gets once an earlier body has thrown. The refusal arrives as an Infrastructure
// error, which supplies the prefix.
constexpr std::string_view poisoned_text =
    "Infrastructure error: writer lock poisoned: poisoned lock: another task failed inside";

// Steps once and reads the id from the RETURNING row, so the statement is left unfinished and its
// destructor has to end the run before the transaction can commit. A step that succeeds without a
// row is reported as not found.
Result<std::int64_t, QueryError> insert_profile(Connection& connection, std::string_view name) {
    auto statement = connection.prepare_cached("INSERT INTO `profile` (`name`) VALUES (?) RETURNING `id`");
    if (!statement) return fail(statement.error());
    statement->bind_text(1, name);
    auto stepped = statement->step();
    if (!stepped) return fail(stepped.error());
    if (!*stepped) return fail(QueryError::not_found());
    return statement->column_int64(0);
}

// Counts through a pooled connection and not the writer's, so it sees only committed rows. It
// returns a value, which rules out the ASSERT macros, since those need a void function.
std::int64_t count_profiles(const Database& database) {
    auto connection = get_connection(database);
    EXPECT_TRUE(connection.has_value());
    return query_int(connection->connection(), "SELECT COUNT(*) FROM `profile`");
}

class WriterTransactionTest : public DatabaseTest {};

TEST_F(WriterTransactionTest, CommittedBodyIsVisibleToLaterReadsAndGivesItsValue) {
    // The RETURNING statement is read for its first row only and left to its destructor.
    auto result = with_writer_transaction(
        *database, [](Connection& connection) -> Result<std::int64_t, TransactionError> {
            // The insert's error is a QueryError while the body promises a TransactionError, so
            // the failure is wrapped again here instead of returning the result as it is.
            auto id = insert_profile(connection, "Main");
            if (!id) return fail(id.error());
            return *id;
        });
    ASSERT_TRUE(result.has_value()) << result.error().text();
    // The first row of an empty table gets id 1.
    EXPECT_EQ(*result, 1);
    EXPECT_EQ(count_profiles(*database), 1);
}

TEST_F(WriterTransactionTest, VoidBodiesAndBodiesReturningDomainOrQueryErrorsAreAccepted) {
    auto void_body =
        with_writer_transaction(*database, [](Connection& connection) -> Result<void, domain::DomainError> {
            if (auto id = insert_profile(connection, "A"); !id) return fail(id.error().to_domain());
            return {};
        });
    EXPECT_TRUE(void_body.has_value());
    // No return type is given, so the body's result type is that of insert_profile, with
    // QueryError as its error.
    auto query_body = with_writer_transaction(
        *database, [](Connection& connection) { return insert_profile(connection, "B"); });
    EXPECT_TRUE(query_body.has_value());
    EXPECT_EQ(count_profiles(*database), 2);
}

TEST_F(WriterTransactionTest, DomainErrorRollsBackEveryInsertAndReachesTheCallerUnchanged) {
    auto result =
        with_writer_transaction(*database, [](Connection& connection) -> Result<int, TransactionError> {
            // All three inserts succeed before the body fails, so the final count of 0 comes from
            // the rollback and not from an insert that never ran.
            for (auto name : {"A", "B", "C"}) {
                if (auto id = insert_profile(connection, name); !id) return fail(id.error());
            }
            return fail(domain::DomainError(domain::DomainError::QueueNameConflict{"Main"}));
        });
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().is<domain::DomainError::QueueNameConflict>());
    EXPECT_EQ(result.error().text(), "Queue name already exists: Main");
    EXPECT_EQ(count_profiles(*database), 0);
}

TEST_F(WriterTransactionTest, QueryErrorOfTheBodyBecomesInfrastructureAfterRollback) {
    auto result =
        with_writer_transaction(*database, [](Connection& connection) -> Result<int, TransactionError> {
            if (auto id = insert_profile(connection, "A"); !id) return fail(id.error());
            // No profile has the id 999, so the foreign key is violated as soon as this insert
            // executes. The valid profile inserted just before must vanish with it.
            auto bad = connection.prepare("INSERT INTO `board` (`profile_id`, `uuid`) VALUES (999, 'u')");
            if (!bad) return fail(bad.error());
            if (auto ran = bad->execute(); !ran) return fail(ran.error());
            return 1;
        });
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().is<domain::DomainError::Infrastructure>());
    EXPECT_EQ(result.error().text(), "Infrastructure error: FOREIGN KEY constraint failed");
    EXPECT_EQ(count_profiles(*database), 0);
}

TEST_F(WriterTransactionTest, FailedCommitDropsTheValueRollsBackAndLeavesTheWriterUsable) {
    auto result =
        with_writer_transaction(*database, [](Connection& connection) -> Result<int, TransactionError> {
            // A deferred foreign-key violation is only detected by COMMIT.
            if (auto deferred = connection.execute_batch("PRAGMA defer_foreign_keys = ON"); !deferred) {
                return fail(deferred.error());
            }
            // The same insert as in the test above, but with the check deferred it executes
            // without an error, and the body goes on to return its value.
            auto bad = connection.prepare("INSERT INTO `board` (`profile_id`, `uuid`) VALUES (999, 'u')");
            if (!bad) return fail(bad.error());
            if (auto ran = bad->execute(); !ran) return fail(ran.error());
            // The caller must not get this 7: the commit that follows fails, and its error takes
            // the value's place.
            return 7;
        });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "Infrastructure error: FOREIGN KEY constraint failed");

    auto connection = get_connection(*database);
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(query_int(connection->connection(), "SELECT COUNT(*) FROM `board`"), 0);
    auto next = with_writer_transaction(*database, [](Connection& c) { return insert_profile(c, "After"); });
    EXPECT_TRUE(next.has_value()) << next.error().text();
}

TEST_F(WriterTransactionTest, ThrowingBodyPoisonsTheLockForGoodWhileReadsKeepWorking) {
    // The exception itself reaches the caller and is not turned into an error result. The insert
    // before it gives the transaction something to lose.
    EXPECT_THROW((void)with_writer_transaction(*database,
                                               [](Connection& connection) -> Result<int, TransactionError> {
                                                   (void)insert_profile(connection, "Lost");
                                                   throw std::runtime_error("body failed");
                                               }),
                 std::runtime_error);
    EXPECT_TRUE(database->writer.poisoned());

    // Two attempts, because the first refusal must not clear the poisoning. The flag shows that
    // the body was not entered, which the error text alone would not prove.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool ran = false;
        auto result = with_writer_transaction(*database, [&](Connection&) -> Result<int, TransactionError> {
            ran = true;
            return 1;
        });
        EXPECT_FALSE(ran);
        ASSERT_FALSE(result.has_value());
        ASSERT_TRUE(result.error().is<domain::DomainError::Infrastructure>());
        EXPECT_EQ(result.error().text(), poisoned_text);
    }
    // Nothing of the failed body was committed, and reads go on.
    EXPECT_EQ(count_profiles(*database), 0);
}

// SQLite asks this callback while it prepares a statement. For a transaction action the next
// argument names the operation, so only ROLLBACK is refused, and preparing it fails with "not
// authorized". The null check comes before the string_view, which must not be built from a null
// pointer.
int deny_rollback(void*, int action, const char* operation, const char*, const char*, const char*) {
    if (action == SQLITE_TRANSACTION && operation != nullptr && std::string_view(operation) == "ROLLBACK") {
        return SQLITE_DENY;
    }
    return SQLITE_OK;
}

TEST_F(WriterTransactionTest, FailedRollbackBreaksTheWriterAndLaterCallsSendNoSqlNorRunTheirBody) {
    std::atomic<int> statements = 0;
    auto first =
        with_writer_transaction(*database, [&](Connection& connection) -> Result<int, TransactionError> {
            // Both hooks are set from inside the body, on the writer connection, and stay there
            // after the body ends. BEGIN has already run by then, so neither of them touches it.
            connection.set_trace([&](std::string_view) { ++statements; });
            sqlite3_set_authorizer(connection.native_handle(), &deny_rollback, nullptr);
            // An ordinary domain error, which alone would reach the caller unchanged. Its only
            // purpose is to force the rollback that the authorizer denies.
            return fail(domain::DomainError(domain::DomainError::ItemNotFound{3}));
        });
    ASSERT_FALSE(first.has_value());
    // The rollback's failure replaces the body's error.
    EXPECT_TRUE(first.error().is<domain::DomainError::Infrastructure>());
    EXPECT_EQ(first.error().text(), "Infrastructure error: not authorized");

    // Clears what the first call may have traced, so the checks below count only statements sent
    // afterwards.
    statements = 0;
    auto captured = std::make_shared<int>(5);
    // The shared pointer is moved into the body, which becomes its only owner. The weak pointer
    // can therefore expire only if no copy of the body is kept after the refusal.
    std::weak_ptr<int> watch = captured;
    bool ran = false;
    auto second = with_writer_transaction(
        *database, [&ran, captured = std::move(captured)](Connection&) -> Result<int, TransactionError> {
            ran = true;
            return *captured;
        });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());  // the body and what it owned are released
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().is<domain::DomainError::Infrastructure>());
    EXPECT_EQ(statements.load(), 0);
    EXPECT_EQ(count_profiles(*database), 0);
    // Reads go on through the pool.
    const auto read = with_read_transaction(*database, [](Connection& connection) -> Result<std::int64_t, domain::DomainError> {
        return query_int(connection, "SELECT COUNT(*) FROM `profile`");
    });
    ASSERT_TRUE(read.has_value()) << read.error().text();
    // The trace hook sits on the writer connection alone, so a count still at 0 shows that the
    // read ran on another one.
    EXPECT_EQ(statements.load(), 0);
}

// A progress handler that returns non-zero makes SQLite stop the running statement with an
// interrupt error.
int interrupt_now(void*) {
    return 1;
}

TEST_F(WriterTransactionTest, BodyFailingAfterSqliteUndidTheTransactionSendsNoRollbackAndKeepsItsError) {
    // Shared with the hook, which stays on the writer connection after the test's scope.
    auto statements = std::make_shared<std::vector<std::string>>();
    bool undone_by_sqlite = false;
    auto result =
        with_writer_transaction(*database, [&](Connection& connection) -> Result<int, TransactionError> {
            // Runs before the trace hook is set, so it is missing from the traced list, yet it has
            // to disappear together with the interrupted insert.
            if (auto id = insert_profile(connection, "Kept out"); !id) return fail(id.error());
            connection.set_trace([statements](std::string_view sql) { statements->emplace_back(sql); });
            // An interrupt during a write inside a transaction makes SQLite roll it back itself.
            sqlite3_progress_handler(connection.native_handle(), 1, &interrupt_now, nullptr);
            auto id = insert_profile(connection, "Interrupted");
            // An interval of 0 and a null handler remove it. Left in place, it would interrupt the
            // statements of the next write as well.
            sqlite3_progress_handler(connection.native_handle(), 0, nullptr, nullptr);
            // Taken inside the body, before the surrounding call can act, so a closed transaction
            // at this point can only be SQLite's own doing.
            undone_by_sqlite = !connection.in_transaction();
            if (!id) return fail(id.error());
            return 1;
        });
    // The rest of the test means nothing unless SQLite really ended the transaction, so this is an
    // assertion and not an expectation.
    ASSERT_TRUE(undone_by_sqlite);
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().is<domain::DomainError::Infrastructure>());
    EXPECT_EQ(result.error().text(), "Infrastructure error: interrupted");
    // Only the body's own statement ran: no ROLLBACK followed it.
    EXPECT_EQ(*statements,
              (std::vector<std::string>{"INSERT INTO `profile` (`name`) VALUES (?) RETURNING `id`"}));
    // A body that returns an error does not poison the writer; only one that throws does.
    EXPECT_FALSE(database->writer.poisoned());
    EXPECT_EQ(count_profiles(*database), 0);

    // The writer goes on: the next call begins, commits and is visible.
    statements->clear();
    auto next = with_writer_transaction(*database, [](Connection& c) { return insert_profile(c, "After"); });
    ASSERT_TRUE(next.has_value()) << next.error().text();
    EXPECT_EQ(statements->size(), 3u);  // BEGIN, the insert, COMMIT
    EXPECT_EQ(count_profiles(*database), 1);
}

TEST_F(WriterTransactionTest, ReadDuringAWriterBodyIsNotBlockedAndSeesNoneOfItsChanges) {
    // The two promises fix the order: the read starts after the insert is done, and the body
    // cannot return, and so commit, before the read has finished.
    std::promise<void> inserted;
    std::promise<void> read_done;
    auto read_done_future = read_done.get_future();
    std::thread writer([&] {
        auto result =
            with_writer_transaction(*database, [&](Connection& connection) -> Result<int, TransactionError> {
                if (auto id = insert_profile(connection, "Pending"); !id) return fail(id.error());
                inserted.set_value();
                read_done_future.wait();
                return 1;
            });
        EXPECT_TRUE(result.has_value());
    });
    inserted.get_future().wait();
    {
        auto connection = get_connection(*database);
        ASSERT_TRUE(connection.has_value());
        const auto started = std::chrono::steady_clock::now();
        // The row exists in the open transaction, so a 1 here would be a read of uncommitted data.
        EXPECT_EQ(query_int(connection->connection(), "SELECT COUNT(*) FROM `profile`"), 0);
        // Well under the 5 s busy timeout: the read did not wait for the writer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
    // Lets the body return. The join then waits for the commit, so the count after it must include
    // the row.
    read_done.set_value();
    writer.join();
    EXPECT_EQ(count_profiles(*database), 1);
}

// A read body as a plain function, so the same query is used whichever connection the read is
// given.
Result<std::int64_t, domain::DomainError> read_count(Connection& connection) {
    return query_int(connection, "SELECT COUNT(*) FROM `profile`");
}

TEST_F(WriterTransactionTest, AReadTakesTheFreeWriterAndAPooledConnectionWhileAWriteRuns) {
    ASSERT_TRUE(with_writer_transaction(*database, [](Connection& connection) -> Result<void, TransactionError> {
                    if (auto id = insert_profile(connection, "Main"); !id) return fail(id.error());
                    return {};
                }).has_value());

    // Every pooled connection is out: only the writer's can serve the read, and it does.
    {
        // Holds the connections until the end of the scope, where they are given up again for the
        // second half of the test. The loop ends when get fails because none is left.
        std::vector<PooledConnection> held;
        while (auto connection = database->pool.get()) held.push_back(std::move(*connection));
        const auto count = with_read_transaction(*database, read_count);
        ASSERT_TRUE(count.has_value()) << count.error().text();
        EXPECT_EQ(*count, 1);
    }

    // While a write runs elsewhere the read does not wait for it, and sees only what was committed.
    std::promise<void> inserted;
    std::promise<void> read_done;
    auto read_done_future = read_done.get_future();
    std::thread writer([&] {
        EXPECT_TRUE(with_writer_transaction(*database, [&](Connection& connection) -> Result<void, TransactionError> {
                        // The transaction is open on the writer from here on, so the read below
                        // has to use a pooled connection.
                        if (auto id = insert_profile(connection, "Pending"); !id) return fail(id.error());
                        inserted.set_value();
                        read_done_future.wait();
                        return {};
                    }).has_value());
    });
    inserted.get_future().wait();
    const auto started = std::chrono::steady_clock::now();
    const auto during = with_read_transaction(*database, read_count);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    read_done.set_value();
    writer.join();
    ASSERT_TRUE(during.has_value()) << during.error().text();
    // "Main" is counted and "Pending" is not. Once the writer thread is joined, the same read
    // gives 2.
    EXPECT_EQ(*during, 1);
    EXPECT_EQ(*with_read_transaction(*database, read_count), 2);
}

TEST_F(WriterTransactionTest, AFailedOrThrowingReadLeavesTheWriterUsableAndUnpoisoned) {
    const auto failed = with_read_transaction(*database, [](Connection&) -> Result<int, domain::DomainError> {
        return fail(domain::DomainError::infrastructure("read failed"));
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "Infrastructure error: read failed");
    // Unlike a write body, a read body that throws must not poison the writer, even when the read
    // borrowed the writer's connection.
    EXPECT_THROW((void)with_read_transaction(*database,
                                             [](Connection& connection) -> Result<int, domain::DomainError> {
                                                 (void)query_int(connection, "SELECT 1");
                                                 throw std::runtime_error("read threw");
                                             }),
                 std::runtime_error);
    EXPECT_FALSE(database->writer.poisoned());
    // No transaction was left open on the writer's connection: the next write begins and commits.
    const auto written = with_writer_transaction(*database, [](Connection& connection) -> Result<void, TransactionError> {
        if (auto id = insert_profile(connection, "After"); !id) return fail(id.error());
        return {};
    });
    ASSERT_TRUE(written.has_value()) << written.error().text();
    EXPECT_EQ(count_profiles(*database), 1);
}

TEST_F(WriterTransactionTest, BodiesOfConcurrentCallsNeverOverlap) {
    std::atomic<int> inside = 0;
    std::atomic<bool> overlapped = false;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                auto result = with_writer_transaction(
                    *database, [&](Connection& connection) -> Result<int, TransactionError> {
                        // fetch_add gives the value from before the addition, so anything but 0
                        // means another body is still inside. The flag is only ever raised, so one
                        // overlap among the 80 bodies is enough to fail the test.
                        if (inside.fetch_add(1) != 0) overlapped = true;
                        auto id = insert_profile(connection, "p");
                        // Invites another thread to run while this body is inside, which makes a
                        // missing lock more likely to show.
                        std::this_thread::yield();
                        // Counted down before the error return, so a failed insert does not leave
                        // the counter raised and report overlaps that never happened.
                        inside.fetch_sub(1);
                        if (!id) return fail(id.error());
                        return 1;
                    });
                EXPECT_TRUE(result.has_value());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(overlapped.load());
    // 4 threads with 20 rounds each give 80 rows, so no write was lost.
    EXPECT_EQ(count_profiles(*database), 80);
}

// The awaited form on a one-thread io_context, as the LAN server's loop runs it: while another
// thread holds the writer, the loop's other work goes on, and the write runs once it is free.
TEST_F(WriterTransactionTest, AnAwaitedWriteWaitsForAHeldWriterWithoutHoldingItsThread) {
    std::promise<void> holding, release;
    auto released = release.get_future();
    std::thread holder([&] {
        auto held = with_writer_transaction(*database, [&](Connection& connection) -> Result<int, TransactionError> {
            auto id = insert_profile(connection, "held");
            // Signalled before the insert's result is looked at: were the error returned first,
            // the main thread would wait for this promise without end.
            holding.set_value();
            released.wait();
            if (!id) return fail(id.error());
            return 1;
        });
        EXPECT_TRUE(held.has_value());
    });
    holding.get_future().wait();

    boost::asio::io_context loop(1);
    // A wait for the writer is no work of the io_context's own.
    auto busy = boost::asio::make_work_guard(loop);
    std::atomic<int> ticks = 0;
    std::optional<Result<std::int64_t, domain::DomainError>> written;
    const Database handle = *database;
    boost::asio::co_spawn(
        loop,
        [&, handle]() -> boost::asio::awaitable<void> {
            written = co_await with_writer_transaction_awaited(
                handle, [](Connection& connection) { return insert_profile(connection, "awaited"); });
            // Drops the guard once the write has its result, so that run can return when no other
            // work is left.
            busy.reset();
        },
        boost::asio::detached);
    // Ticks on the same thread; the holder lets go once a few have passed.
    boost::asio::co_spawn(
        loop,
        [&]() -> boost::asio::awaitable<void> {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
            // The ticks need the thread on which the write is waiting. If that wait blocked the
            // thread, the timers could not fire, the holder would not be released, and the test
            // would hang.
            for (int tick = 0; tick < 5; ++tick) {
                timer.expires_after(std::chrono::milliseconds(2));
                co_await timer.async_wait(boost::asio::use_awaitable);
                ++ticks;
            }
            // The holder is still inside its body, so the awaited write cannot have finished yet.
            EXPECT_FALSE(written.has_value());
            release.set_value();
        },
        boost::asio::detached);
    loop.run();
    holder.join();
    EXPECT_EQ(ticks.load(), 5);
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(written->has_value()) << written->error().text();
    // The holder's row was committed first and took id 1. The two stars unwrap the optional and
    // then the result.
    EXPECT_EQ(**written, 2);
    EXPECT_EQ(count_profiles(*database), 2);
}

// Awaited and blocking writers on several threads still never overlap, and none is lost.
TEST_F(WriterTransactionTest, AwaitedAndBlockingWritersNeverOverlap) {
    std::atomic<int> inside = 0;
    std::atomic<bool> overlapped = false;
    // One body serves both forms, so the awaited and the blocking writers share the same counter,
    // and an overlap between the two kinds is caught as well.
    const auto body = [&](Connection& connection) -> Result<int, TransactionError> {
        if (inside.fetch_add(1) != 0) overlapped = true;
        auto id = insert_profile(connection, "p");
        std::this_thread::yield();
        inside.fetch_sub(1);
        if (!id) return fail(id.error());
        return 1;
    };
    boost::asio::io_context loop(1);
    auto busy = boost::asio::make_work_guard(loop);
    std::atomic<int> awaited = 0;
    const Database handle = *database;
    for (int task = 0; task < 4; ++task) {
        boost::asio::co_spawn(
            loop,
            [&, handle]() -> boost::asio::awaitable<void> {
                for (int round = 0; round < 20; ++round) {
                    auto result = co_await with_writer_transaction_awaited(handle, body);
                    EXPECT_TRUE(result.has_value());
                    // The increment gives the new value, so exactly one round sees 80, which is 4
                    // tasks with 20 rounds each. Dropping the guard earlier could let run return
                    // while a task still waits for the writer.
                    if (++awaited == 80) busy.reset();
                }
            },
            boost::asio::detached);
    }
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 2; ++thread) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) EXPECT_TRUE(with_writer_transaction(*database, body).has_value());
        });
    }
    // Runs all four coroutines on this thread while the two blocking threads compete with them for
    // the writer.
    loop.run();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(awaited.load(), 80);
    EXPECT_FALSE(overlapped.load());
    // 4 tasks and 2 threads with 20 rounds each: 80 + 40 = 120 rows.
    EXPECT_EQ(count_profiles(*database), 120);
}

}  // namespace
}  // namespace quorvane::state
