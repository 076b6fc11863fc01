/*
 * Runs prepared statements, the statement cache, transactions and the trace hook against a real
 * SQLite file. Each test starts from a newly opened connection with an empty table, fills it
 * through batches or bound statements, and reads it back through a second statement. Preparing and
 * stepping both give a result that may hold an error, so the tests first check or unwrap that and
 * only then look at the row flag or the columns. Parameters are numbered from 1 and columns from
 * 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "state/db/database_fixture.hpp"

namespace quorvane::state {
namespace {

using testing::TempDir;

class StatementTest : public ::testing::Test {
protected:
    // A failed assertion here makes GoogleTest skip the test body, so the tests can use the
    // connection without checking it.
    void SetUp() override {
        auto opened = Connection::open((folder.path() / "test.sqlite").string());
        ASSERT_TRUE(opened.has_value()) << opened.error().text();
        connection.emplace(std::move(*opened));
        ASSERT_TRUE(connection->execute_batch(
            "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, b BOOLEAN, s TEXT);"));
    }

    // Declared before the connection because members are destroyed in reverse order: the
    // connection goes first, while the folder object holding its file still exists.
    TempDir folder;
    // Optional because a connection only comes out of a successful open, which happens in SetUp
    // and not at construction.
    std::optional<Connection> connection;
};

TEST_F(StatementTest, BoundValuesReadBackWithTheirTypes) {
    auto insert = connection->prepare("INSERT INTO t (n, b, s) VALUES (?, ?, ?)");
    ASSERT_TRUE(insert.has_value());
    EXPECT_EQ(insert->parameter_count(), 3);
    insert->bind_int32(1, -7).bind_bool(2, true).bind_text(3, "h\xC3\xA9llo");
    ASSERT_TRUE(insert->execute());
    // The three alternatives cover what the typed binds above do not: an integer too wide for 32
    // bits, a false boolean, and monostate, which is stored as NULL.
    const std::vector<SqlValue> values{std::int64_t{1} << 40, false, std::monostate{}};
    insert->bind_all(values);
    ASSERT_TRUE(insert->execute());
    // Each bind here is an edge: nullopt becomes NULL, 5 goes into the boolean column, and an
    // empty string must stay text and not turn into NULL.
    insert->bind_optional_int32(1, std::nullopt)
        .bind(2, SqlValue{std::int32_t{5}})
        .bind_optional_text(3, std::string{});
    ASSERT_TRUE(insert->execute());

    auto select = connection->prepare("SELECT n, b, s FROM t ORDER BY id");
    ASSERT_TRUE(select.has_value());
    // The star unwraps the result and leaves the row flag: true while a row is ready, false after
    // the last one.
    ASSERT_TRUE(*select->step());
    EXPECT_EQ(select->column_count(), 3);
    EXPECT_EQ(select->column_int32(0), -7);
    EXPECT_EQ(select->column_type(1), ColumnType::Integer);
    EXPECT_TRUE(select->column_bool(1));
    EXPECT_EQ(select->column_text(2), "h\xC3\xA9llo");
    ASSERT_TRUE(*select->step());
    // 2^40 has only bit 40 set, so the 64-bit read gives it back whole while its low 32 bits are
    // all zero.
    EXPECT_EQ(select->column_int64(0), std::int64_t{1} << 40);
    EXPECT_EQ(select->column_int32(0), 0);  // the lower 32 bits
    EXPECT_FALSE(select->column_bool(1));
    EXPECT_TRUE(select->column_is_null(2));
    EXPECT_EQ(select->column_type(2), ColumnType::Null);
    ASSERT_TRUE(*select->step());
    EXPECT_TRUE(select->column_is_null(0));
    EXPECT_TRUE(select->column_bool(1));  // any non-zero integer
    EXPECT_EQ(select->column_type(2), ColumnType::Text);
    EXPECT_EQ(select->column_text(2), "");
    EXPECT_FALSE(*select->step());
}

TEST_F(StatementTest, BindOutOfRangeIsReportedByTheNextStepAndNothingRuns) {
    auto insert = connection->prepare("INSERT INTO t (n) VALUES (?)");
    ASSERT_TRUE(insert.has_value());
    // Binding returns the statement for chaining and has no way to report a failure itself. Index
    // 1 is valid and index 2 is not, so the error has to be kept until execute.
    insert->bind_int32(1, 1).bind_int32(2, 2);
    auto ran = insert->execute();
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().kind(), QueryError::Kind::Sqlite);
    EXPECT_NE(ran.error().text().find("parameter 2"), std::string::npos) << ran.error().text();
    // The first bind was good, so a count of 0 shows that the insert was held back entirely and
    // not run with the one valid value.
    auto select = connection->prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(*select->step());
    EXPECT_EQ(select->column_int64(0), 0);
}

TEST_F(StatementTest, SqlErrorsCarrySqliteMessageAndConstraintKind) {
    auto broken = connection->prepare("SELEC nothing");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().text(), "near \"SELEC\": syntax error");

    // Text after the first statement is refused, so the DELETE cannot be dropped silently.
    // Trailing blanks are not a statement and pass.
    auto two = connection->prepare("SELECT 1; DELETE FROM t");
    ASSERT_FALSE(two.has_value());
    EXPECT_EQ(two.error().text(), "more than one statement in one prepare");
    EXPECT_TRUE(connection->prepare("SELECT 1;  ").has_value());

    ASSERT_TRUE(connection->execute_batch("INSERT INTO t (id) VALUES (1);"));
    auto duplicate = connection->prepare("INSERT INTO t (id) VALUES (1)");
    auto ran = duplicate->execute();
    ASSERT_FALSE(ran.has_value());
    // A clash on the integer primary key counts as a unique violation too, not only one on a
    // UNIQUE column.
    EXPECT_TRUE(ran.error().is_unique_violation());
    EXPECT_EQ(ran.error().text(), "UNIQUE constraint failed: t.id");
    EXPECT_EQ(ran.error().to_domain().text(), "Infrastructure error: UNIQUE constraint failed: t.id");
}

TEST_F(StatementTest, CachedStatementIsReusedCleanAndANestedRunGetsItsOwn) {
    const std::string_view sql = "SELECT s FROM t WHERE n = ?";
    ASSERT_TRUE(connection->execute_batch("INSERT INTO t (n, s) VALUES (1, 'one'), (2, 'two');"));
    sqlite3_stmt* first_handle = nullptr;
    {
        auto first = connection->prepare_cached(sql);
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(first->is_cached());
        first_handle = first->native_handle();
        first->bind_int32(1, 1);
        ASSERT_TRUE(*first->step());
        EXPECT_EQ(first->column_text(0), "one");

        // The first statement is still standing on its row. Sharing its handle would rebind and
        // restart it under the outer reader, so the same text gets a second handle.
        auto nested = connection->prepare_cached(sql);
        ASSERT_TRUE(nested.has_value());
        EXPECT_NE(nested->native_handle(), first_handle);
        nested->bind_int32(1, 2);
        ASSERT_TRUE(*nested->step());
        EXPECT_EQ(nested->column_text(0), "two");
    }
    auto again = connection->prepare_cached(sql);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->native_handle(), first_handle);
    // The binding of the earlier run was cleared.
    ASSERT_TRUE(again->step().has_value());
    // Two handles were created for this text, yet the cache counts a single entry for it.
    EXPECT_EQ(connection->cached_statement_count(), 1u);
}

// SQLite carries out all the inserts of a RETURNING statement before it gives the first row, so
// one step each already stores both rows: 2 + 2 = 4. A write statement still in progress would
// make COMMIT fail, so leaving the scope has to end the run, for the cached and the plain
// statement alike.
TEST_F(StatementTest, StatementLeftAfterItsFirstReturningRowDoesNotStopTheCommit) {
    ASSERT_TRUE(connection->begin_transaction());
    {
        auto insert = connection->prepare_cached("INSERT INTO t (n) VALUES (1), (2) RETURNING id");
        ASSERT_TRUE(*insert->step());
    }
    {
        auto insert = connection->prepare("INSERT INTO t (n) VALUES (3), (4) RETURNING id");
        ASSERT_TRUE(*insert->step());
    }
    auto committed = connection->commit_transaction();
    EXPECT_TRUE(committed.has_value()) << committed.error().text();
    EXPECT_EQ(connection->transaction_state(), TransactionState::None);
    auto count = connection->prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(*count->step());
    EXPECT_EQ(count->column_int64(0), 4);
}

TEST_F(StatementTest, TransactionStepsRefuseNestingAndUnbalancedEnds) {
    EXPECT_FALSE(connection->commit_transaction().has_value());
    EXPECT_FALSE(connection->rollback_transaction().has_value());
    ASSERT_TRUE(connection->begin_transaction());
    // The refused second begin leaves the outer transaction as it was: the insert after it still
    // belongs to that transaction, and the rollback takes it away.
    auto nested = connection->begin_transaction();
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error().kind(), QueryError::Kind::Transaction);
    ASSERT_TRUE(connection->execute_batch("INSERT INTO t (n) VALUES (1);"));
    ASSERT_TRUE(connection->rollback_transaction());
    EXPECT_FALSE(connection->in_transaction());
    auto count = connection->prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(*count->step());
    EXPECT_EQ(count->column_int64(0), 0);
}

TEST_F(StatementTest, TraceHookSeesEveryStatementRunUntilRemoved) {
    std::vector<std::string> seen;
    connection->set_trace([&](std::string_view sql) { seen.emplace_back(sql); });
    ASSERT_TRUE(connection->execute_batch("INSERT INTO t (n) VALUES (1); INSERT INTO t (n) VALUES (2);"));
    for (int round = 0; round < 2; ++round) {
        auto select = connection->prepare_cached("SELECT n FROM t");
        // Reading to the end finishes the run, so the second round is a new run of the same cached
        // statement and is traced again.
        while (*select->step()) {
        }
    }
    // The hook holds a reference to the local list, while the connection belongs to the fixture
    // and outlives the test body. Its removal also keeps the DELETE below out of the list.
    connection->set_trace({});
    ASSERT_TRUE(connection->execute_batch("DELETE FROM t;"));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"INSERT INTO t (n) VALUES (1);", "INSERT INTO t (n) VALUES (2);",
                                        "SELECT n FROM t", "SELECT n FROM t"}));
}

}  // namespace
}  // namespace quorvane::state
