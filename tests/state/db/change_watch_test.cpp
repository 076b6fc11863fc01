#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/db/database_fixture.hpp"

namespace quorvane::state {
namespace {

using testing::DatabaseTest;

class ChangeWatchTest : public DatabaseTest {
protected:
    // Runs the statements as one writer transaction; `keep` false rolls it back.
    void write(const std::string& sql, bool keep = true) {
        auto outcome = with_writer_transaction(*database, [&](Connection& connection) -> Result<void, TransactionError> {
            if (auto done = connection.execute_batch(sql); !done) return fail(done.error());
            during = database->action_tree->mark();
            if (!keep) return fail(QueryError::transaction("rolled back on purpose"));
            return {};
        });
        EXPECT_EQ(outcome.has_value(), keep) << sql;
    }

    ChangeWatch::Mark during;
};

// One profile with a board, an item on it with two states and a press trigger with one action.
constexpr std::string_view tree = R"(
    INSERT INTO profile (id, name) VALUES (1, 'Main');
    INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b1'), (2, 1, 'b2');
    INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0);
    INSERT INTO state (id, uuid, item_id) VALUES (1, 's1', 1), (2, 's2', 1);
    INSERT INTO action_list (id) VALUES (1);
    INSERT INTO "trigger" (id, action_list_id, item_id, type) VALUES (1, 1, 1, 'press');
    INSERT INTO action (id, uuid, action_list_id, type, "group", position) VALUES (1, 'a1', 1, 'next-state', 'system', 0);
)";

TEST_F(ChangeWatchTest, CommitsThatChangeATreeMoveTheGenerationAndOthersLeaveIt) {
    ASSERT_NE(database->action_tree, nullptr);
    write(std::string(tree));
    struct Case {
        std::string sql;
        bool moves;
    };
    const std::vector<Case> cases = {
        {"UPDATE action SET settings = '{}' WHERE id = 1", true},
        {"INSERT INTO action_list (id) VALUES (2)", true},
        {"INSERT INTO action_child_list (id, action_id, action_list_id, role) VALUES (1, 1, 2, 'then')", true},
        {"UPDATE state SET title = 'on' WHERE id = 2", true},
        {"UPDATE item SET board_id = 2 WHERE id = 1", true},
        {"UPDATE board SET uuid = 'b3' WHERE id = 2", true},
        {"UPDATE \"trigger\" SET type = 'release' WHERE id = 1", true},
        // A press reads the states it steps through with their appearance.
        {"INSERT INTO title (state_id, title) VALUES (1, 'Off')", true},
        {"UPDATE title SET color = '#000000' WHERE state_id = 1", true},
        {"INSERT INTO icon (id, state_id, position, path, version) VALUES (1, 1, 0, 'i.png', 1)", true},
        {"INSERT INTO color (state_id, color) VALUES (2, '#ffffff')", true},
        // A press writes the item's current state, and variables are no part of a tree.
        {"UPDATE item SET state = '{\"id\":2}' WHERE id = 1", false},
        {"INSERT INTO variable (uuid, name, type, persistent, value) VALUES ('v', 'v', 'number', 0, '1')", false},
        // Deleting the profile takes its boards, items and their trees with it.
        {"DELETE FROM profile WHERE id = 1", true},
    };
    for (const auto& c : cases) {
        const auto before = database->action_tree->mark();
        ASSERT_TRUE(before.settled) << c.sql;
        write(c.sql);
        const auto after = database->action_tree->mark();
        EXPECT_TRUE(after.settled) << c.sql;
        EXPECT_EQ(ChangeWatch::steady(before, after), !c.moves) << c.sql;
        // While a change waits for its commit, no reader may keep what it reads.
        EXPECT_EQ(during.settled, !c.moves) << c.sql;
    }
}

TEST_F(ChangeWatchTest, ARolledBackChangeSettlesTheWatchAgain) {
    const auto before = database->action_tree->mark();
    write("INSERT INTO profile (id, name) VALUES (7, 'Gone')", /*keep=*/false);
    EXPECT_FALSE(during.settled);
    const auto after = database->action_tree->mark();
    EXPECT_TRUE(after.settled);
    EXPECT_NE(after.generation, before.generation);
    // The watch goes on counting after the rollback.
    write("INSERT INTO profile (id, name) VALUES (8, 'Kept')");
    EXPECT_TRUE(database->action_tree->mark().settled);
    EXPECT_NE(database->action_tree->mark().generation, after.generation);
}

}  // namespace
}  // namespace quorvane::state
