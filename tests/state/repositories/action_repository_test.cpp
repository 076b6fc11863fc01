/*
 * Tests how the action repositories handle lists of ids and partial updates, and what the delete
 * rules of the schema do to actions and their nested lists. Seed supplies the parent rows, and the
 * repositories are called on the same connection. StatementLog counts the statements run after it
 * is created, which tells a query that matched nothing from one that was never sent.
 */
#include <gtest/gtest.h>

#include "seed.hpp"
#include "state/repositories/sqlite_action_repository.hpp"

namespace quorvane::state {
namespace {

using quorvane::testing::fails_with;
using quorvane::testing::must;
using quorvane::testing::Seed;
using quorvane::testing::StatementLog;
using quorvane::testing::TempDatabase;

class ActionRepositoryTest : public ::testing::Test {
protected:
    // Must stay first: members are initialised in declaration order, and both seed and connection
    // are taken from it.
    TempDatabase database;
    Seed seed{database};
    Connection& connection = database.connection();
    SqliteActionRepository actions;
    SqliteActionChildListRepository child_lists;
};

TEST_F(ActionRepositoryTest, SeveralListsReadInOneStatementInterleavedByPosition) {
    const std::int32_t first = seed.action_list();
    const std::int32_t second = seed.action_list();
    seed.action(first, "a2", 2);
    seed.action(second, "b1", 1);
    seed.action(first, "a0", 0);
    seed.action(second, "b3", 3);

    const auto listed = must(actions.list_by_action_lists(connection, {first, second}));
    std::vector<std::string> order;
    for (const auto& action : listed) order.push_back(action.uuid);
    // Positions alone decide the order, so 0, 1, 2, 3 mixes the two lists, although the rows were
    // inserted as 2, 1, 0, 3.
    EXPECT_EQ(order, (std::vector<std::string>{"a0", "b1", "a2", "b3"}));
    EXPECT_TRUE(listed[0].children.empty());

    // Empty id lists still run, and match nothing.
    StatementLog log(connection);
    EXPECT_TRUE(must(actions.list_by_action_lists(connection, {})).empty());
    EXPECT_TRUE(must(child_lists.list_by_actions(connection, {})).empty());
    EXPECT_EQ(must(actions.delete_many(connection, {})), 0u);
    EXPECT_EQ(must(actions.delete_by_action_lists(connection, {})), 0u);
    EXPECT_EQ(must(child_lists.delete_by_action_and_roles(connection, listed[0].id, {})), 0u);
    // One statement for each of the five calls above.
    EXPECT_EQ(log.count(), 5u);

    EXPECT_EQ(must(actions.delete_by_action_lists(connection, {first})), 2u);
}

TEST_F(ActionRepositoryTest, UpdatesWriteOnlyThePresentValues) {
    const std::int32_t list_id = seed.action_list();
    const auto inserted = must(actions.insert(
        connection, NewAction{"u1", list_id, "delay", "system", 0, std::string("{\"ms\":5}"), true}));
    EXPECT_EQ(inserted.settings, "{\"ms\":5}");

    ActionChanges clear_settings;
    clear_settings.id = inserted.id;
    // This sets the outer optional to an empty inner one, which means "write NULL". Leaving the
    // member untouched, as is done with kind, keeps the stored value.
    clear_settings.settings = std::optional<std::string>();
    clear_settings.position = 4;
    const auto cleared = must(actions.update(connection, clear_settings));
    EXPECT_FALSE(cleared.settings.has_value());
    EXPECT_EQ(cleared.position, 4);
    EXPECT_EQ(cleared.kind, "delay");

    StatementLog log(connection);
    ActionChanges no_values;
    no_values.id = inserted.id;
    const auto nothing = actions.update(connection, no_values);
    // An update with nothing to write is refused before any SQL is sent, hence the count of zero.
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(nothing));
    EXPECT_EQ(log.count(), 0u);

    ActionChanges missing = clear_settings;
    // Updating a row that does not exist is an error, whereas looking up an unknown uuid succeeds
    // with an empty value.
    missing.id = 999;
    const auto not_found = actions.update(connection, missing);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(not_found));
    EXPECT_FALSE(must(actions.find_by_uuid(connection, "nobody")).has_value());

    const auto duplicate =
        actions.insert(connection, NewAction{"u1", list_id, "delay", "system", 1, {}, true});
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(duplicate));
}

// Deleting the parent action removes the row that links it to its nested list, but the list and
// the child in it stay. Code that deletes an action therefore has to delete its nested lists as a
// separate step, and that delete does cascade to the actions inside.
TEST_F(ActionRepositoryTest, DeletingAListCascadesToItsActionsButDeletingAnActionKeepsItsNestedList) {
    const std::int32_t root = seed.action_list();
    const std::int32_t parent = seed.action(root, "parent", 0, "if-else");
    const std::int32_t nested = seed.child_list(parent, "then");
    seed.action(nested, "child", 0);

    EXPECT_EQ(must(actions.delete_many(connection, {parent})), 1u);
    EXPECT_FALSE(must(child_lists.find(connection, parent, "then")).has_value());
    EXPECT_EQ(must(actions.list_by_action_list(connection, nested)).size(), 1u);
    EXPECT_EQ(must(SqliteActionListRepository().delete_many(connection, {nested})), 1u);
    EXPECT_TRUE(must(actions.list_by_action_list(connection, nested)).empty());
}

}  // namespace
}  // namespace quorvane::state
