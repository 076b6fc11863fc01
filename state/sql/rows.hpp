#pragma once

// The row types of the result rows and their decoders. Rows whose stored record needs nothing of
// the domain model decode straight into that record (state/records); the others decode into the
// plain rows below, which the repositories turn into their records (snapshot text, trigger type,
// variable value).

#include <cstdint>
#include <optional>
#include <string>

#include "kit/result.hpp"
#include "state/db/query_error.hpp"
#include "state/records/action_columns.hpp"
#include "state/records/board.hpp"
#include "state/records/client.hpp"
#include "state/records/event_columns.hpp"
#include "state/sql/row_reader.hpp"

namespace quorvane::state::sql {

struct ItemRow {
    std::int32_t id = 0;
    std::int32_t board_id = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;
    std::optional<std::string> state;  // the snapshot's JSON text
    friend bool operator==(const ItemRow&, const ItemRow&) = default;
};

struct StateRow {
    std::int32_t id = 0;
    std::string uuid;
    std::int32_t item_id = 0;
    std::optional<std::string> title;
    friend bool operator==(const StateRow&, const StateRow&) = default;
};

// Also the insert record of the title upsert: an absent value leaves its column out.
struct TitleRow {
    std::int32_t state_id = 0;
    std::optional<std::string> font;
    std::optional<std::string> title;
    std::optional<std::string> align;
    std::optional<std::string> color;
    std::optional<std::int32_t> size;
    friend bool operator==(const TitleRow&, const TitleRow&) = default;
};

struct IconRow {
    std::int32_t id = 0;
    std::int32_t state_id = 0;
    std::int32_t position = 0;
    std::string path;
    std::int32_t version = 0;
    std::optional<std::string> color;
    std::optional<std::int32_t> scale;
    std::optional<std::string> mode;
    friend bool operator==(const IconRow&, const IconRow&) = default;
};

// Also the insert record of the color upsert.
struct ColorRow {
    std::int32_t state_id = 0;
    std::optional<std::string> color;
    friend bool operator==(const ColorRow&, const ColorRow&) = default;
};

// One row of the state read: the state and each appearance row that joined.
struct StateWithAppearanceRow {
    StateRow state;
    std::optional<TitleRow> title;
    std::optional<IconRow> icon;
    std::optional<ColorRow> color;
    friend bool operator==(const StateWithAppearanceRow&, const StateWithAppearanceRow&) = default;
};

struct EventRow {
    std::int32_t id = 0;
    std::int32_t action_list_id = 0;
    std::optional<std::int32_t> item_id;
    std::optional<std::int32_t> event_group_id;
    std::optional<std::int32_t> queue_id;
    std::string name;
    bool enabled = false;
    std::optional<std::string> settings;
    friend bool operator==(const EventRow&, const EventRow&) = default;
};

struct ActionRow {
    std::int32_t id = 0;
    std::string uuid;
    std::int32_t action_list_id = 0;
    std::string type;
    std::string group;
    std::int32_t position = 0;
    std::optional<std::string> settings;
    bool enabled = false;
    friend bool operator==(const ActionRow&, const ActionRow&) = default;
};

struct TriggerRow {
    std::int32_t id = 0;
    std::int32_t action_list_id = 0;
    std::int32_t item_id = 0;
    std::string type;  // the trigger type's text
    friend bool operator==(const TriggerRow&, const TriggerRow&) = default;
};

struct VariableRow {
    std::int32_t id = 0;
    std::string uuid;
    std::string name;
    std::string type;  // "string", "number" or "boolean"
    bool persistent = false;
    std::string value;  // the value's stored text
    friend bool operator==(const VariableRow&, const VariableRow&) = default;
};

// Each decoder reads its columns from the reader's position on and stops at the first failure.
[[nodiscard]] Result<ItemRow, QueryError> decode_item_row(RowReader& reader);
[[nodiscard]] Result<StateRow, QueryError> decode_state_row(RowReader& reader);
[[nodiscard]] Result<TitleRow, QueryError> decode_title_row(RowReader& reader);
[[nodiscard]] Result<IconRow, QueryError> decode_icon_row(RowReader& reader);
[[nodiscard]] Result<ColorRow, QueryError> decode_color_row(RowReader& reader);
[[nodiscard]] Result<StateWithAppearanceRow, QueryError> decode_state_with_appearance_row(RowReader& reader);
[[nodiscard]] Result<EventRow, QueryError> decode_event_row(RowReader& reader);
[[nodiscard]] Result<EventSource, QueryError> decode_event_source_row(RowReader& reader);
[[nodiscard]] Result<EventGroup, QueryError> decode_event_group_row(RowReader& reader);
[[nodiscard]] Result<QueueEventCount, QueryError> decode_queue_event_count_row(RowReader& reader);
[[nodiscard]] Result<ActionRow, QueryError> decode_action_row(RowReader& reader);
[[nodiscard]] Result<TriggerRow, QueryError> decode_trigger_row(RowReader& reader);
[[nodiscard]] Result<ActionChildList, QueryError> decode_action_child_list_row(RowReader& reader);
[[nodiscard]] Result<VariableRow, QueryError> decode_variable_row(RowReader& reader);
[[nodiscard]] Result<StoredClient, QueryError> decode_client_row(RowReader& reader);
[[nodiscard]] Result<StoredPluginSettings, QueryError> decode_plugin_row(RowReader& reader);
[[nodiscard]] Result<StoredQueue, QueryError> decode_queue_row(RowReader& reader);
// id and name; layout and style absent (profile insert and rename).
[[nodiscard]] Result<StoredProfile, QueryError> decode_profile_row(RowReader& reader);
// The profile read: profile, then the layout and style groups, each absent when no row joined.
[[nodiscard]] Result<StoredProfile, QueryError> decode_joined_row(RowReader& reader);
[[nodiscard]] Result<StoredLayout, QueryError> decode_layout_group(RowReader& reader);
[[nodiscard]] Result<StoredStyle, QueryError> decode_style_group(RowReader& reader);
// The board's five columns; page absent (board insert).
[[nodiscard]] Result<StoredBoard, QueryError> decode_board_part(RowReader& reader);
[[nodiscard]] Result<StoredPage, QueryError> decode_page_group(RowReader& reader);
// The board read: the board part, then the page group, absent when no page joined.
[[nodiscard]] Result<StoredBoard, QueryError> decode_board_with_page_row(RowReader& reader);
// A row of one int column (action list ids, profile ids, event ids).
[[nodiscard]] Result<std::int32_t, QueryError> decode_action_list_id_row(RowReader& reader);
// A row of one nullable int column (the highest page position).
[[nodiscard]] Result<std::optional<std::int32_t>, QueryError> decode_max_position_row(RowReader& reader);
// A row of one text column (the applied migration versions).
[[nodiscard]] Result<std::string, QueryError> decode_version_row(RowReader& reader);

}  // namespace quorvane::state::sql
