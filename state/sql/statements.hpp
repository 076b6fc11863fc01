#pragma once

// Every statement the repositories and the migration run send, one function per statement,
// grouped by table. Each gives the exact text, the values in marker order and whether the
// prepared form may be kept. Run them with state/sql/run.hpp and decode with state/sql/rows.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/result.hpp"
#include "state/db/query_error.hpp"
#include "state/records/action_columns.hpp"
#include "state/records/board.hpp"
#include "state/records/client.hpp"
#include "state/records/event_columns.hpp"
#include "state/records/item.hpp"
#include "state/sql/query.hpp"
#include "state/sql/rows.hpp"

namespace quorvane::state::sql {

// The text of the query builder's refusal of an UPDATE with nothing to set.
inline constexpr std::string_view empty_changeset_text =
    "There are no changes to save. This query cannot be built";
// That refusal as the query layer's error; nothing is prepared or sent.
[[nodiscard]] QueryError empty_changeset_error();

// Insert values whose record holds domain types; the repositories fill them with the texts.
struct NewItemRow {
    std::int32_t board_id = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;
    std::optional<std::string> state;  // the snapshot's JSON text; NULL when absent
};

struct NewVariableRow {
    std::string uuid;
    std::string name;
    std::string type;  // the type's name
    bool persistent = false;
    std::string value;  // the value's stored text
};

// The icon upsert's record: an absent id lets SQLite assign one.
struct IconUpsert {
    std::optional<std::int32_t> id;
    std::int32_t state_id = 0;
    std::int32_t position = 0;
    std::string path;
    std::int32_t version = 0;
    std::optional<std::string> color;
    std::optional<std::int32_t> scale;
    std::optional<std::string> mode;
};

namespace profiles {
[[nodiscard]] Query insert(const std::string& name);                   // RETURNING `id`, `name`
[[nodiscard]] Query rename(std::int32_t id, const std::string& name);  // RETURNING the profile list
[[nodiscard]] Query delete_(std::int32_t id);
[[nodiscard]] Query list_ids();
[[nodiscard]] Query list_with_layout_and_style();  // rows: decode_joined_row
[[nodiscard]] Query find_with_layout_and_style(std::int32_t id);
[[nodiscard]] Query upsert_layout(const StoredLayout& layout);  // run for the rows changed
[[nodiscard]] Query upsert_style(const StoredStyle& style);     // run for the rows changed
}  // namespace profiles

namespace boards {
[[nodiscard]] Query insert(const NewBoard& board);  // the board row only; RETURNING the board list
[[nodiscard]] Query rename(std::int32_t id, const std::string& name);  // no RETURNING
[[nodiscard]] Query delete_(std::int32_t id);
// Board with page reads; rows: decode_board_with_page_row.
[[nodiscard]] Query list_by_profile(std::int32_t profile_id);
[[nodiscard]] Query find_by_id(std::int32_t id);
[[nodiscard]] Query find_by_uuid(std::int32_t profile_id, const std::string& uuid);
[[nodiscard]] Query max_page_position(std::int32_t profile_id);  // rows: decode_max_position_row
}  // namespace boards

namespace pages {
[[nodiscard]] Query insert(std::int32_t board_id, std::int32_t position);  // RETURNING `board_id`, `position`
}  // namespace pages

namespace items {
[[nodiscard]] Query insert(const NewItemRow& item);
[[nodiscard]] Query find_by_id(std::int32_t id);
[[nodiscard]] Query find_at_position(std::int32_t board_id, std::int32_t row, std::int32_t col);
[[nodiscard]] Query list_by_board(std::int32_t board_id);
[[nodiscard]] Query update(std::int32_t id, const NewItemRow& item);
[[nodiscard]] Query update_state(std::int32_t id, const std::optional<std::string>& state);
// The same write, giving back no row; with `expected`, only while the row is still at that place
// and its column holds exactly that text.
[[nodiscard]] Query write_state(std::int32_t id, const std::string& state, const std::optional<ItemStateAt>& expected);
[[nodiscard]] Query delete_at_position(std::int32_t board_id, std::int32_t row, std::int32_t col);
}  // namespace items

namespace states {
[[nodiscard]] Query insert(std::int32_t item_id, const std::string& uuid,
                           const std::optional<std::string>& title);
[[nodiscard]] Query update(std::int32_t id, std::int32_t item_id, const std::string& uuid,
                           const std::optional<std::string>& title);
[[nodiscard]] Query delete_many(const std::vector<std::int32_t>& ids);
// State with title, icon and color; rows: decode_state_with_appearance_row.
[[nodiscard]] Query list_by_item(std::int32_t item_id);
}  // namespace states

namespace titles {
[[nodiscard]] Query upsert(const TitleRow& title);  // RETURNING the title list
}
namespace icons {
[[nodiscard]] Query upsert(const IconUpsert& icon);  // RETURNING the icon list
}
namespace colors {
[[nodiscard]] Query upsert(const ColorRow& color);  // RETURNING the color list
}

namespace triggers {
[[nodiscard]] Query insert(std::int32_t item_id, std::int32_t action_list_id, const std::string& type);
[[nodiscard]] Query update_type(std::int32_t id, const std::string& type);
[[nodiscard]] Query delete_many(const std::vector<std::int32_t>& ids);
[[nodiscard]] Query delete_by_item(std::int32_t item_id);
[[nodiscard]] Query list_by_item(std::int32_t item_id);
[[nodiscard]] Query find_by_action_list(std::int32_t action_list_id);
}  // namespace triggers

namespace actions {
[[nodiscard]] Query insert(const NewAction& action);
// Fails with empty_changeset_error() when no value is present.
[[nodiscard]] Result<Query, QueryError> update(const ActionChanges& changes);
[[nodiscard]] Query delete_many(const std::vector<std::int32_t>& ids);
[[nodiscard]] Query delete_by_action_lists(const std::vector<std::int32_t>& action_list_ids);
[[nodiscard]] Query list_by_action_lists(const std::vector<std::int32_t>& action_list_ids);
[[nodiscard]] Query list_by_action_list(std::int32_t action_list_id);
[[nodiscard]] Query find_by_uuid(const std::string& uuid);
[[nodiscard]] Query list_by_group(const std::string& group);
}  // namespace actions

namespace action_lists {
[[nodiscard]] Query insert();  // DEFAULT VALUES RETURNING `id`
[[nodiscard]] Query delete_many(const std::vector<std::int32_t>& ids);
}  // namespace action_lists

namespace action_child_lists {
[[nodiscard]] Query insert(std::int32_t action_id, std::int32_t action_list_id, const std::string& role);
[[nodiscard]] Query delete_by_action(std::int32_t action_id);
[[nodiscard]] Query delete_by_action_and_roles(std::int32_t action_id, const std::vector<std::string>& roles);
[[nodiscard]] Query list_by_actions(const std::vector<std::int32_t>& action_ids);
[[nodiscard]] Query find(std::int32_t action_id, const std::string& role);
}  // namespace action_child_lists

namespace events {
[[nodiscard]] Query insert(const NewEvent& event);
[[nodiscard]] Query find_by_id(std::int32_t id);
[[nodiscard]] Query list_global();
[[nodiscard]] Query list_by_item(std::int32_t item_id);
[[nodiscard]] Query list_by_group(std::int32_t event_group_id);
// The second step of the read by source: the events with these ids, by id.
[[nodiscard]] Query list_by_ids(const std::vector<std::int32_t>& ids);
[[nodiscard]] Query count_by_queue();  // rows: decode_queue_event_count_row
[[nodiscard]] Query rename(std::int32_t id, const std::string& name);
[[nodiscard]] Query update_name_and_settings(std::int32_t id, const std::string& name,
                                             const std::optional<std::string>& settings);
[[nodiscard]] Query set_enabled(std::int32_t id, bool enabled);
[[nodiscard]] Query set_item(std::int32_t id, std::optional<std::int32_t> item_id);
[[nodiscard]] Query set_group(std::int32_t id, std::optional<std::int32_t> event_group_id);
[[nodiscard]] Query set_queue(std::int32_t id, std::optional<std::int32_t> queue_id);
[[nodiscard]] Query delete_many(const std::vector<std::int32_t>& ids);
}  // namespace events

namespace event_sources {
[[nodiscard]] Query insert(const NewEventSource& source);
[[nodiscard]] Query update(std::int32_t id, const std::string& group, const std::string& type,
                           const std::optional<std::string>& settings);
[[nodiscard]] Query delete_(std::int32_t id);
[[nodiscard]] Query delete_by_event(std::int32_t event_id);
[[nodiscard]] Query list_by_event(std::int32_t event_id);
// The sources of the events in hand, by source id.
[[nodiscard]] Query list_by_events(const std::vector<std::int32_t>& event_ids);
// The first step of the read by source: one event id per matching source (rows: decode_action_list_id_row).
[[nodiscard]] Query event_ids_by_source(const std::string& group, const std::string& type);
}  // namespace event_sources

namespace event_groups {
[[nodiscard]] Query insert(const std::string& name, bool enabled);
[[nodiscard]] Query rename(std::int32_t id, const std::string& name);
[[nodiscard]] Query set_enabled(std::int32_t id, bool enabled);
[[nodiscard]] Query delete_(std::int32_t id);
[[nodiscard]] Query find_by_id(std::int32_t id);
[[nodiscard]] Query list();  // by name without regard to case, then id
}  // namespace event_groups

namespace queues {
[[nodiscard]] Query insert(const std::string& name);
[[nodiscard]] Query rename(std::int32_t id, const std::string& name);
[[nodiscard]] Query delete_(std::int32_t id);
[[nodiscard]] Query find_by_id(std::int32_t id);
[[nodiscard]] Query list();
}  // namespace queues

namespace clients {
[[nodiscard]] Query insert(const NewClient& client);
// Fails with empty_changeset_error() when no value is present.
[[nodiscard]] Result<Query, QueryError> update(const ClientUpdate& changes);
[[nodiscard]] Query delete_(std::int32_t id);
[[nodiscard]] Query find_by_id(std::int32_t id);
[[nodiscard]] Query find_by_uuid(const std::string& uuid);
[[nodiscard]] Query list();
}  // namespace clients

namespace plugins {
[[nodiscard]] Query upsert(const std::string& name, const std::optional<std::string>& settings);
[[nodiscard]] Query update_settings(std::int32_t id,
                                    const std::optional<std::string>& settings);  // no RETURNING
[[nodiscard]] Query list();
[[nodiscard]] Query find_by_id(std::int32_t id);
[[nodiscard]] Query find_by_name(const std::string& name);
}  // namespace plugins

namespace variables {
[[nodiscard]] Query insert(const NewVariableRow& variable);
[[nodiscard]] Query update(std::int32_t id, const std::string& name, bool persistent,
                           const std::string& value);
[[nodiscard]] Query delete_by_uuid(const std::string& uuid);
[[nodiscard]] Query find_by_uuid(const std::string& uuid);
[[nodiscard]] Query list();
}  // namespace variables

namespace migrations {
[[nodiscard]] Query applied_versions();  // newest first; rows: decode_version_row
[[nodiscard]] Query insert_version(const std::string& version);
}  // namespace migrations

}  // namespace quorvane::state::sql
