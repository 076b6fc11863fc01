// The statements run against the real schema and do what they say.

#include <algorithm>

#include <gtest/gtest.h>

#include "state/sql/inserts.hpp"
#include "state/sql/run.hpp"
#include "state/sql/statements.hpp"
#include "tests/state/sql/sql_test_support.hpp"

namespace quorvane::state::sql {
namespace {

// Each test starts on its own database file, so ids count up from 1 and can be written as
// literals. The helpers below turn a failed statement into a recorded test failure with the
// error's text.
class StatementRun : public testing::SchemaDatabase {
protected:
    // Unwraps a result. A failure is recorded without ending the test, and a default T goes on in
    // its place, so checks further down may fail as well; T has to be default constructible.
    // ASSERT_TRUE would not compile here, as it returns nothing from a function that returns a
    // value.
    template <typename T>
    T must(Result<T, QueryError> result) {
        EXPECT_TRUE(result) << result.error().text();
        return result ? std::move(*result) : T{};
    }

    // The number of rows the statement itself changed; 0 means that nothing matched and is no
    // error.
    std::int64_t run(const Query& query) { return must(execute_query(db(), query)); }

    // Takes the row type from the decoder. One row that fails to decode fails the whole list,
    // which then comes back empty.
    template <typename Decode>
    auto all(const Query& query, Decode decode) {
        return must(fetch_all(db(), query, decode));
    }

    // A profile with one board, ids 1 and 1.
    void seed_board() {
        // Id 1 is only given out while the tables are empty, so this goes before other profiles
        // and boards. A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_EQ(must(insert_returning_profile(db(), "Home")).id, 1);
        ASSERT_EQ(must(insert_returning_board(db(), {.profile_id = 1, .uuid = "b-1"})).id, 1);
    }

    std::int32_t new_list() { return must(insert_returning_action_list(db())); }
};

TEST_F(StatementRun, ItemsInsertFindMoveAndDeleteWithCascades) {
    seed_board();
    ItemRow item = must(insert_returning_item(db(), {.board_id = 1, .row = 2, .col = 3, .state = "{}"}));
    EXPECT_EQ(item, (ItemRow{.id = 1, .board_id = 1, .row = 2, .col = 3, .state = "{}"}));

    // The cell at row 2, column 3 of board 1 is taken, which breaks the unique rule; below, board
    // 9 does not exist, which breaks the foreign key. The two failures have to stay
    // distinguishable.
    auto occupied = insert_returning_item(db(), {.board_id = 1, .row = 2, .col = 3});
    ASSERT_FALSE(occupied);
    EXPECT_TRUE(occupied.error().is_unique_violation());
    auto no_board = insert_returning_item(db(), {.board_id = 9, .row = 0, .col = 0});
    ASSERT_FALSE(no_board);
    EXPECT_TRUE(no_board.error().is_foreign_key_violation());

    EXPECT_EQ(must(fetch_first(db(), items::find_at_position(1, 2, 3), decode_item_row)), item);
    // Row and column swapped: finding nothing here shows that the binds go to the right columns.
    EXPECT_TRUE(fetch_first(db(), items::find_at_position(1, 3, 2), decode_item_row).error().is_not_found());

    ItemRow cleared = must(fetch_first(db(), items::update_state(1, std::nullopt), decode_item_row));
    EXPECT_EQ(cleared.state, std::nullopt);
    ItemRow moved =
        must(fetch_first(db(), items::update(1, {.board_id = 1, .row = 0, .col = 4}), decode_item_row));
    // The id stays 1 after the move to row 0, column 4, which is where the delete below has to
    // look for the item.
    EXPECT_EQ(moved, (ItemRow{.id = 1, .board_id = 1, .row = 0, .col = 4}));
    EXPECT_TRUE(fetch_first(db(), items::update_state(99, "{}"), decode_item_row).error().is_not_found());

    StateRow state = must(insert_returning_state(db(), 1, "s-1", std::nullopt));
    must(insert_returning_trigger(db(), 1, new_list(), "press"));
    EXPECT_EQ(all(items::list_by_board(1), decode_item_row).size(), 1u);

    EXPECT_EQ(run(items::delete_at_position(1, 0, 4)), 1);  // cascades are not counted
    EXPECT_EQ(run(items::delete_at_position(1, 0, 4)), 0);
    EXPECT_TRUE(all(states::list_by_item(1), decode_state_with_appearance_row).empty());
    EXPECT_TRUE(all(triggers::list_by_item(1), decode_trigger_row).empty());
    EXPECT_EQ(state.id, 1);
}

TEST_F(StatementRun, AppearanceUpsertsInsertThenUpdateInPlace) {
    seed_board();
    must(insert_returning_item(db(), {.board_id = 1, .row = 0, .col = 0}));
    must(insert_returning_state(db(), 1, "s-1", "On"));

    // A state with no appearance rows reads as one row with every group absent.
    auto bare = all(states::list_by_item(1), decode_state_with_appearance_row);
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0],
              (StateWithAppearanceRow{.state = {.id = 1, .uuid = "s-1", .item_id = 1, .title = "On"}}));

    EXPECT_EQ(must(insert_returning_title(db(), {.state_id = 1, .font = "Mono", .size = 12})),
              (TitleRow{.state_id = 1, .font = "Mono", .size = 12}));
    // Again without a font: the update list clears it, and there is still one title row.
    EXPECT_EQ(must(insert_returning_title(db(), {.state_id = 1, .title = "Go"})),
              (TitleRow{.state_id = 1, .title = "Go"}));

    // Neither icon names a position, so both land on position 0 of state 1 and the second insert
    // turns into an update. The id 50 it brings is dropped, because the update list of the upsert
    // leaves id out.
    IconRow first = must(insert_returning_icon(db(), {.state_id = 1, .path = "/files/a.png", .version = 1}));
    IconRow second = must(insert_returning_icon(
        db(), {.id = 50, .state_id = 1, .path = "/files/b.png", .version = 2, .scale = 3}));
    EXPECT_EQ(second.id, first.id);  // the conflict keeps the stored id
    EXPECT_EQ(second.path, "/files/b.png");
    EXPECT_EQ(second.scale, 3);

    EXPECT_EQ(must(insert_returning_color(db(), {.state_id = 1, .color = "red"})).color, "red");
    // An upsert without a color clears the stored red rather than keeping it.
    EXPECT_EQ(must(insert_returning_color(db(), {.state_id = 1})).color, std::nullopt);

    auto rows = all(states::list_by_item(1), decode_state_with_appearance_row);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, (TitleRow{.state_id = 1, .title = "Go"}));
    EXPECT_EQ(rows[0].icon, second);
    EXPECT_EQ(rows[0].color, (ColorRow{.state_id = 1}));  // present, with its value absent

    // Icons at other positions give one row per icon.
    exec("INSERT INTO icon (state_id, position, path, version) VALUES (1, 1, 'x', 1), (1, 2, 'y', 1);");
    // One title, three icons and one color: 1 x 3 x 1 = 3 rows for the same state.
    EXPECT_EQ(all(states::list_by_item(1), decode_state_with_appearance_row).size(), 3u);
    // An empty id list becomes the condition 1=0 and matches nothing, instead of dropping the
    // filter and deleting every state.
    EXPECT_EQ(run(states::delete_many({})), 0);
    // A repeated id matches its row once, so the count is 1 and not 2.
    EXPECT_EQ(run(states::delete_many({1, 1})), 1);
}

TEST_F(StatementRun, BoardsJoinTheirPagesAndFindTheHighestPosition) {
    seed_board();
    // max over no rows still gives one row, holding NULL. The fetch therefore succeeds with an
    // absent value and is not a not-found error.
    EXPECT_EQ(must(fetch_first(db(), boards::max_page_position(1), decode_max_position_row)), std::nullopt);
    must(insert_returning_board(db(), {.profile_id = 1, .uuid = "b-2", .name = "Two"}));
    EXPECT_EQ(must(insert_returning_page(db(), 2, 0)), (StoredPage{2, 0}));
    // Position 3 leaves a gap after 0, so the maximum, 3, differs from the number of pages, 2.
    must(insert_returning_page(db(), 2, 3));

    auto boards = all(boards::list_by_profile(1), decode_board_with_page_row);
    ASSERT_EQ(boards.size(), 3u);  // board 1 without a page, board 2 once per page
    EXPECT_EQ(boards[0], (StoredBoard{.id = 1, .profile_id = 1, .uuid = "b-1"}));
    EXPECT_EQ(boards[1].id, 2);
    // The rows are ordered by board id alone, so the order of the two pages is left open and only
    // their presence is checked.
    EXPECT_TRUE(boards[1].page && boards[2].page);
    EXPECT_EQ(must(fetch_first(db(), boards::max_page_position(1), decode_max_position_row)), 3);

    must(insert_returning_profile(db(), "Other"));
    EXPECT_TRUE(
        fetch_first(db(), boards::find_by_uuid(2, "b-1"), decode_board_with_page_row).error().is_not_found());
    EXPECT_EQ(must(fetch_first(db(), boards::find_by_uuid(1, "b-1"), decode_board_with_page_row)).id, 1);

    EXPECT_EQ(run(boards::rename(99, "None")), 0);  // no row, no error
    EXPECT_EQ(run(boards::rename(1, "One")), 1);
    EXPECT_EQ(must(fetch_first(db(), boards::find_by_id(1), decode_board_with_page_row)).name, "One");
}

TEST_F(StatementRun, ProfilesReadTheirLayoutAndStyleGroups) {
    seed_board();
    must(insert_returning_profile(db(), "Styled"));
    // The second upsert for profile 2 gives no spacing, and the 4 from the first is cleared; the
    // layout of profile 1 loses its 3 rows the same way. Both the insert and the update count as 1
    // changed row.
    EXPECT_EQ(run(profiles::upsert_style({.profile_id = 2, .spacing = 4})), 1);
    EXPECT_EQ(run(profiles::upsert_style({.profile_id = 2, .item_border_color = "#000"})), 1);
    EXPECT_EQ(run(profiles::upsert_layout({.profile_id = 1, .rows = 3})), 1);
    EXPECT_EQ(run(profiles::upsert_layout({.profile_id = 1, .cols = 5})), 1);
    auto missing = execute_query(db(), profiles::upsert_layout({.profile_id = 9}));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_foreign_key_violation());

    StoredProfile home = must(fetch_first(db(), profiles::find_with_layout_and_style(1), decode_joined_row));
    EXPECT_EQ(home.layout, (StoredLayout{.profile_id = 1, .cols = 5}));
    EXPECT_EQ(home.style, std::nullopt);
    StoredProfile styled =
        must(fetch_first(db(), profiles::find_with_layout_and_style(2), decode_joined_row));
    EXPECT_EQ(styled.layout, std::nullopt);
    EXPECT_EQ(styled.style, (StoredStyle{.profile_id = 2, .item_border_color = "#000"}));
    // A profile has at most one layout and one style, so the joins add no rows: 2 profiles, 2
    // rows.
    EXPECT_EQ(all(profiles::list_with_layout_and_style(), decode_joined_row).size(), 2u);
    EXPECT_EQ(all(profiles::list_ids(), decode_action_list_id_row).size(), 2u);

    EXPECT_EQ(must(fetch_first(db(), profiles::rename(2, "Renamed"), decode_profile_row)).name, "Renamed");
    EXPECT_TRUE(fetch_first(db(), profiles::rename(9, "x"), decode_profile_row).error().is_not_found());

    // A client pins its profile and board: their deletes are refused and keep the rows.
    must(insert_returning_client(db(), {.uuid = "c-1", .name = "Phone", .profile_id = 1, .board_id = 1}));
    auto refused = execute_query(db(), profiles::delete_(1));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_foreign_key_violation());
    EXPECT_FALSE(execute_query(db(), boards::delete_(1)));
    EXPECT_EQ(run(profiles::delete_(2)), 1);
}

TEST_F(StatementRun, EventsByItemGroupQueueAndSource) {
    seed_board();
    must(insert_returning_item(db(), {.board_id = 1, .row = 0, .col = 0}));
    EventGroup group = must(insert_returning_event_group(db(), "G", true));
    StoredQueue queue = must(insert_returning_queue(db(), "Main"));
    // Queue names are unique without regard to case.
    EXPECT_TRUE(insert_returning_queue(db(), "MAIN").error().is_unique_violation());

    // The three events differ in what they hang on: bound has an item, global a queue and no item,
    // loose neither. Bound and global share a group, which the listings below need.
    EventRow bound = must(insert_returning_event(
        db(), {.action_list_id = new_list(), .item_id = 1, .event_group_id = group.id, .name = "bound"}));
    EventRow global = must(insert_returning_event(
        db(),
        {.action_list_id = new_list(), .event_group_id = group.id, .queue_id = queue.id, .name = "global"}));
    EventRow loose = must(insert_returning_event(
        db(), {.action_list_id = new_list(), .name = "loose", .enabled = false, .settings = "{}"}));
    EXPECT_EQ(loose,
              (EventRow{.id = 3, .action_list_id = 3, .name = "loose", .enabled = false, .settings = "{}"}));
    // An event may have an item or a queue, not both; a check in the schema refuses the row.
    auto both =
        insert_returning_event(db(), {.action_list_id = new_list(), .item_id = 1, .queue_id = queue.id});
    ASSERT_FALSE(both);
    EXPECT_TRUE(both.error().is_check_violation());

    auto ids = [](const std::vector<EventRow>& rows) {
        std::vector<std::int32_t> out;
        for (const EventRow& row : rows) out.push_back(row.id);
        return out;
    };
    EXPECT_EQ(ids(all(events::list_global(), decode_event_row)),
              (std::vector<std::int32_t>{global.id, loose.id}));
    // Bound is in the group too, but the listing by group takes only events without an item.
    EXPECT_EQ(ids(all(events::list_by_group(group.id), decode_event_row)),
              std::vector<std::int32_t>{global.id});
    EXPECT_EQ(ids(all(events::list_by_item(1), decode_event_row)), std::vector<std::int32_t>{bound.id});
    // Only global has a queue. Loose does not show up under an absent queue id.
    EXPECT_EQ(all(events::count_by_queue(), decode_queue_event_count_row),
              (std::vector<QueueEventCount>{{queue.id, 1}}));
    EXPECT_FALSE(execute_query(db(), queues::delete_(queue.id)));  // a global event uses it

    // Global still has its queue, so giving it item 1 would break the same check. The row keeps
    // its values, and the next step can take the queue away.
    EXPECT_FALSE(fetch_first(db(), events::set_item(global.id, 1), decode_event_row));  // item and queue
    EXPECT_EQ(must(fetch_first(db(), events::set_queue(global.id, std::nullopt), decode_event_row)).queue_id,
              std::nullopt);
    EXPECT_TRUE(all(events::count_by_queue(), decode_queue_event_count_row).empty());

    // The same source twice on one event is accepted, so the lookup returns its id twice, and the
    // IN list then collapses the two into one event.
    must(insert_returning_event_source(db(), {.event_id = global.id, .group = "obs", .type = "scene"}));
    must(insert_returning_event_source(db(), {.event_id = global.id, .group = "obs", .type = "scene"}));
    must(insert_returning_event_source(db(), {.event_id = loose.id, .group = "obs", .type = "other"}));
    auto source_events = all(event_sources::event_ids_by_source("obs", "scene"), decode_action_list_id_row);
    EXPECT_EQ(source_events, (std::vector<std::int32_t>{global.id, global.id}));
    EXPECT_EQ(ids(all(events::list_by_ids(source_events), decode_event_row)),
              std::vector<std::int32_t>{global.id});
    EXPECT_TRUE(all(events::list_by_ids({}), decode_event_row).empty());
    EXPECT_EQ(all(event_sources::list_by_events({global.id, loose.id}), decode_event_source_row).size(), 3u);

    // The group's events outlive it: their reference is set to NULL.
    EXPECT_EQ(run(event_groups::delete_(group.id)), 1);
    EXPECT_EQ(must(fetch_first(db(), events::find_by_id(global.id), decode_event_row)).event_group_id,
              std::nullopt);
}

TEST_F(StatementRun, ActionsUpdateSparselyAndChildListsDeleteByRole) {
    const std::int32_t list = new_list();
    ActionRow action = must(insert_returning_action(db(), {.uuid = "a-1",
                                                           .action_list_id = list,
                                                           .kind = "delay",
                                                           .group = "core",
                                                           .position = 2,
                                                           .settings = "{\"ms\":5}"}));
    EXPECT_TRUE(action.enabled);
    must(insert_returning_action(db(),
                                 {.uuid = "a-2", .action_list_id = list, .kind = "delay", .group = "core"}));

    // settings holds an empty optional inside a set one, which asks for NULL; position is not set
    // at all and keeps its 2. The inner must unwraps the query, since an update can be refused
    // before it runs.
    ActionRow changed = must(fetch_first(
        db(),
        must(actions::update({.id = action.id, .settings = std::optional<std::string>(), .enabled = false})),
        decode_action_row));
    EXPECT_EQ(changed.settings, std::nullopt);
    EXPECT_FALSE(changed.enabled);
    EXPECT_EQ(changed.position, 2);  // absent entries leave their columns
    auto by_position = all(actions::list_by_action_lists({list}), decode_action_row);
    ASSERT_EQ(by_position.size(), 2u);
    EXPECT_EQ(by_position[0].uuid, "a-2");
    EXPECT_TRUE(all(actions::list_by_action_lists({}), decode_action_row).empty());
    EXPECT_EQ(must(fetch_first(db(), actions::find_by_uuid("a-1"), decode_action_row)).id, action.id);

    const std::int32_t then_list = new_list();
    ActionChildList link = must(insert_returning_action_child_list(db(), action.id, then_list, "then"));
    EXPECT_EQ(
        must(fetch_first(db(), action_child_lists::find(action.id, "then"), decode_action_child_list_row)),
        link);
    EXPECT_EQ(run(action_child_lists::delete_by_action_and_roles(action.id, {})), 0);
    // There is no else list, which is not an error; only then is deleted and counted.
    EXPECT_EQ(run(action_child_lists::delete_by_action_and_roles(action.id, {"else", "then"})), 1);

    EXPECT_EQ(run(action_lists::delete_many({list})), 1);  // its actions go by cascade
    EXPECT_TRUE(all(actions::list_by_action_list(list), decode_action_row).empty());
}

TEST_F(StatementRun, ListsOrderAsTheirCollationsSay) {
    // Alpha and alpha may both exist as group names. Ids run 1 to 4 in this order, so ignoring
    // case gives Alpha (2), alpha (3), beta (1), Beta (4).
    for (const char* name : {"beta", "Alpha", "alpha", "Beta"})
        must(insert_returning_event_group(db(), name, true));
    for (const char* name : {"beta", "Alpha", "cat", "Dog"}) {
        must(insert_returning_variable(
            db(), {.uuid = std::string("v-") + name, .name = name, .type = "string", .value = "\"\""}));
    }
    for (const char* name : {"beta", "Alpha", "gamma"}) must(insert_returning_queue(db(), name));

    std::vector<std::string> groups, queue_names, variable_names;
    for (const auto& row : all(event_groups::list(), decode_event_group_row)) groups.push_back(row.name);
    for (const auto& row : all(queues::list(), decode_queue_row)) queue_names.push_back(row.name);
    for (const auto& row : all(variables::list(), decode_variable_row)) variable_names.push_back(row.name);
    EXPECT_EQ(groups, (std::vector<std::string>{"Alpha", "alpha", "beta", "Beta"}));  // equal names by id
    EXPECT_EQ(queue_names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    // Byte order puts capitals first: D is 68 and b is 98, so Dog comes before beta.
    EXPECT_EQ(variable_names, (std::vector<std::string>{"Alpha", "Dog", "beta", "cat"}));

    // Sorting tells case apart but uniqueness does not: ALPHA clashes with the stored Alpha
    // although its uuid is new.
    auto clash =
        insert_returning_variable(db(), {.uuid = "v-x", .name = "ALPHA", .type = "string", .value = "1"});
    ASSERT_FALSE(clash);
    EXPECT_TRUE(clash.error().is_unique_violation());
}

TEST_F(StatementRun, PluginUpsertKeepsTheRowAndClientUpdateWritesOnlyWhatIsGiven) {
    EXPECT_EQ(run(plugins::upsert("obs", "{}")), 1);
    EXPECT_EQ(run(plugins::upsert("obs", std::nullopt)), 1);
    auto rows = all(plugins::list(), decode_plugin_row);
    EXPECT_EQ(rows, (std::vector<StoredPluginSettings>{{1, "obs", std::nullopt}}));
    EXPECT_EQ(run(plugins::update_settings(7, "{}")), 0);

    seed_board();
    StoredClient client =
        must(insert_returning_client(db(), {.uuid = "c-1", .name = "Phone", .profile_id = 1, .board_id = 1}));
    StoredClient renamed = must(
        fetch_first(db(), must(clients::update({.id = client.id, .name = "Tablet"})), decode_client_row));
    EXPECT_EQ(renamed, (StoredClient{client.id, "c-1", "Tablet", 1, 1}));
    EXPECT_TRUE(fetch_first(db(), must(clients::update({.id = 99, .name = "x"})), decode_client_row)
                    .error()
                    .is_not_found());
}

TEST_F(StatementRun, OnlyFixedShapesAreKeptPrepared) {
    // Statements may be cached already from opening the database, so growth is compared and not
    // the total.
    const std::size_t before = db().cached_statement_count();
    run(queues::delete_(1));
    run(queues::delete_(2));  // same text: one cache entry
    run(events::delete_many({1, 2}));
    run(plugins::upsert("obs", "{}"));
    run(boards::rename(1, "x"));
    // The queue delete alone is marked Cached; the three statements after it are EveryRun and
    // leave no entry behind.
    EXPECT_EQ(db().cached_statement_count(), before + 1);
}

TEST_F(StatementRun, MigrationBookkeepingReadsNewestFirst) {
    auto versions = all(migrations::applied_versions(), decode_version_row);
    // Versions sort as text: at the first difference 7 beats 1, so the shorter string comes first
    // although its number is smaller.
    EXPECT_EQ(versions, (std::vector<std::string>{"202607220000", "202601021522210000"}));
    EXPECT_EQ(run(migrations::insert_version("209901010000")), 1);
    EXPECT_EQ(all(migrations::applied_versions(), decode_version_row).front(), "209901010000");
}

}  // namespace
}  // namespace quorvane::state::sql
