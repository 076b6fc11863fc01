/*
 * Holds the column names of each table as constant data and writes them into a statement as a
 * comma-separated list. The Table objects only view the arrays above them. The writers append to a
 * QueryBuilder in array order, so that order becomes the order of the result columns. A reader
 * that takes columns by index, as RowReader does, depends on it: moving or inserting a name here
 * shifts the fields after it, and the decoder has to change with it.
 */
#include "state/sql/columns.hpp"

#include <array>

namespace quorvane::state::sql {

namespace {

using namespace std::string_view_literals;

// These arrays have static storage, which the spans in the Table objects need because they own
// nothing. The array lengths are deduced, so adding a name needs no count to be changed.
constexpr std::array profile_columns{"id"sv, "name"sv};
constexpr std::array board_columns{"id"sv, "profile_id"sv, "uuid"sv, "name"sv, "icon"sv};
constexpr std::array page_columns{"board_id"sv, "position"sv};
constexpr std::array item_columns{"id"sv, "board_id"sv, "row"sv, "col"sv, "state"sv};
constexpr std::array title_columns{"state_id"sv, "font"sv, "title"sv, "align"sv, "color"sv, "size"sv};
constexpr std::array icon_columns{"id"sv,      "state_id"sv, "position"sv, "path"sv,
                                  "version"sv, "color"sv,    "scale"sv,    "mode"sv};
// The title and icon tables have a `color` column too, and all three have `state_id`; in a joined
// read only the table-qualified form tells them apart.
constexpr std::array color_columns{"state_id"sv, "color"sv};
// `group` is an SQL keyword and works as a column name only because the builder puts names between
// backticks.
constexpr std::array action_columns{"id"sv,    "uuid"sv,     "action_list_id"sv, "type"sv,
                                    "group"sv, "position"sv, "settings"sv,       "enabled"sv};
constexpr std::array plugin_columns{"id"sv, "name"sv, "settings"sv};
constexpr std::array style_columns{"profile_id"sv,
                                   "spacing"sv,
                                   "item_border"sv,
                                   "item_border_color"sv,
                                   "item_border_radius"sv,
                                   "item_background_color"sv,
                                   "item_background_image"sv,
                                   "background_image"sv,
                                   "background_color"sv};
constexpr std::array layout_columns{"profile_id"sv, "rows"sv, "cols"sv};
constexpr std::array state_columns{"id"sv, "uuid"sv, "item_id"sv, "title"sv};
constexpr std::array trigger_columns{"id"sv, "action_list_id"sv, "item_id"sv, "type"sv};
constexpr std::array event_group_columns{"id"sv, "name"sv, "enabled"sv};
constexpr std::array queue_columns{"id"sv, "name"sv};
constexpr std::array event_columns{"id"sv,       "action_list_id"sv, "item_id"sv, "event_group_id"sv,
                                   "queue_id"sv, "name"sv,           "enabled"sv, "settings"sv};
constexpr std::array event_source_columns{"id"sv, "event_id"sv, "group"sv, "type"sv, "settings"sv};
constexpr std::array action_list_columns{"id"sv};
constexpr std::array action_child_list_columns{"id"sv, "action_id"sv, "action_list_id"sv, "role"sv};
constexpr std::array client_columns{"id"sv, "uuid"sv, "name"sv, "profile_id"sv, "board_id"sv};
constexpr std::array variable_columns{"id"sv, "uuid"sv, "name"sv, "type"sv, "persistent"sv, "value"sv};
// Only the version is ever read; run_on keeps its default.
constexpr std::array schema_migrations_columns{"version"sv};

}  // namespace

namespace tables {
// The header's extern declarations give these constants external linkage, which a const at
// namespace scope would otherwise lack. Their initializers are constant expressions, so the tables
// are ready before any dynamic initialization runs.
const Table profile{"profile", profile_columns};
const Table board{"board", board_columns};
const Table page{"page", page_columns};
const Table item{"item", item_columns};
const Table title{"title", title_columns};
const Table icon{"icon", icon_columns};
const Table color{"color", color_columns};
const Table action{"action", action_columns};
const Table plugin{"plugin", plugin_columns};
const Table style{"style", style_columns};
const Table layout{"layout", layout_columns};
const Table state{"state", state_columns};
const Table trigger{"trigger", trigger_columns};
const Table event_group{"event_group", event_group_columns};
const Table queue{"queue", queue_columns};
const Table event{"event", event_columns};
const Table event_source{"event_source", event_source_columns};
const Table action_list{"action_list", action_list_columns};
const Table action_child_list{"action_child_list", action_child_list_columns};
const Table client{"client", client_columns};
const Table variable{"variable", variable_columns};
const Table schema_migrations{"schema_migrations", schema_migrations_columns};
}  // namespace tables

// For the page table the bare form gives `board_id`, `position` and the qualified form gives
// `page`.`board_id`, `page`.`position`. A table without columns writes nothing.
void write_columns(QueryBuilder& builder, const Table& table, ColumnForm form) {
    bool first = true;
    for (std::string_view column : table.columns) {
        if (!first) builder.sql(", ");
        first = false;
        if (form == ColumnForm::Qualified) {
            builder.column({table.name, column});
        } else {
            builder.bare(column);
        }
    }
}

// The leading space lets this follow directly on the statement's last token.
void write_returning(QueryBuilder& builder, const Table& table) {
    builder.sql(" RETURNING ");
    write_columns(builder, table, ColumnForm::Bare);
}

// For page and action_list this writes `page`.`board_id`, `page`.`position`, `action_list`.`id`.
// The pointers are dereferenced untested, so none may be null. The decoder must take the groups in
// the same order as the span.
void write_joined_columns(QueryBuilder& builder, std::span<const Table* const> tables) {
    bool written = false;
    for (const Table* table : tables) {
        // Skipping here, before the separator, keeps an empty table from leaving a stray comma.
        // The flag records that something was written, which the loop position alone would not
        // show when the first table is empty.
        if (table->columns.empty()) continue;
        if (written) builder.sql(", ");
        write_columns(builder, *table, ColumnForm::Qualified);
        written = true;
    }
}

}  // namespace quorvane::state::sql
