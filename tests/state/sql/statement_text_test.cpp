// The exact text, binds and reuse of every statement the repositories send.

#include <gtest/gtest.h>

#include "state/sql/statements.hpp"
#include "tests/state/sql/sql_test_support.hpp"

namespace quorvane::state::sql {
namespace {

using testing::render_binds;

// The select lists and RETURNING lists, written out as the schema's column order gives them.
const std::string item_list = "`item`.`id`, `item`.`board_id`, `item`.`row`, `item`.`col`, `item`.`state`";
// The leading space joins this straight onto the text before it. RETURNING names columns without
// their table, as only the written table is in scope; the order is that of item_list, so
// decode_item_row reads a written row and a selected one alike.
const std::string item_returning = " RETURNING `id`, `board_id`, `row`, `col`, `state`";
// Five board columns, then two of page. decode_board_with_page_row reads by position, and
// page.board_id comes first in its group because a NULL there marks the page as absent. A column
// added in the middle shifts everything behind it.
const std::string board_page_list =
    "`board`.`id`, `board`.`profile_id`, `board`.`uuid`, `board`.`name`, `board`.`icon`, `page`.`board_id`, "
    "`page`.`position`";
// LEFT OUTER JOIN keeps a board without pages as one row with NULL page columns; an inner join
// would lose it. A board with two pages comes out as two rows.
const std::string board_with_page =
    " FROM (`board` LEFT OUTER JOIN `page` ON (`page`.`board_id` = `board`.`id`))";
// Two profile columns, three of layout and nine of style: 14, the count decode_joined_row expects.
// Each joined group opens with its profile_id, the key that decides whether the group is present.
const std::string profile_layout_style_list =
    "`profile`.`id`, `profile`.`name`, `layout`.`profile_id`, `layout`.`rows`, `layout`.`cols`, "
    "`style`.`profile_id`, `style`.`spacing`, `style`.`item_border`, `style`.`item_border_color`, "
    "`style`.`item_border_radius`, `style`.`item_background_color`, `style`.`item_background_image`, "
    "`style`.`background_image`, `style`.`background_color`";
// The joins nest to the left, and both join on the profile's id. Layout is therefore not needed to
// find the style: a profile with a style alone still reads it.
const std::string profile_with_layout_and_style =
    " FROM ((`profile` LEFT OUTER JOIN `layout` ON (`layout`.`profile_id` = `profile`.`id`)) LEFT OUTER JOIN "
    "`style` ON (`style`.`profile_id` = `profile`.`id`))";
// Four state columns, six of title, eight of icon and two of color make 20. The table names are
// needed: title occurs as a column of state and of title, and color in three of the joined tables.
const std::string state_appearance_list =
    "`state`.`id`, `state`.`uuid`, `state`.`item_id`, `state`.`title`, `title`.`state_id`, `title`.`font`, "
    "`title`.`title`, `title`.`align`, `title`.`color`, `title`.`size`, `icon`.`id`, `icon`.`state_id`, "
    "`icon`.`position`, `icon`.`path`, `icon`.`version`, `icon`.`color`, `icon`.`scale`, `icon`.`mode`, "
    "`color`.`state_id`, `color`.`color`";
// A state with three icons gives three rows, each repeating the state, title and color. Adjacent
// literals join with nothing between them, so each piece carries its own spaces, as the short one
// around ON does.
const std::string state_with_appearance =
    " FROM (((`state` LEFT OUTER JOIN `title` ON (`title`.`state_id` = `state`.`id`)) LEFT OUTER JOIN `icon` "
    "ON "
    "(`icon`.`state_id` = `state`.`id`)) LEFT OUTER JOIN `color` ON (`color`.`state_id` = `state`.`id`))";
// Columns come back as id, uuid, item_id, title, while the insert binds item_id before uuid. The
// two orders are independent: binds follow the insert's column list, decoding follows this one.
const std::string state_returning = " RETURNING `id`, `uuid`, `item_id`, `title`";
// A title has no id here: state_id identifies it and is the conflict target of its upsert, so a
// state has at most one.
const std::string title_returning = " RETURNING `state_id`, `font`, `title`, `align`, `color`, `size`";
// The id returned is the stored one. After a conflict that is the id of the row already there,
// even when the upsert carried another.
const std::string icon_returning =
    " RETURNING `id`, `state_id`, `position`, `path`, `version`, `color`, `scale`, `mode`";
// action_list_id stands before item_id here, but the insert binds item_id first: 9, 2 in the table
// below are item 9 and list 2. Both are integers, so a mix-up would decode without an error.
const std::string trigger_list =
    "`trigger`.`id`, `trigger`.`action_list_id`, `trigger`.`item_id`, `trigger`.`type`";
const std::string trigger_returning = " RETURNING `id`, `action_list_id`, `item_id`, `type`";
// The column type is filled from the field called kind. group is an SQL keyword and would not
// parse as a column name without its quotes.
const std::string action_list =
    "`action`.`id`, `action`.`uuid`, `action`.`action_list_id`, `action`.`type`, `action`.`group`, "
    "`action`.`position`, `action`.`settings`, `action`.`enabled`";
// enabled comes last although the insert names it first, so the expected binds of an insert and
// the row that comes back run in different orders.
const std::string action_returning =
    " RETURNING `id`, `uuid`, `action_list_id`, `type`, `group`, `position`, `settings`, `enabled`";
// No separate RETURNING constant goes with this list; the insert entry spells its columns out in
// place, and both have to change together.
const std::string child_list =
    "`action_child_list`.`id`, `action_child_list`.`action_id`, `action_child_list`.`action_list_id`, "
    "`action_child_list`.`role`";
// Three of the eight columns are references that may be NULL: item_id, event_group_id and
// queue_id. They stand next to each other and hold the same type, so only the order tells them
// apart.
const std::string event_list =
    "`event`.`id`, `event`.`action_list_id`, `event`.`item_id`, `event`.`event_group_id`, "
    "`event`.`queue_id`, "
    "`event`.`name`, `event`.`enabled`, `event`.`settings`";
// Shared by the insert and by all the event updates below, so each of them hands back the full
// row, not just the changed column.
const std::string event_returning =
    " RETURNING `id`, `action_list_id`, `item_id`, `event_group_id`, `queue_id`, `name`, `enabled`, "
    "`settings`";
// group and type here name the source, such as obs and scene; they are columns of event_source and
// unrelated to the event_group table.
const std::string source_list =
    "`event_source`.`id`, `event_source`.`event_id`, `event_source`.`group`, `event_source`.`type`, "
    "`event_source`.`settings`";
const std::string source_returning = " RETURNING `id`, `event_id`, `group`, `type`, `settings`";
// Listing groups appends ORDER BY name COLLATE NOCASE, id, with bare names, where the other
// listings order by quoted and qualified ones.
const std::string group_list = "`event_group`.`id`, `event_group`.`name`, `event_group`.`enabled`";
const std::string group_returning = " RETURNING `id`, `name`, `enabled`";
const std::string client_list =
    "`client`.`id`, `client`.`uuid`, `client`.`name`, `client`.`profile_id`, `client`.`board_id`";
// Follows both client updates and the insert. An update of one column still returns all five, so
// the values left alone can be seen.
const std::string client_returning = " RETURNING `id`, `uuid`, `name`, `profile_id`, `board_id`";
// Used by the plugin reads only. The upsert and the settings update return no row, so callers see
// just the number of rows changed.
const std::string plugin_list = "`plugin`.`id`, `plugin`.`name`, `plugin`.`settings`";
const std::string variable_list =
    "`variable`.`id`, `variable`.`uuid`, `variable`.`name`, `variable`.`type`, `variable`.`persistent`, "
    "`variable`.`value`";
// The update writes name, persistent and value alone. uuid and type are still returned, so the
// caller sees what the stored variable kept.
const std::string variable_returning = " RETURNING `id`, `uuid`, `name`, `type`, `persistent`, `value`";

// One expected statement: the query a builder really produced, next to the text, binds and reuse
// it has to have. A new statement is covered by both tests that walk the table once it has an
// entry there.
struct Golden {
    const char* name;
    // Built when the table is built, from fixed arguments; no database is involved.
    Query query;
    std::string text;
    // Binds in the notation of render_binds, one per question mark from left to right. 1 and 1L
    // differ: LIMIT ? takes a 64-bit 1, while ids are 32-bit.
    std::string binds;
    // Tells whether the prepared statement is kept for the next run. A builder that changes this
    // changes what stays in the connection's cache, which the text alone would not show.
    Reuse reuse;
};

// For updates that can be refused while being built. A refusal is recorded when the table is made,
// before any entry's name is traced, and the empty Query then fails again under its own entry's
// name.
Query must(Result<Query, QueryError> query) {
    EXPECT_TRUE(query) << query.error().text();
    return query ? *query : Query{};
}

// Suits text that repeats from call to call. The action inserts with and without settings are both
// kept although their texts differ, as each of the two shapes repeats.
constexpr Reuse kept = Reuse::Cached;
// Used for every IN list, whose text grows with the number of values: one id gives IN (?), two
// give IN (?, ?). Keeping them would add one cache entry per length. Some updates of fixed text
// are marked so as well.
constexpr Reuse every_run = Reuse::EveryRun;

// Two tests walk this table, and each call builds every query afresh. Distinct values make a swap
// of binds visible: board 1, row 2, column 3 gives 1, 2, 3, and any other order fails. Where
// values are optional, several builders have an entry with them and one without, because the text
// or the binds change.
std::vector<Golden> golden_statements() {
    // The layout, style, title, icon and color upserts bind values for the insert and again for
    // the update. What is not given is left out of the insert's columns, yet written as NULL by
    // the update: layout 2 with nothing set gives 2 for the insert and 2, NULL, NULL for the
    // update. So an upsert clears what it is not given and does not merge. An empty id list
    // becomes 1=0, which matches no row; repeated ids are kept, so 1, 1 gives IN (?, ?).
    return {
        // Profiles.
        {"profile insert", profiles::insert("Home"),
         "INSERT INTO `profile` (`name`) VALUES (?) RETURNING `id`, `name`", "'Home'", kept},
        {"profile rename", profiles::rename(3, "Work"),
         "UPDATE `profile` SET `name` = ? WHERE (`profile`.`id` = ?) RETURNING `id`, `name`", "'Work', 3",
         every_run},
        {"profile delete", profiles::delete_(3), "DELETE FROM `profile` WHERE (`profile`.`id` = ?)", "3",
         kept},
        {"profile ids", profiles::list_ids(), "SELECT `profile`.`id` FROM `profile`", "", kept},
        {"profile list", profiles::list_with_layout_and_style(),
         "SELECT " + profile_layout_style_list + profile_with_layout_and_style, "", kept},
        {"profile find", profiles::find_with_layout_and_style(4),
         "SELECT " + profile_layout_style_list + profile_with_layout_and_style +
             " WHERE (`profile`.`id` = ?)",
         "4", kept},
        {"layout upsert, nothing set", profiles::upsert_layout({.profile_id = 2}),
         "INSERT INTO `layout` (`profile_id`) VALUES (?) ON CONFLICT (`profile_id`) DO UPDATE SET "
         "`profile_id` = ?, "
         "`rows` = ?, `cols` = ?",
         "2, 2, NULL, NULL", every_run},
        {"layout upsert, rows and cols", profiles::upsert_layout({.profile_id = 2, .rows = 3, .cols = 5}),
         "INSERT INTO `layout` (`profile_id`, `rows`, `cols`) VALUES (?, ?, ?) ON CONFLICT (`profile_id`) DO "
         "UPDATE "
         "SET `profile_id` = ?, `rows` = ?, `cols` = ?",
         "2, 3, 5, 2, 3, 5", every_run},
        {"style upsert, two values",
         profiles::upsert_style({.profile_id = 1, .spacing = 4, .background_color = "#fff"}),
         "INSERT INTO `style` (`profile_id`, `spacing`, `background_color`) VALUES (?, ?, ?) ON CONFLICT "
         "(`profile_id`) DO UPDATE SET `profile_id` = ?, `spacing` = ?, `item_border` = ?, "
         "`item_border_color` = ?, "
         "`item_border_radius` = ?, `item_background_color` = ?, `item_background_image` = ?, "
         "`background_image` = "
         "?, `background_color` = ?",
         "1, 4, '#fff', 1, 4, NULL, NULL, NULL, NULL, NULL, NULL, '#fff'", every_run},
        // Boards and pages.
        {"board insert without name and icon", boards::insert({.profile_id = 1, .uuid = "b-1"}),
         "INSERT INTO `board` (`profile_id`, `uuid`, `name`, `icon`) VALUES (?, ?, ?, ?) RETURNING `id`, "
         "`profile_id`, `uuid`, `name`, `icon`",
         "1, 'b-1', NULL, NULL", kept},
        {"board rename", boards::rename(5, "Main"), "UPDATE `board` SET `name` = ? WHERE (`board`.`id` = ?)",
         "'Main', 5", every_run},
        {"board delete", boards::delete_(5), "DELETE FROM `board` WHERE (`board`.`id` = ?)", "5", kept},
        {"board list by profile", boards::list_by_profile(1),
         "SELECT " + board_page_list + board_with_page +
             " WHERE (`board`.`profile_id` = ?) ORDER BY `board`.`id` ASC",
         "1", kept},
        {"board find by id", boards::find_by_id(5),
         "SELECT " + board_page_list + board_with_page + " WHERE (`board`.`id` = ?)", "5", kept},
        {"board find by uuid", boards::find_by_uuid(1, "b-1"),
         "SELECT " + board_page_list + board_with_page +
             " WHERE ((`board`.`profile_id` = ?) AND (`board`.`uuid` = ?))",
         "1, 'b-1'", kept},
        {"board max page position", boards::max_page_position(1),
         "SELECT max(`page`.`position`) FROM (`page` LEFT OUTER JOIN `board` ON (`page`.`board_id` = "
         "`board`.`id`)) "
         "WHERE (`board`.`profile_id` = ?) LIMIT ?",
         "1, 1L", kept},
        {"page insert", pages::insert(5, 2),
         "INSERT INTO `page` (`board_id`, `position`) VALUES (?, ?) RETURNING `board_id`, `position`", "5, 2",
         kept},
        // Items.
        {"item insert without state", items::insert({.board_id = 1, .row = 2, .col = 3}),
         "INSERT INTO `item` (`board_id`, `row`, `col`, `state`) VALUES (?, ?, ?, ?)" + item_returning,
         "1, 2, 3, NULL", kept},
        {"item find by id", items::find_by_id(9),
         "SELECT " + item_list + " FROM `item` WHERE (`item`.`id` = ?)", "9", kept},
        {"item find at position", items::find_at_position(1, 2, 3),
         "SELECT " + item_list +
             " FROM `item` WHERE (((`item`.`board_id` = ?) AND (`item`.`row` = ?)) AND (`item`.`col` = ?))",
         "1, 2, 3", kept},
        {"item list by board", items::list_by_board(1),
         "SELECT " + item_list + " FROM `item` WHERE (`item`.`board_id` = ?)", "1", kept},
        {"item update", items::update(9, {.board_id = 1, .row = 0, .col = 4, .state = "{}"}),
         "UPDATE `item` SET `board_id` = ?, `row` = ?, `col` = ?, `state` = ? WHERE (`item`.`id` = ?)" +
             item_returning,
         "1, 0, 4, '{}', 9", every_run},
        {"item update state to none", items::update_state(9, std::nullopt),
         "UPDATE `item` SET `state` = ? WHERE (`item`.`id` = ?)" + item_returning, "NULL, 9", kept},
        {"item state written while it holds a text",
         items::write_state(9, "{\"id\":2}", ItemStateAt{{1, 2, 3}, "{\"id\":1}"}),
         "UPDATE `item` SET `state` = ? WHERE (((`item`.`id` = ?) AND (((`item`.`board_id` = ?) AND "
         "(`item`.`row` = ?)) AND (`item`.`col` = ?))) AND (`item`.`state` = ?))",
         "'{\"id\":2}', 9, 1, 2, 3, '{\"id\":1}'", kept},
        {"item delete at position", items::delete_at_position(1, 2, 3),
         "DELETE FROM `item` WHERE (((`item`.`board_id` = ?) AND (`item`.`row` = ?)) AND (`item`.`col` = ?))",
         "1, 2, 3", kept},
        // States and their appearance.
        {"state insert", states::insert(9, "s-1", std::nullopt),
         "INSERT INTO `state` (`item_id`, `uuid`, `title`) VALUES (?, ?, ?)" + state_returning,
         "9, 's-1', NULL", kept},
        {"state update", states::update(4, 9, "s-1", "On"),
         "UPDATE `state` SET `item_id` = ?, `uuid` = ?, `title` = ? WHERE (`state`.`id` = ?)" +
             state_returning,
         "9, 's-1', 'On', 4", every_run},
        {"state delete many, one id", states::delete_many({4}),
         "DELETE FROM `state` WHERE (`state`.`id` IN (?))", "4", every_run},
        {"state delete many, no id", states::delete_many({}), "DELETE FROM `state` WHERE (1=0)", "",
         every_run},
        {"state list by item", states::list_by_item(9),
         "SELECT " + state_appearance_list + state_with_appearance +
             " WHERE (`state`.`item_id` = ?) ORDER BY `state`.`id` ASC",
         "9", kept},
        {"title upsert with font only", titles::upsert({.state_id = 4, .font = "Mono"}),
         "INSERT INTO `title` (`state_id`, `font`) VALUES (?, ?) ON CONFLICT (`state_id`) DO UPDATE SET "
         "`font` = ?, "
         "`title` = ?, `align` = ?, `color` = ?, `size` = ?" +
             title_returning,
         "4, 'Mono', 'Mono', NULL, NULL, NULL, NULL", every_run},
        {"icon upsert without id",
         icons::upsert({.state_id = 4, .position = 0, .path = "/files/a.png", .version = 1, .scale = 80}),
         "INSERT INTO `icon` (`state_id`, `position`, `path`, `version`, `scale`) VALUES (?, ?, ?, ?, ?) ON "
         "CONFLICT "
         "(`state_id`, `position`) DO UPDATE SET `state_id` = ?, `position` = ?, `path` = ?, `version` = ?, "
         "`color` "
         "= ?, `scale` = ?, `mode` = ?" +
             icon_returning,
         "4, 0, '/files/a.png', 1, 80, 4, 0, '/files/a.png', 1, NULL, 80, NULL", every_run},
        {"icon upsert with id", icons::upsert({.id = 7, .state_id = 4, .path = "p", .version = 2}),
         "INSERT INTO `icon` (`id`, `state_id`, `position`, `path`, `version`) VALUES (?, ?, ?, ?, ?) ON "
         "CONFLICT "
         "(`state_id`, `position`) DO UPDATE SET `state_id` = ?, `position` = ?, `path` = ?, `version` = ?, "
         "`color` "
         "= ?, `scale` = ?, `mode` = ?" +
             icon_returning,
         "7, 4, 0, 'p', 2, 4, 0, 'p', 2, NULL, NULL, NULL", every_run},
        {"color upsert", colors::upsert({.state_id = 4, .color = "red"}),
         "INSERT INTO `color` (`state_id`, `color`) VALUES (?, ?) ON CONFLICT (`state_id`) DO UPDATE SET "
         "`color` = ? "
         "RETURNING `state_id`, `color`",
         "4, 'red', 'red'", every_run},
        {"color upsert without value", colors::upsert({.state_id = 4}),
         "INSERT INTO `color` (`state_id`) VALUES (?) ON CONFLICT (`state_id`) DO UPDATE SET `color` = ? "
         "RETURNING "
         "`state_id`, `color`",
         "4, NULL", every_run},
        // Triggers.
        {"trigger insert", triggers::insert(9, 2, "press"),
         "INSERT INTO `trigger` (`item_id`, `action_list_id`, `type`) VALUES (?, ?, ?)" + trigger_returning,
         "9, 2, 'press'", kept},
        {"trigger update type", triggers::update_type(6, "hold"),
         "UPDATE `trigger` SET `type` = ? WHERE (`trigger`.`id` = ?)" + trigger_returning, "'hold', 6",
         every_run},
        {"trigger delete many", triggers::delete_many({6, 7}),
         "DELETE FROM `trigger` WHERE (`trigger`.`id` IN (?, ?))", "6, 7", every_run},
        {"trigger delete by item", triggers::delete_by_item(9),
         "DELETE FROM `trigger` WHERE (`trigger`.`item_id` = ?)", "9", kept},
        {"trigger list by item", triggers::list_by_item(9),
         "SELECT " + trigger_list +
             " FROM `trigger` WHERE (`trigger`.`item_id` = ?) ORDER BY `trigger`.`id` ASC",
         "9", kept},
        {"trigger find by action list", triggers::find_by_action_list(2),
         "SELECT " + trigger_list + " FROM `trigger` WHERE (`trigger`.`action_list_id` = ?) LIMIT ?", "2, 1L",
         kept},
        // Actions.
        {"action insert without settings",
         actions::insert(
             {.uuid = "a-1", .action_list_id = 2, .kind = "delay", .group = "core", .position = 0}),
         "INSERT INTO `action` (`enabled`, `action_list_id`, `uuid`, `type`, `group`, `position`) VALUES (?, "
         "?, ?, "
         "?, ?, ?)" +
             action_returning,
         "true, 2, 'a-1', 'delay', 'core', 0", kept},
        {"action insert with settings",
         actions::insert({.uuid = "a-1",
                          .action_list_id = 2,
                          .kind = "delay",
                          .group = "core",
                          .position = 1,
                          .settings = "{}",
                          .enabled = false}),
         "INSERT INTO `action` (`enabled`, `action_list_id`, `uuid`, `type`, `group`, `position`, "
         "`settings`) "
         "VALUES (?, ?, ?, ?, ?, ?, ?)" +
             action_returning,
         "false, 2, 'a-1', 'delay', 'core', 1, '{}'", kept},
        {"action update position and enabled",
         must(actions::update({.id = 8, .position = 3, .enabled = true})),
         "UPDATE `action` SET `position` = ?, `enabled` = ? WHERE (`action`.`id` = ?)" + action_returning,
         "3, true, 8", every_run},
        {"action update settings to none",
         must(actions::update({.id = 8, .settings = std::optional<std::string>()})),
         "UPDATE `action` SET `settings` = ? WHERE (`action`.`id` = ?)" + action_returning, "NULL, 8",
         every_run},
        {"action update every column",
         must(actions::update({.id = 8,
                               .uuid = "u",
                               .action_list_id = 2,
                               .kind = "k",
                               .group = "g",
                               .position = 1,
                               .settings = std::optional<std::string>("s"),
                               .enabled = false})),
         "UPDATE `action` SET `uuid` = ?, `action_list_id` = ?, `type` = ?, `group` = ?, `position` = ?, "
         "`settings` = ?, `enabled` = ? WHERE (`action`.`id` = ?)" +
             action_returning,
         "'u', 2, 'k', 'g', 1, 's', false, 8", every_run},
        {"action delete many", actions::delete_many({1, 1}),
         "DELETE FROM `action` WHERE (`action`.`id` IN (?, ?))", "1, 1", every_run},
        {"action delete by lists", actions::delete_by_action_lists({}), "DELETE FROM `action` WHERE (1=0)",
         "", every_run},
        {"action list by lists", actions::list_by_action_lists({2, 3}),
         "SELECT " + action_list +
             " FROM `action` WHERE (`action`.`action_list_id` IN (?, ?)) ORDER BY `action`.`position` ASC",
         "2, 3", every_run},
        {"action list by list", actions::list_by_action_list(2),
         "SELECT " + action_list +
             " FROM `action` WHERE (`action`.`action_list_id` = ?) ORDER BY `action`.`position` ASC",
         "2", kept},
        {"action find by uuid", actions::find_by_uuid("a-1"),
         "SELECT " + action_list + " FROM `action` WHERE (`action`.`uuid` = ?) LIMIT ?", "'a-1', 1L", kept},
        {"action list by group", actions::list_by_group("core"),
         "SELECT " + action_list +
             " FROM `action` WHERE (`action`.`group` = ?) ORDER BY `action`.`position` ASC",
         "'core'", kept},
        {"action list insert", action_lists::insert(),
         "INSERT INTO `action_list` DEFAULT VALUES RETURNING `id`", "", kept},
        {"action list delete many", action_lists::delete_many({2}),
         "DELETE FROM `action_list` WHERE (`action_list`.`id` IN (?))", "2", every_run},
        {"child list insert", action_child_lists::insert(8, 3, "then"),
         "INSERT INTO `action_child_list` (`action_id`, `action_list_id`, `role`) VALUES (?, ?, ?) RETURNING "
         "`id`, "
         "`action_id`, `action_list_id`, `role`",
         "8, 3, 'then'", kept},
        {"child list delete by action", action_child_lists::delete_by_action(8),
         "DELETE FROM `action_child_list` WHERE (`action_child_list`.`action_id` = ?)", "8", kept},
        {"child list delete by roles", action_child_lists::delete_by_action_and_roles(8, {"then", "else"}),
         "DELETE FROM `action_child_list` WHERE ((`action_child_list`.`action_id` = ?) AND "
         "(`action_child_list`.`role` IN (?, ?)))",
         "8, 'then', 'else'", every_run},
        {"child list delete by no roles", action_child_lists::delete_by_action_and_roles(8, {}),
         "DELETE FROM `action_child_list` WHERE ((`action_child_list`.`action_id` = ?) AND (1=0))", "8",
         every_run},
        {"child list list by actions", action_child_lists::list_by_actions({8}),
         "SELECT " + child_list + " FROM `action_child_list` WHERE (`action_child_list`.`action_id` IN (?))",
         "8", every_run},
        {"child list find", action_child_lists::find(8, "then"),
         "SELECT " + child_list +
             " FROM `action_child_list` WHERE ((`action_child_list`.`action_id` = ?) AND "
             "(`action_child_list`.`role` "
             "= ?)) LIMIT ?",
         "8, 'then', 1L", kept},
        // Events.
        {"event insert, nothing optional",
         events::insert({.action_list_id = 2, .name = "E", .enabled = true}),
         "INSERT INTO `event` (`action_list_id`, `item_id`, `event_group_id`, `queue_id`, `name`, `enabled`, "
         "`settings`) VALUES (?, ?, ?, ?, ?, ?, ?)" +
             event_returning,
         "2, NULL, NULL, NULL, 'E', true, NULL", kept},
        {"event find by id", events::find_by_id(5),
         "SELECT " + event_list + " FROM `event` WHERE (`event`.`id` = ?)", "5", kept},
        {"event list global", events::list_global(),
         "SELECT " + event_list + " FROM `event` WHERE (`event`.`item_id` IS NULL) ORDER BY `event`.`id` ASC",
         "", kept},
        {"event list by item", events::list_by_item(9),
         "SELECT " + event_list + " FROM `event` WHERE (`event`.`item_id` = ?) ORDER BY `event`.`id` ASC",
         "9", kept},
        {"event list by group", events::list_by_group(3),
         "SELECT " + event_list +
             " FROM `event` WHERE ((`event`.`event_group_id` = ?) AND (`event`.`item_id` IS NULL)) ORDER BY "
             "`event`.`id` ASC",
         "3", kept},
        {"event list by ids", events::list_by_ids({}),
         "SELECT " + event_list + " FROM `event` WHERE (1=0) ORDER BY `event`.`id` ASC", "", every_run},
        {"event count by queue", events::count_by_queue(),
         "SELECT `event`.`queue_id`, COUNT(*) FROM `event` WHERE ((`event`.`item_id` IS NULL) AND "
         "(`event`.`queue_id` IS NOT NULL)) GROUP BY `event`.`queue_id`",
         "", kept},
        {"event rename", events::rename(5, "F"),
         "UPDATE `event` SET `name` = ? WHERE (`event`.`id` = ?)" + event_returning, "'F', 5", every_run},
        {"event name and settings", events::update_name_and_settings(5, "F", std::nullopt),
         "UPDATE `event` SET `name` = ?, `settings` = ? WHERE (`event`.`id` = ?)" + event_returning,
         "'F', NULL, 5", every_run},
        {"event set enabled", events::set_enabled(5, false),
         "UPDATE `event` SET `enabled` = ? WHERE (`event`.`id` = ?)" + event_returning, "false, 5",
         every_run},
        {"event set item", events::set_item(5, 9),
         "UPDATE `event` SET `item_id` = ? WHERE (`event`.`id` = ?)" + event_returning, "9, 5", every_run},
        {"event set group", events::set_group(5, std::nullopt),
         "UPDATE `event` SET `event_group_id` = ? WHERE (`event`.`id` = ?)" + event_returning, "NULL, 5",
         every_run},
        {"event set queue", events::set_queue(5, std::nullopt),
         "UPDATE `event` SET `queue_id` = ? WHERE (`event`.`id` = ?)" + event_returning, "NULL, 5",
         every_run},
        {"event delete many", events::delete_many({5}), "DELETE FROM `event` WHERE (`event`.`id` IN (?))",
         "5", every_run},
        // Event sources, groups, queues.
        {"source insert", event_sources::insert({.event_id = 5, .group = "obs", .type = "scene"}),
         "INSERT INTO `event_source` (`event_id`, `group`, `type`, `settings`) VALUES (?, ?, ?, ?)" +
             source_returning,
         "5, 'obs', 'scene', NULL", kept},
        {"source update", event_sources::update(6, "obs", "scene", "{}"),
         "UPDATE `event_source` SET `group` = ?, `type` = ?, `settings` = ? WHERE (`event_source`.`id` = ?)" +
             source_returning,
         "'obs', 'scene', '{}', 6", every_run},
        {"source delete", event_sources::delete_(6),
         "DELETE FROM `event_source` WHERE (`event_source`.`id` = ?)", "6", kept},
        {"source delete by event", event_sources::delete_by_event(5),
         "DELETE FROM `event_source` WHERE (`event_source`.`event_id` = ?)", "5", kept},
        {"source list by event", event_sources::list_by_event(5),
         "SELECT " + source_list +
             " FROM `event_source` WHERE (`event_source`.`event_id` = ?) ORDER BY `event_source`.`id` ASC",
         "5", kept},
        {"source list by events", event_sources::list_by_events({5, 6}),
         "SELECT " + source_list +
             " FROM `event_source` WHERE (`event_source`.`event_id` IN (?, ?)) ORDER BY `event_source`.`id` "
             "ASC",
         "5, 6", every_run},
        {"source event ids", event_sources::event_ids_by_source("obs", "scene"),
         "SELECT `event_source`.`event_id` FROM `event_source` WHERE ((`event_source`.`group` = ?) AND "
         "(`event_source`.`type` = ?))",
         "'obs', 'scene'", kept},
        {"group insert", event_groups::insert("G", true),
         "INSERT INTO `event_group` (`name`, `enabled`) VALUES (?, ?)" + group_returning, "'G', true", kept},
        {"group rename", event_groups::rename(3, "H"),
         "UPDATE `event_group` SET `name` = ? WHERE (`event_group`.`id` = ?)" + group_returning, "'H', 3",
         every_run},
        {"group set enabled", event_groups::set_enabled(3, true),
         "UPDATE `event_group` SET `enabled` = ? WHERE (`event_group`.`id` = ?)" + group_returning, "true, 3",
         every_run},
        {"group delete", event_groups::delete_(3), "DELETE FROM `event_group` WHERE (`event_group`.`id` = ?)",
         "3", kept},
        {"group find", event_groups::find_by_id(3),
         "SELECT " + group_list + " FROM `event_group` WHERE (`event_group`.`id` = ?)", "3", kept},
        {"group list", event_groups::list(),
         "SELECT " + group_list + " FROM `event_group` ORDER BY name COLLATE NOCASE, id", "", kept},
        {"queue insert", queues::insert("Q"),
         "INSERT INTO `queue` (`name`) VALUES (?) RETURNING `id`, `name`", "'Q'", kept},
        {"queue rename", queues::rename(2, "R"),
         "UPDATE `queue` SET `name` = ? WHERE (`queue`.`id` = ?) RETURNING `id`, `name`", "'R', 2",
         every_run},
        {"queue delete", queues::delete_(2), "DELETE FROM `queue` WHERE (`queue`.`id` = ?)", "2", kept},
        {"queue find", queues::find_by_id(2),
         "SELECT `queue`.`id`, `queue`.`name` FROM `queue` WHERE (`queue`.`id` = ?)", "2", kept},
        {"queue list", queues::list(),
         "SELECT `queue`.`id`, `queue`.`name` FROM `queue` ORDER BY `queue`.`name` ASC", "", kept},
        // Clients.
        {"client insert", clients::insert({.uuid = "c-1", .name = "Phone", .profile_id = 1, .board_id = 5}),
         "INSERT INTO `client` (`uuid`, `name`, `profile_id`, `board_id`) VALUES (?, ?, ?, ?)" +
             client_returning,
         "'c-1', 'Phone', 1, 5", kept},
        {"client update name", must(clients::update({.id = 4, .name = "Tablet"})),
         "UPDATE `client` SET `name` = ? WHERE (`client`.`id` = ?)" + client_returning, "'Tablet', 4",
         every_run},
        {"client update board", must(clients::update({.id = 4, .board_id = 6})),
         "UPDATE `client` SET `board_id` = ? WHERE (`client`.`id` = ?)" + client_returning, "6, 4",
         every_run},
        {"client delete", clients::delete_(4), "DELETE FROM `client` WHERE (`client`.`id` = ?)", "4", kept},
        {"client find by id", clients::find_by_id(4),
         "SELECT " + client_list + " FROM `client` WHERE (`client`.`id` = ?)", "4", kept},
        {"client find by uuid", clients::find_by_uuid("c-1"),
         "SELECT " + client_list + " FROM `client` WHERE (`client`.`uuid` = ?)", "'c-1'", kept},
        {"client list", clients::list(),
         "SELECT " + client_list + " FROM `client` ORDER BY `client`.`id` ASC", "", kept},
        // Plugins.
        {"plugin upsert", plugins::upsert("obs", "{\"a\":1}"),
         "INSERT INTO `plugin` (`name`, `settings`) VALUES (?, ?) ON CONFLICT (`name`) DO UPDATE SET "
         "`settings` = ?",
         "'obs', '{\"a\":1}', '{\"a\":1}'", every_run},
        {"plugin upsert without settings", plugins::upsert("obs", std::nullopt),
         "INSERT INTO `plugin` (`name`, `settings`) VALUES (?, ?) ON CONFLICT (`name`) DO UPDATE SET "
         "`settings` = ?",
         "'obs', NULL, NULL", every_run},
        {"plugin update settings", plugins::update_settings(2, std::nullopt),
         "UPDATE `plugin` SET `settings` = ? WHERE (`plugin`.`id` = ?)", "NULL, 2", every_run},
        {"plugin list", plugins::list(), "SELECT " + plugin_list + " FROM `plugin`", "", kept},
        {"plugin find by id", plugins::find_by_id(2),
         "SELECT " + plugin_list + " FROM `plugin` WHERE (`plugin`.`id` = ?)", "2", kept},
        {"plugin find by name", plugins::find_by_name("obs"),
         "SELECT " + plugin_list + " FROM `plugin` WHERE (`plugin`.`name` = ?)", "'obs'", kept},
        // Variables.
        {"variable insert",
         variables::insert(
             {.uuid = "v-1", .name = "count", .type = "number", .persistent = true, .value = "1.0"}),
         "INSERT INTO `variable` (`uuid`, `name`, `type`, `persistent`, `value`) VALUES (?, ?, ?, ?, ?)" +
             variable_returning,
         "'v-1', 'count', 'number', true, '1.0'", kept},
        {"variable update", variables::update(3, "count", false, "2.0"),
         "UPDATE `variable` SET `name` = ?, `persistent` = ?, `value` = ? WHERE (`variable`.`id` = ?)" +
             variable_returning,
         "'count', false, '2.0', 3", every_run},
        {"variable delete by uuid", variables::delete_by_uuid("v-1"),
         "DELETE FROM `variable` WHERE (`variable`.`uuid` = ?)", "'v-1'", kept},
        {"variable find by uuid", variables::find_by_uuid("v-1"),
         "SELECT " + variable_list + " FROM `variable` WHERE (`variable`.`uuid` = ?)", "'v-1'", kept},
        {"variable list", variables::list(),
         "SELECT " + variable_list + " FROM `variable` ORDER BY `variable`.`name` ASC", "", kept},
        // Migration bookkeeping.
        {"applied versions", migrations::applied_versions(),
         "SELECT `schema_migrations`.`version` FROM `schema_migrations` ORDER BY "
         "`schema_migrations`.`version` DESC",
         "", kept},
        {"record version", migrations::insert_version("20260102152221"),
         "INSERT INTO `schema_migrations` (`version`) VALUES (?)", "'20260102152221'", kept},
    };
}

// Compares what the builders produce with the table, without running anything. The text also
// decides which statements share a cache entry, so even a changed space counts as a different
// statement.
TEST(StatementText, EveryStatementRendersItsExactTextBindsAndReuse) {
    for (const Golden& golden : golden_statements()) {
        // Each round has its own trace, so a failure names its entry and not those before it.
        SCOPED_TRACE(golden.name);
        // EXPECT rather than ASSERT: a wrong text still lets the binds, the reuse and all later
        // entries be checked, and one run shows every statement that a change in a builder
        // affected.
        EXPECT_EQ(golden.query.text, golden.text);
        // Comparing the rendered text also compares the types: a bind of 1 that turned 64-bit
        // would read 1L, and a bool bound as a number 1 instead of true.
        EXPECT_EQ(render_binds(golden.query.binds), golden.binds);
        // Reuse is not visible in text or binds. Updating an item and updating its state both have
        // one fixed text, yet the first is EveryRun and the second Cached.
        EXPECT_EQ(golden.query.reuse, golden.reuse);
    }
}

// Client and action updates name only the columns that were given. With an id alone nothing would
// follow SET, which is not valid SQL, so the builder returns an error in place of a query.
TEST(StatementText, ChangesetWithNoValueIsRefusedBeforeAnyText) {
    // Both calls return the same result type, as an initializer list requires. Only the id is set;
    // an action with settings set to an empty optional would count as a change and bind NULL, 8.
    for (auto refused : {actions::update({.id = 8}), clients::update({.id = 4})}) {
        // Reading error() needs a failed result, so the test stops here if a query was built.
        ASSERT_FALSE(refused);
        // The kind sets this apart from errors of the database: nothing was sent, so callers can
        // tell an empty change from a failed write.
        EXPECT_EQ(refused.error().kind(), QueryError::Kind::QueryBuilder);
        EXPECT_EQ(refused.error().text(), "There are no changes to save. This query cannot be built");
    }
}

// A backtick inside a quoted name would end it early; doubled, it stands for itself. quote_name
// wraps a name whether or not it is a keyword, so a column called group or row needs no special
// case.
TEST(StatementText, NamesDoubleTheirBackticksAndKeepKeywordsQuoted) {
    // Two backticks become four, and the enclosing pair makes six. An empty name gives just the
    // pair. The names with no backtick, keywords among them, are wrapped and otherwise unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"group", "`group`"}, {"row", "`row`"}, {"a`b", "`a``b`"}, {"``", "``````"}, {"", "``"}};
    for (const auto& [name, quoted] : cases) EXPECT_EQ(quote_name(name), quoted) << name;
    QueryBuilder builder;
    // Table and column are quoted one at a time and the dot goes between them. Quoting the joined
    // text would turn the two names into one that contains a dot.
    builder.column({"odd`table", "co`l"});
    EXPECT_EQ(builder.text(), "`odd``table`.`co``l`");
}

using StatementOnSchema = testing::SchemaDatabase;

// Every text names real tables and columns: SQLite prepares it against the migrated schema and
// counts as many parameters as there are binds.
TEST_F(StatementOnSchema, EveryStatementPreparesAgainstTheRealSchema) {
    // The comparison of texts cannot tell whether a table or column exists; preparing does,
    // because SQLite resolves names at that point. No statement is run, so no rows have to be
    // seeded and the order of the entries does not matter.
    for (const Golden& golden : golden_statements()) {
        SCOPED_TRACE(golden.name);
        auto statement = db().prepare(golden.query.text);
        // A text that does not prepare ends the whole test, so the entries after it are not tried
        // in that run.
        ASSERT_TRUE(statement) << statement.error().text();
        // Each ? is a parameter of its own, even where a value repeats: the layout upsert with
        // rows and cols has three in the insert and three in the update, and 2, 3, 5, 2, 3, 5
        // gives six binds. With one bind too few, SQLite would take the last parameter as NULL
        // without an error. The cast avoids comparing signed with unsigned.
        EXPECT_EQ(statement->parameter_count(), static_cast<int>(golden.query.binds.size()));
    }
}

}  // namespace
}  // namespace quorvane::state::sql
