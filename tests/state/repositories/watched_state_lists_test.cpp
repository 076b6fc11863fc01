/*
 * Checks that the states listed for an item come from memory once read, and from the database
 * again after a write touches a row they depend on. Seeding, later changes and the reads
 * themselves go through writer transactions on the fixture's database, and the statements traced
 * during a read tell the two apart: 0 means the kept list answered, 1 means the rows were read.
 * The titles show whether the answer was also current.
 */
#include "state/repositories/watched_state_lists.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "state/db/database_fixture.hpp"
#include "state/repositories/sqlite_item_repository.hpp"

namespace quorvane::state {
namespace {

using testing::DatabaseTest;

class WatchedStateListsTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // Item 1 gets two titled states, item 2 one state without a title row. Parents come before
        // the rows that refer to them.
        write(R"(
            INSERT INTO profile (id, name) VALUES (1, 'Main');
            INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b1');
            INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0), (2, 1, 0, 1);
            INSERT INTO state (id, uuid, item_id) VALUES (1, 's1', 1), (2, 's2', 1), (3, 's3', 2);
            INSERT INTO title (state_id, title) VALUES (1, 'Off'), (2, 'On');
        )");
        lists = std::make_shared<WatchedStateLists>(std::make_shared<SqliteStateRepository>(), database->action_tree);
    }

    void write(const std::string& sql) {
        auto written = with_writer_transaction(*database, [&](Connection& connection) -> Result<void, TransactionError> {
            if (auto done = connection.execute_batch(sql); !done) return fail(done.error());
            return {};
        });
        ASSERT_TRUE(written.has_value()) << sql;
    }

    // The item's state titles as a press reads them, in the writer's transaction, and how many
    // statements that read ran.
    struct Read {
        std::vector<std::string> titles;
        int statements = 0;
    };
    // Runs first_sql, when given, and the listing in one transaction that then commits. The trace
    // is set after first_sql, so only the listing's statements are counted.
    Read read(std::int32_t item_id, const std::string& first_sql = {}) {
        Read seen;
        auto outcome = with_writer_transaction(*database, [&](Connection& connection) -> Result<void, TransactionError> {
            if (!first_sql.empty()) {
                if (auto done = connection.execute_batch(first_sql); !done) return fail(done.error());
            }
            connection.set_trace([&](std::string_view) { ++seen.statements; });
            auto listed = lists->list_by_item(connection, item_id);
            // The trace refers to the local seen, so it is taken off before that goes out of
            // scope.
            connection.set_trace({});
            EXPECT_TRUE(listed.has_value());
            if (listed) {
                // Both a missing title row and a title without text come out as "-".
                for (const auto& state : *listed)
                    seen.titles.push_back(state.title_state ? state.title_state->value.value_or("-") : "-");
            }
            return {};
        });
        EXPECT_TRUE(outcome.has_value());
        return seen;
    }

    std::shared_ptr<WatchedStateLists> lists;
};

TEST_F(WatchedStateListsTest, AListIsReadOnceAndKeptUntilARowItIsReadFromChanges) {
    EXPECT_EQ(read(1).statements, 1);
    const Read kept = read(1);
    EXPECT_EQ(kept.statements, 0);
    EXPECT_EQ(kept.titles, (std::vector<std::string>{"Off", "On"}));
    // Each item has its own list.
    EXPECT_EQ(read(2).statements, 1);
    EXPECT_EQ(read(2).statements, 0);

    struct Case {
        std::string sql;
        std::vector<std::string> titles;
    };
    // The changes add up: Dark from the first case stays to the end, and the last "-" is state 4,
    // which has no title row. Icon and color rows leave the titles alone yet must still force a
    // new read.
    const std::vector<Case> cases = {
        {"UPDATE title SET title = 'Dark' WHERE state_id = 1", {"Dark", "On"}},
        {"INSERT INTO icon (id, state_id, position, path, version) VALUES (1, 2, 0, 'i.png', 1)", {"Dark", "On"}},
        {"INSERT INTO color (state_id, color) VALUES (1, '#ff0000')", {"Dark", "On"}},
        {"INSERT INTO state (id, uuid, item_id) VALUES (4, 's4', 1)", {"Dark", "On", "-"}},
        {"DELETE FROM state WHERE id = 2", {"Dark", "-"}},
    };
    for (const auto& c : cases) {
        write(c.sql);
        const Read fresh = read(1);
        EXPECT_EQ(fresh.statements, 1) << c.sql;
        EXPECT_EQ(fresh.titles, c.titles) << c.sql;
        EXPECT_EQ(read(1).statements, 0) << c.sql;
    }
}

TEST_F(WatchedStateListsTest, ATransactionThatChangedTheRowsReadsThemItselfAndKeepsNothing) {
    EXPECT_EQ(read(1).titles, (std::vector<std::string>{"Off", "On"}));
    // The change is not committed when the list is read: it is read from the rows, as they are
    // in that transaction, and not kept.
    const Read own = read(1, "UPDATE title SET title = 'Mine' WHERE state_id = 2");
    EXPECT_EQ(own.statements, 1);
    EXPECT_EQ(own.titles, (std::vector<std::string>{"Off", "Mine"}));
    // The earlier transaction has committed, yet this read still costs 1 statement, since that
    // transaction left no list behind.
    const Read after = read(1);
    EXPECT_EQ(after.statements, 1);
    EXPECT_EQ(after.titles, (std::vector<std::string>{"Off", "Mine"}));
}

}  // namespace
}  // namespace quorvane::state
