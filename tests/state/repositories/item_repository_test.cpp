/*
 * Checks how items are stored and how one item is assembled from its rows: states with title,
 * colour and icon, triggers and events with their action lists, and lists nested below actions.
 * Tests write rows through the seed helper, the repositories or plain SQL, then load the item and
 * compare the tree, the error or the number of statements sent. Cycles, sharing that multiplies
 * actions and chains nested too deep must each end the load with an Infrastructure error. Lists
 * shared without a cycle still load, so the cap counts assembled actions, not stored rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/log/log.hpp"
#include "seed.hpp"
#include "state/repositories/sqlite_event_repository.hpp"
#include "state/repositories/sqlite_item_repository.hpp"

namespace quorvane::state {
namespace {

using quorvane::testing::fails_with;
using quorvane::testing::must;
using quorvane::testing::Seed;
using quorvane::testing::StatementLog;
using quorvane::testing::TempDatabase;

// Keeps the order of the actions, so comparing the result checks their order as well as their
// presence. Child lists are not entered.
std::vector<std::string> uuids(const std::vector<domain::Action>& actions) {
    std::vector<std::string> result;
    for (const auto& action : actions) result.push_back(action.uuid);
    return result;
}

// Initialisation follows declaration order: board_id calls seed, which is built on database, so
// moving a member up can make it use one that does not exist yet. GoogleTest builds a new fixture
// for each test, so no rows carry over.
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
    // Title and colour go to the first state and the icon to the second, so an appearance row
    // attached to the wrong state shows up in the checks below.
    must(SqliteTitleRepository().upsert_title(
        connection, first.id, domain::TitleState{"Hello", domain::TextAlign::Top, "Sans", "#fff", 12}));
    must(SqliteColorRepository().upsert_color(connection, first.id, domain::ColorState{"#000"}));
    must(SqliteIconRepository().upsert_icon(connection, second.id,
                                            domain::IconState{{}, "icons/a.png", 2, {}, 50, {}}));

    // A press trigger: an if-else (then: two actions stored out of order; else: empty) and a
    // random action with one candidate that itself owns an empty list.
    const std::int32_t root = seed.action_list();
    must(SqliteTriggerRepository().insert(connection, item_id, root, domain::TriggerType::Press));
    // Stored before the if-else but at position 1, so the expected order differs from the order of
    // insertion.
    const std::int32_t random = seed.action(root, "random", 1, "random-action");
    const std::int32_t if_else = seed.action(root, "if-else", 0, "if-else");
    const std::int32_t then_list = seed.child_list(if_else, "then");
    // Positions 5 and 2 leave gaps; what counts is which is lower.
    seed.action(then_list, "then-second", 5);
    seed.action(then_list, "then-first", 2);
    seed.child_list(if_else, "else");
    const std::int32_t candidates = seed.child_list(random, "actions");
    const std::int32_t candidate = seed.action(candidates, "candidate", 0);
    // Puts an empty list on the third level: root, candidates, then this one. The load has to ask
    // for its actions before it can know there are none.
    seed.child_list(candidate, "then");

    // An event bound to the item, with one source and one action.
    const std::int32_t event_list = seed.action_list();
    // The event's list is a root just like the trigger's and is read in the same pass; the
    // statement count below leaves no room for a separate one.
    seed.action(event_list, "event-action", 0);
    const auto event = must(SqliteEventRepository().insert(
        connection, NewEvent{event_list, item_id, {}, {}, "On change", true, std::string("{}")}));
    must(SqliteEventSourceRepository().insert(connection, NewEventSource{event.id, "plugin", "changed", {}}));

    // Created after the setup, so the count covers the load alone.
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
    // A child list without actions still has its key; at() would throw if the role were dropped.
    EXPECT_TRUE(branches.at("else").empty());
    const auto& pool = actions[1].children.at("actions");
    ASSERT_EQ(uuids(pool), (std::vector<std::string>{"candidate"}));
    EXPECT_TRUE(pool[0].children.at("then").empty());
    // This action owns no child list, so its map has no roles at all, unlike the candidate above,
    // whose role maps to an empty list.
    EXPECT_TRUE(branches.at("then")[0].children.empty());

    ASSERT_EQ(loaded->events.size(), 1u);
    EXPECT_EQ(uuids(loaded->events[0].actions), (std::vector<std::string>{"event-action"}));
    ASSERT_EQ(loaded->events[0].sources.size(), 1u);
    EXPECT_EQ(loaded->events[0].sources[0].type, "changed");
}

// Without events there is no query for sources either, which is why the count stops at four.
TEST_F(ItemRepositoryTest, LoadingAnItemWithoutTriggersOrEventsSendsNoActionStatements) {
    const std::int32_t item_id = seed.item(board_id);
    StatementLog log(connection);
    // The item was seeded without a position, which puts it at row 0, column 0.
    const auto loaded = must(items.load_with_details_at_position(connection, ItemPosition{board_id, 0, 0}));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->id, item_id);
    EXPECT_TRUE(loaded->triggers.empty());
    EXPECT_TRUE(loaded->events.empty());
    EXPECT_EQ(log.count(), 4u);  // item, states, triggers, events

    // An absent item ends the load after the first statement, with an empty optional and not an
    // error.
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
    // The links so far run root, parent, nested, child; the insert below closes the circle.
    const std::int32_t child = seed.action(nested, "child", 0, "if-else");
    // The nested action's branch is the root list again.
    must(SqliteActionChildListRepository().insert(connection, child, root, "else"));

    // Kept without must() because this load is expected to fail and its error is inspected.
    const auto loaded = items.load_with_details(connection, item_id);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(loaded));
    EXPECT_NE(loaded.error().text().find("damaged"), std::string::npos) << loaded.error().text();

    // A list nested below its own action fails the same way.
    const std::int32_t other_item = seed.item(board_id, 0, 1);
    const std::int32_t own_root = seed.action_list();
    must(SqliteTriggerRepository().insert(connection, other_item, own_root, domain::TriggerType::Press));
    // Here the circle has a single step: root list, action, the same root list.
    const std::int32_t looping = seed.action(own_root, "looping", 0, "random-action");
    must(SqliteActionChildListRepository().insert(connection, looping, own_root, "actions"));
    EXPECT_FALSE(items.load_with_details(connection, other_item).has_value());
}

// Sharing by itself is allowed; a list among its own ancestors is what gets refused. A load that
// rejected each list it had met before would fail here, as the shared list is the root of one
// trigger and a branch under the other.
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

// Counts a list once for each place it was assembled in, so the result measures the tree in memory
// and not the stored rows. Recurses once per nesting level.
std::size_t count_actions(const std::vector<domain::Action>& actions) {
    std::size_t count = actions.size();
    for (const auto& action : actions) {
        for (const auto& [role, children] : action.children) count += count_actions(children);
    }
    return count;
}

// Depth 12 gives 2^13 - 2 = 8190 actions from 24 rows and fits under 10000; depth 13 gives 2^14 -
// 2 = 16382 from 26 rows and does not.
TEST_F(ItemRepositoryTest, ListsSharedAsADiamondAssembleUpToTheCapAndFailPastIt) {
    // List k holds two actions whose child lists are both list k + 1: a tree of 2^(depth+1) - 2
    // actions out of 2 * depth rows. Such sharing is a damaged file; the editor never writes it.
    const auto diamond = [&](std::int32_t item_id, int depth) {
        // The lists are all created before any action, since an action on level k links to list k
        // + 1.
        std::vector<std::int32_t> lists;
        for (int level = 0; level < depth; ++level) lists.push_back(seed.action_list());
        for (int level = 0; level < depth; ++level) {
            for (int position = 0; position < 2; ++position) {
                // The item id in the uuid keeps the cases apart, as they share one database and
                // repeat the same levels and positions.
                const std::int32_t action = seed.action(
                    lists[level],
                    std::to_string(item_id) + "-" + std::to_string(level) + "-" + std::to_string(position),
                    position);
                // The last level gets no child lists, which ends the tree.
                if (level + 1 < depth)
                    must(SqliteActionChildListRepository().insert(connection, action, lists[level + 1],
                                                                  "then"));
            }
        }
        return lists.front();
    };
    struct Case {
        int depth;
        std::vector<domain::TriggerType> triggers;  // each on the same diamond
        std::optional<std::size_t> assembled;       // none: the load fails
    };
    // The last case doubles a tree that passes on its own: 2 * 8190 = 16380 actions.
    const Case cases[] = {
        {12, {domain::TriggerType::Press}, 8190},
        {13, {domain::TriggerType::Press}, std::nullopt},
        // The cap is for the whole load, not for each tree.
        {12, {domain::TriggerType::Press, domain::TriggerType::Release}, std::nullopt},
    };
    std::int32_t col = 0;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.depth);
        // A new column for each case, because a board position holds one item.
        const std::int32_t item_id = seed.item(board_id, 0, col++);
        const std::int32_t root = diamond(item_id, entry.depth);
        for (const auto type : entry.triggers)
            must(SqliteTriggerRepository().insert(connection, item_id, root, type));

        const auto loaded = items.load_with_details(connection, item_id);
        // Branches on the expectation, not on the outcome, so a load that succeeds or fails
        // against it stops at an assertion.
        if (entry.assembled) {
            ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
            EXPECT_EQ(count_actions((*loaded)->triggers.at(0).actions), *entry.assembled);
            continue;
        }
        ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(loaded));
        // Comparing the whole text ties the failure to the cap and to this item; the error type
        // alone is shared with cycles and nesting.
        EXPECT_EQ(loaded.error().text(), "Infrastructure error: the action trees of item " +
                                             std::to_string(item_id) +
                                             " come to more than 10000 actions; the stored action "
                                             "tree is damaged");
    }
}

// The limit counts lists along one path: 100 load and 101 do not. The longest chain holds exactly
// 10000 actions, which is not more than the cap on actions, so the nesting limit is what has to
// refuse it.
TEST_F(ItemRepositoryTest, ListsNestedPastTheDepthLimitFailInsteadOfExhaustingTheStack) {
    // A chain of lists, each holding one action whose child list is the next; ids from `first`.
    const auto chain = [&](std::int32_t first, int depth) {
        // The recursive query yields i from 0 to depth - 1, so three inserts build a chain of any
        // length. With first 1000000 and depth 3, lists and actions both take ids 1000000 to
        // 1000002.
        const std::string numbers =
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(depth - 1) + ") ";
        const std::string id = std::to_string(first) + " + i";
        database.execute(numbers + "INSERT INTO action_list (id) SELECT " + id + " FROM n");
        database.execute(numbers +
                         "INSERT INTO action (id, uuid, action_list_id, type, \"group\", position) SELECT " +
                         id + ", 'chain-' || (" + id + "), " + id + ", 'log', 'system', 0 FROM n");
        // Links action i to list i + 1 and stops one short. In a chain of three from 1000000,
        // action 1000000 owns list 1000001, action 1000001 owns list 1000002, and the last action
        // owns none.
        database.execute(numbers + "INSERT INTO action_child_list (action_id, action_list_id, role) SELECT " +
                         id + ", " + id + " + 1, 'then' FROM n WHERE i < " + std::to_string(depth - 1));
        return first;
    };
    const std::string too_deep = " nest lists more than 100 deep; the stored action tree is damaged";
    struct Case {
        int depth;
        bool shortcut;  // the chain's last action also links to a shallow list of a second trigger
        bool loads;
    };
    const Case cases[] = {
        {100, false, true},
        {101, false, false},
        {10'000, false, false},
        // The shared list is first loaded at the second level, yet below the chain it is the 101st.
        {100, true, false},
    };
    std::int32_t col = 0;
    std::int32_t first = 1'000'000;
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::to_string(entry.depth) + (entry.shortcut ? " with a shortcut" : ""));
        const std::int32_t item_id = seed.item(board_id, 1, col++);
        // Puts all of a case's inserts into one transaction; SQLite would otherwise commit after
        // each statement.
        database.execute("BEGIN");
        const std::int32_t root = chain(first, entry.depth);
        must(SqliteTriggerRepository().insert(connection, item_id, root, domain::TriggerType::Press));
        // The chain's last action, id first + depth - 1, gains a branch to a list that sits second
        // under the other trigger. Depth therefore has to be measured along each path, not taken
        // from the level at which a list was first loaded.
        if (entry.shortcut) {
            const std::int32_t other_root = seed.action_list();
            must(SqliteTriggerRepository().insert(connection, item_id, other_root,
                                                  domain::TriggerType::Release));
            const std::int32_t parent = seed.action(other_root, "shortcut-" + std::to_string(item_id), 0);
            const std::int32_t shared = seed.child_list(parent, "then");
            seed.action(shared, "shared-" + std::to_string(item_id), 0);
            must(SqliteActionChildListRepository().insert(connection, first + entry.depth - 1, shared,
                                                          "else"));
        }
        database.execute("COMMIT");
        // Moves past the chain's ids: one of 100 lists from 1000000 ends at 1000099, and the next
        // starts at 1000101.
        first += entry.depth + 1;

        const auto loaded = items.load_with_details(connection, item_id);
        if (entry.loads) {
            ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
            // Each list holds one action, so a count equal to the depth shows that nothing was cut
            // off.
            EXPECT_EQ(count_actions((*loaded)->triggers.at(0).actions),
                      static_cast<std::size_t>(entry.depth));
            continue;
        }
        ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(loaded));
        EXPECT_EQ(loaded.error().text(),
                  "Infrastructure error: the action trees of item " + std::to_string(item_id) + too_deep);
    }
}

TEST_F(ItemRepositoryTest, AStateColumnThatIsNotASnapshotReadsAsTheDefaultSnapshot) {
    struct Case {
        const char* column;  // SQL literal
        bool has_snapshot;
    };
    // An item's column number doubles as the index into this table, so a stored item finds its
    // case whatever the listing order.
    const Case cases[] = {
        {"NULL", false}, {"'{}'", true}, {"'null'", true}, {"'xx'", true}, {"'{\"id\":7} x'", true}};
    std::int32_t col = 0;
    for (const auto& entry : cases) {
        // Plain SQL, because the repository's insert takes a StateSnapshot and cannot write broken
        // text.
        database.execute("INSERT INTO item (board_id, \"row\", col, state) VALUES (" +
                         std::to_string(board_id) + ", 9, " + std::to_string(col++) + ", " + entry.column +
                         ")");
    }
    // Must exist before the listing, since the warnings arise while the column is read.
    log::CaptureSink capture;
    const auto stored = must(items.list_by_board(connection, board_id));
    ASSERT_EQ(stored.size(), std::size(cases));
    // One warning for each of the three texts that do not read, each naming its own item.
    std::vector<std::string> warned_items;
    for (const auto& event : capture.events()) {
        // Skips whatever else was logged, so that the comparison below sees snapshot warnings
        // alone.
        if (event.level != log::Level::Warn || event.target != "domain::state_snapshot") continue;
        ASSERT_NE(event.field("item_id"), nullptr);
        warned_items.push_back(*event.field("item_id"));
    }
    std::vector<std::string> damaged_items;
    for (const auto& item : stored) {
        // Columns 2, 3 and 4 hold 'null', 'xx' and an object followed by stray text. NULL and '{}'
        // sit in columns 0 and 1 and must not warn.
        if (item.col >= 2) damaged_items.push_back(std::to_string(item.id));
    }
    // Both sides are sorted because the order of the warnings is not under test.
    std::sort(warned_items.begin(), warned_items.end());
    std::sort(damaged_items.begin(), damaged_items.end());
    EXPECT_EQ(warned_items, damaged_items);
    for (const auto& item : stored) {
        const auto& entry = cases[item.col];
        SCOPED_TRACE(entry.column);
        EXPECT_EQ(item.state.has_value(), entry.has_snapshot);
        // The object with stray text carries id 7, which must not reach the result: the text is
        // rejected as a whole, not read as far as it goes.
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

    // Row 1, column 2 is taken by the item above, so the insert fails; this is an Infrastructure
    // error, not one of the not-found kinds.
    const auto occupied = items.insert(connection, NewItem{board_id, 1, 2, {}});
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(occupied));

    // An absent snapshot clears the column. The lookup after it shows that the row changed, not
    // just the returned value.
    const auto cleared = must(items.update_state(connection, inserted.id, std::nullopt));
    EXPECT_FALSE(cleared.state.has_value());
    EXPECT_FALSE(must(items.find_by_id(connection, inserted.id))->state.has_value());

    // Update writes position and snapshot together but keeps the id, so the item turns up at row
    // 3, column 3 under the same id.
    const auto moved = must(items.update(connection, ItemUpdate{inserted.id, board_id, 3, 3, snapshot}));
    EXPECT_EQ(moved.row, 3);
    EXPECT_EQ(must(items.find_at_position(connection, ItemPosition{board_id, 3, 3}))->id, inserted.id);

    // One item is stored in this test, so this id has no row.
    const std::int32_t missing = inserted.id + 50;
    const auto update_missing = items.update(connection, ItemUpdate{missing, board_id, 5, 5, {}});
    ASSERT_FALSE(update_missing.has_value());
    // Asserted first because as() gives a pointer that the next line dereferences.
    ASSERT_TRUE(update_missing.error().is<domain::DomainError::ItemNotFound>());
    EXPECT_EQ(update_missing.error().as<domain::DomainError::ItemNotFound>()->id, missing);
    const auto state_missing = items.update_state(connection, missing, snapshot);
    ASSERT_FALSE(state_missing.has_value());
    EXPECT_EQ(state_missing.error().as<domain::DomainError::ItemNotFound>()->id, missing);
    EXPECT_FALSE(must(items.find_by_id(connection, missing)).has_value());

    // The item exists but no state does, so the error has to name state 77.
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

    // An empty position gives a plain false, not an error.
    EXPECT_FALSE(must(items.delete_at_position(connection, ItemPosition{board_id, 5, 5})));
    EXPECT_TRUE(must(items.delete_at_position(connection, ItemPosition{board_id, 0, 1})));
    // These lookups still use the deleted item's id, so rows left behind would show up here.
    EXPECT_TRUE(must(SqliteStateRepository().list_by_item(connection, item_id)).empty());
    EXPECT_TRUE(must(SqliteTriggerRepository().list_by_item(connection, item_id)).empty());
    EXPECT_TRUE(must(SqliteEventRepository().list_by_item(connection, item_id)).empty());
    // An empty id list is accepted and reports 0 deleted rows.
    EXPECT_EQ(must(SqliteStateRepository().delete_many(connection, {})), 0u);
}

TEST_F(ItemRepositoryTest, AppearanceUpsertsReplaceInPlace) {
    const std::int32_t item_id = seed.item(board_id);
    const auto state = must(SqliteStateRepository().insert(connection, item_id, "s", {}));
    const auto other = must(SqliteStateRepository().insert(connection, item_id, "t", {}));

    // A stored alignment that is not a lower-case name reads back as none.
    for (const char* align : {"Top", "left"}) {
        // TextAlign cannot express these texts, so they go in as SQL. The second pass meets the
        // row of the first, hence the conflict clause. Just the alignment is lost; the title row
        // still loads.
        database.execute("INSERT INTO title (state_id, align) VALUES (" + std::to_string(state.id) + ", '" +
                         align + "') ON CONFLICT (state_id) DO UPDATE SET align = excluded.align");
        const auto listed = must(SqliteStateRepository().list_by_item(connection, item_id));
        ASSERT_TRUE(listed[0].title_state.has_value());
        EXPECT_FALSE(listed[0].title_state->align.has_value()) << align;
    }

    SqliteIconRepository icons;
    const auto first =
        must(icons.upsert_icon(connection, state.id, domain::IconState{{}, "a.png", 1, {}, {}, {}}));
    // The id 999 has no effect because the state already has an icon: that row keeps its id and
    // takes the new path.
    const auto second =
        must(icons.upsert_icon(connection, state.id, domain::IconState{999, "b.png", 2, {}, {}, {}}));
    EXPECT_EQ(first.id, second.id);
    EXPECT_EQ(second.path, "b.png");
    // The id belongs to the first state's icon, and another state cannot take it over.
    const auto taken =
        icons.upsert_icon(connection, other.id, domain::IconState{first.id, "c.png", 1, {}, {}, {}});
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(taken));

    SqliteColorRepository colors;
    must(colors.upsert_color(connection, state.id, domain::ColorState{"red"}));
    // An empty colour replaces red instead of leaving it in place.
    EXPECT_EQ(must(colors.upsert_color(connection, state.id, domain::ColorState{})), domain::ColorState{});
}

}  // namespace
}  // namespace quorvane::state
