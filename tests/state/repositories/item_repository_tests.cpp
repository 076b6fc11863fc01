/*
 * Runs the item repository on a temporary database and checks both directions: what a write
 * returns and stores, and what a load assembles. A loaded item gathers its states with their
 * appearance, its triggers and its events, each with a tree of actions whose branches are keyed by
 * role. The tests build such trees row by row, including ones that loop or share a list, and
 * compare structure, order and statement counts. Others cover unreadable snapshot text, absent
 * ids, cascading deletes and repeated appearance writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seed.hpp"
#include "state/repositories/sqlite_event_repository.hpp"
#include "state/repositories/sqlite_item_repository.hpp"

namespace quorvane::state {
namespace {

using testing::fails_with;
using testing::must;
using testing::Seed;
using testing::StatementLog;
using testing::TempDatabase;

// Flattens one level of actions to their uuids in loaded order, which lets a single comparison
// cover both content and sorting.
std::vector<std::string> uuids(const std::vector<domain::Action>& actions) {
    std::vector<std::string> result;
    for (const auto& action : actions) result.push_back(action.uuid);
    return result;
}

// The base is written with a leading :: to reach GoogleTest, since plain testing finds
// quorvane::testing first in this namespace. The members depend on each other from top to bottom:
// database, then seed, then board_id, which inserts rows while the fixture is being built.
class ItemRepositoryTest : public ::testing::Test {
protected:
    TempDatabase database;
    Seed seed{database};
    Connection& connection = database.connection();
    SqliteItemRepository items;
    std::int32_t board_id = seed.board(seed.profile());
};

TEST_F(ItemRepositoryTest, LoadsAWholeItemWithNestedListsInPositionOrderAndAFixedNumberOfStatements) {
    const std::int32_t item_id = seed.item(board_id);

    // Two states: one with title and colour, one with an icon.
    SqliteStateRepository states;
    const auto first = must(states.insert(connection, item_id, "state-a", std::string("A")));
    const auto second = must(states.insert(connection, item_id, "state-b", std::nullopt));
    // The two states get different kinds of appearance, so the checks can tell a missing row from
    // one joined to the wrong state.
    must(SqliteTitleRepository().upsert_title(
        connection, first.id, domain::TitleState{"Hello", domain::TextAlign::Top, "Sans", "#fff", 12}));
    must(SqliteColorRepository().upsert_color(connection, first.id, domain::ColorState{"#000"}));
    must(SqliteIconRepository().upsert_icon(connection, second.id,
                                            domain::IconState{{}, "icons/a.png", 2, {}, 50, {}}));

    // A press trigger: an if-else (then: two actions stored out of order; else: empty) and a
    // random action with one candidate that itself owns an empty list.
    const std::int32_t root = seed.action_list();
    must(SqliteTriggerRepository().insert(connection, item_id, root, domain::TriggerType::Press));
    // The random action is inserted first but placed second; sorting by id would give the reverse
    // of what is expected.
    const std::int32_t random = seed.action(root, "random", 1, "random-action");
    const std::int32_t if_else = seed.action(root, "if-else", 0, "if-else");
    const std::int32_t then_list = seed.child_list(if_else, "then");
    // Sparse positions are fine: 2 comes before 5, and nothing has to sit at 0 or 1.
    seed.action(then_list, "then-second", 5);
    seed.action(then_list, "then-first", 2);
    seed.child_list(if_else, "else");
    const std::int32_t candidates = seed.child_list(random, "actions");
    const std::int32_t candidate = seed.action(candidates, "candidate", 0);
    // The candidate's list is the deepest one and has no actions, so the load makes a last pass
    // that finds nothing.
    seed.child_list(candidate, "then");

    // An event bound to the item, with one source and one action.
    const std::int32_t event_list = seed.action_list();
    // Adds no statements of its own to the count: event lists and trigger lists form the first
    // level together.
    seed.action(event_list, "event-action", 0);
    const auto event = must(SqliteEventRepository().insert(
        connection, NewEvent{event_list, item_id, {}, {}, "On change", true, std::string("{}")}));
    must(SqliteEventSourceRepository().insert(connection, NewEventSource{event.id, "plugin", "changed", {}}));

    // Starts counting here, after the setup has written its rows.
    StatementLog log(connection);
    const auto loaded = must(items.load_with_details(connection, item_id));
    // Item, states, triggers, events, sources; actions and child lists of the first two levels;
    // the third level's actions come back empty, which ends the loop.
    EXPECT_EQ(log.count(), 10u);

    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->states.size(), 2u);
    EXPECT_EQ(loaded->states[0].uuid, "state-a");
    EXPECT_EQ(loaded->states[0].title, "A");
    ASSERT_TRUE(loaded->states[0].title_state.has_value());
    EXPECT_EQ(loaded->states[0].title_state->value, "Hello");
    EXPECT_EQ(loaded->states[0].title_state->align, domain::TextAlign::Top);
    EXPECT_EQ(loaded->states[0].color, domain::ColorState{"#000"});
    EXPECT_FALSE(loaded->states[0].icon.has_value());
    ASSERT_TRUE(loaded->states[1].icon.has_value());
    EXPECT_EQ(loaded->states[1].icon->path, "icons/a.png");
    EXPECT_FALSE(loaded->states[1].title_state.has_value());

    ASSERT_EQ(loaded->triggers.size(), 1u);
    const auto& actions = loaded->triggers[0].actions;
    ASSERT_EQ(uuids(actions), (std::vector<std::string>{"if-else", "random"}));
    const auto& branches = actions[0].children;
    ASSERT_EQ(branches.size(), 2u);
    EXPECT_EQ(uuids(branches.at("then")), (std::vector<std::string>{"then-first", "then-second"}));
    // The role must be present with an empty list; a dropped role would make at() throw.
    EXPECT_TRUE(branches.at("else").empty());
    const auto& pool = actions[1].children.at("actions");
    ASSERT_EQ(uuids(pool), (std::vector<std::string>{"candidate"}));
    EXPECT_TRUE(pool[0].children.at("then").empty());
    // No child list was stored for this action, so there is no role to find, not even an empty
    // one.
    EXPECT_TRUE(branches.at("then")[0].children.empty());

    ASSERT_EQ(loaded->events.size(), 1u);
    EXPECT_EQ(uuids(loaded->events[0].actions), (std::vector<std::string>{"event-action"}));
    ASSERT_EQ(loaded->events[0].sources.size(), 1u);
    EXPECT_EQ(loaded->events[0].sources[0].type, "changed");
}

// With no action lists to follow and no events to find sources for, the load ends after its first
// four statements.
TEST_F(ItemRepositoryTest, LoadingAnItemWithoutTriggersOrEventsSendsNoActionStatements) {
    const std::int32_t item_id = seed.item(board_id);
    StatementLog log(connection);
    const auto loaded = must(items.load_with_details_at_position(connection, ItemPosition{board_id, 0, 0}));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->id, item_id);
    EXPECT_TRUE(loaded->triggers.empty());
    EXPECT_TRUE(loaded->events.empty());
    EXPECT_EQ(log.count(), 4u);  // item, states, triggers, events

    // When the item row is absent nothing else is queried, and the result is an empty optional.
    StatementLog missing(connection);
    EXPECT_FALSE(must(items.load_with_details(connection, item_id + 100)).has_value());
    EXPECT_EQ(missing.count(), 1u);
}

TEST_F(ItemRepositoryTest, ADamagedTreeThatLeadsBackToAnAncestorStopsWithAnError) {
    const std::int32_t item_id = seed.item(board_id);
    const std::int32_t root = seed.action_list();
    must(SqliteTriggerRepository().insert(connection, item_id, root, domain::TriggerType::Press));
    const std::int32_t parent = seed.action(root, "parent", 0, "if-else");
    const std::int32_t nested = seed.child_list(parent, "then");
    // At this point the tree is still sound: root holds parent, whose nested list holds child. The
    // next insert turns it into a loop.
    const std::int32_t child = seed.action(nested, "child", 0, "if-else");
    // The nested action's branch is the root list again.
    must(SqliteActionChildListRepository().insert(connection, child, root, "else"));

    // The load must return at all, and with an error; following the links without a check would
    // never end.
    const auto loaded = items.load_with_details(connection, item_id);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(loaded));
    EXPECT_NE(loaded.error().text().find("damaged"), std::string::npos) << loaded.error().text();

    // A list nested below its own action fails the same way.
    const std::int32_t other_item = seed.item(board_id, 0, 1);
    const std::int32_t own_root = seed.action_list();
    must(SqliteTriggerRepository().insert(connection, other_item, own_root, domain::TriggerType::Press));
    // The shortest loop: the action's own list is also its child list.
    const std::int32_t looping = seed.action(own_root, "looping", 0, "random-action");
    must(SqliteActionChildListRepository().insert(connection, looping, own_root, "actions"));
    EXPECT_FALSE(items.load_with_details(connection, other_item).has_value());
}

// One list serves as the root of the press trigger and as a branch below the release trigger. It
// is no ancestor of itself, so both places must get a full copy of its actions; a check against
// lists seen anywhere would wrongly refuse it.
TEST_F(ItemRepositoryTest, AListReachedFromTwoPlacesIsAssembledInBoth) {
    const std::int32_t item_id = seed.item(board_id);
    const std::int32_t shared = seed.action_list();
    seed.action(shared, "shared-action", 0);
    must(SqliteTriggerRepository().insert(connection, item_id, shared, domain::TriggerType::Press));
    const std::int32_t root = seed.action_list();
    must(SqliteTriggerRepository().insert(connection, item_id, root, domain::TriggerType::Release));
    const std::int32_t parent = seed.action(root, "parent", 0, "if-else");
    must(SqliteActionChildListRepository().insert(connection, parent, shared, "then"));

    const auto loaded = must(items.load_with_details(connection, item_id));
    ASSERT_EQ(loaded->triggers.size(), 2u);
    EXPECT_EQ(uuids(loaded->triggers[0].actions), (std::vector<std::string>{"shared-action"}));
    EXPECT_EQ(uuids(loaded->triggers[1].actions[0].children.at("then")),
              (std::vector<std::string>{"shared-action"}));
}

TEST_F(ItemRepositoryTest, AStateColumnThatIsNotASnapshotReadsAsTheDefaultSnapshot) {
    struct Case {
        const char* column;  // SQL literal
        bool has_snapshot;
    };
    // Ordered so that a case's index is also its item's column. The first is SQL NULL, the second
    // a readable object, and the other three are text that cannot be taken as a snapshot.
    const Case cases[] = {
        {"NULL", false}, {"'{}'", true}, {"'null'", true}, {"'xx'", true}, {"'{\"id\":7} x'", true}};
    std::int32_t col = 0;
    for (const auto& entry : cases) {
        // Written as SQL since the repository would only store a well-formed snapshot. Row 9 is
        // shared, and the rising column keeps the positions distinct.
        database.execute("INSERT INTO item (board_id, \"row\", col, state) VALUES (" +
                         std::to_string(board_id) + ", 9, " + std::to_string(col++) + ", " + entry.column +
                         ")");
    }
    // One unreadable column must not fail the listing, or a single bad row would hide the whole
    // board.
    const auto stored = must(items.list_by_board(connection, board_id));
    ASSERT_EQ(stored.size(), std::size(cases));
    for (const auto& item : stored) {
        // Looks the case up by column, so the check does not depend on the order of the listing.
        const auto& entry = cases[item.col];
        SCOPED_TRACE(entry.column);
        EXPECT_EQ(item.state.has_value(), entry.has_snapshot);
        // NULL stays absent, while unreadable text becomes a default snapshot. The last case
        // contains id 7 ahead of its stray text, and that id must not survive.
        if (item.state) {
            EXPECT_EQ(*item.state, domain::StateSnapshot{});
        }
    }
}

TEST_F(ItemRepositoryTest, WritesReadBackAndMissingRowsGiveTheirNotFoundKinds) {
    domain::StateSnapshot snapshot;
    snapshot.id = 4;
    snapshot.uuid = "state-4";
    const auto inserted = must(items.insert(connection, NewItem{board_id, 1, 2, snapshot}));
    EXPECT_EQ(inserted.state, snapshot);

    // The position is already held by the item above. The clash surfaces as Infrastructure, unlike
    // the absent ids further down, which have kinds of their own.
    const auto occupied = items.insert(connection, NewItem{board_id, 1, 2, {}});
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(occupied));

    // Passing nullopt removes the stored snapshot; a second read confirms it in the table.
    const auto cleared = must(items.update_state(connection, inserted.id, std::nullopt));
    EXPECT_FALSE(cleared.state.has_value());
    EXPECT_FALSE(must(items.find_by_id(connection, inserted.id))->state.has_value());

    // Changes place and restores the snapshot in one call. The id stays, as the lookup by the new
    // position shows.
    const auto moved = must(items.update(connection, ItemUpdate{inserted.id, board_id, 3, 3, snapshot}));
    EXPECT_EQ(moved.row, 3);
    EXPECT_EQ(must(items.find_at_position(connection, ItemPosition{board_id, 3, 3}))->id, inserted.id);

    // Lies 50 above the one stored id, so no item matches it.
    const std::int32_t missing = inserted.id + 50;
    const auto update_missing = items.update(connection, ItemUpdate{missing, board_id, 5, 5, {}});
    ASSERT_FALSE(update_missing.has_value());
    // Guards the dereference of as() on the next line.
    ASSERT_TRUE(update_missing.error().is<domain::DomainError::ItemNotFound>());
    EXPECT_EQ(update_missing.error().as<domain::DomainError::ItemNotFound>()->id, missing);
    const auto state_missing = items.update_state(connection, missing, snapshot);
    ASSERT_FALSE(state_missing.has_value());
    EXPECT_EQ(state_missing.error().as<domain::DomainError::ItemNotFound>()->id, missing);
    EXPECT_FALSE(must(items.find_by_id(connection, missing)).has_value());

    // The item id is valid here and the state id is not, so the failure must be reported for the
    // state.
    const auto state_update = SqliteStateRepository().update(connection, 77, inserted.id, "x", {});
    ASSERT_FALSE(state_update.has_value());
    EXPECT_EQ(state_update.error().as<domain::DomainError::StateNotFound>()->id, 77);
}

TEST_F(ItemRepositoryTest, DeletingAtAPositionCascadesToStatesTriggersAndEvents) {
    const std::int32_t item_id = seed.item(board_id, 0, 1);
    const auto state = must(SqliteStateRepository().insert(connection, item_id, "s", {}));
    must(SqliteColorRepository().upsert_color(connection, state.id, domain::ColorState{"red"}));
    must(SqliteTriggerRepository().insert(connection, item_id, seed.action_list(),
                                          domain::TriggerType::Press));
    must(SqliteEventRepository().insert(connection,
                                        NewEvent{seed.action_list(), item_id, {}, {}, "e", true, {}}));

    // Tried before the real delete: an empty position reports false and leaves the item alone.
    EXPECT_FALSE(must(items.delete_at_position(connection, ItemPosition{board_id, 5, 5})));
    EXPECT_TRUE(must(items.delete_at_position(connection, ItemPosition{board_id, 0, 1})));
    // The rows are looked up by the old item id, which finds them if the cascade missed a table.
    EXPECT_TRUE(must(SqliteStateRepository().list_by_item(connection, item_id)).empty());
    EXPECT_TRUE(must(SqliteTriggerRepository().list_by_item(connection, item_id)).empty());
    EXPECT_TRUE(must(SqliteEventRepository().list_by_item(connection, item_id)).empty());
    // Deleting by an empty list of ids succeeds with a count of 0.
    EXPECT_EQ(must(SqliteStateRepository().delete_many(connection, {})), 0u);
}

TEST_F(ItemRepositoryTest, AppearanceUpsertsReplaceInPlace) {
    const std::int32_t item_id = seed.item(board_id);
    const auto state = must(SqliteStateRepository().insert(connection, item_id, "s", {}));
    const auto other = must(SqliteStateRepository().insert(connection, item_id, "t", {}));

    // A stored alignment that is not a lower-case name reads back as none.
    for (const char* align : {"Top", "left"}) {
        // The enum has no way to hold these values, so the column is set directly. The first pass
        // creates the title row and the second overwrites its alignment. A bad alignment leaves
        // the rest of the title readable.
        database.execute("INSERT INTO title (state_id, align) VALUES (" + std::to_string(state.id) + ", '" +
                         align + "') ON CONFLICT (state_id) DO UPDATE SET align = excluded.align");
        const auto listed = must(SqliteStateRepository().list_by_item(connection, item_id));
        ASSERT_TRUE(listed[0].title_state.has_value());
        EXPECT_FALSE(listed[0].title_state->align.has_value()) << align;
    }

    SqliteIconRepository icons;
    const auto first =
        must(icons.upsert_icon(connection, state.id, domain::IconState{{}, "a.png", 1, {}, {}, {}}));
    // The state already owns an icon, so its row is updated in place and the supplied id 999 is
    // not adopted.
    const auto second =
        must(icons.upsert_icon(connection, state.id, domain::IconState{999, "b.png", 2, {}, {}, {}}));
    EXPECT_EQ(first.id, second.id);
    EXPECT_EQ(second.path, "b.png");
    // Offers the first state's icon id for a state that has none yet. It is refused, so the icon
    // does not move between states.
    const auto taken =
        icons.upsert_icon(connection, other.id, domain::IconState{first.id, "c.png", 1, {}, {}, {}});
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(taken));

    SqliteColorRepository colors;
    must(colors.upsert_color(connection, state.id, domain::ColorState{"red"}));
    // Writing an empty colour over red must erase it; keeping the old value for an unset field
    // would fail here.
    EXPECT_EQ(must(colors.upsert_color(connection, state.id, domain::ColorState{})), domain::ColorState{});
}

}  // namespace
}  // namespace quorvane::state
