/*
 * Turns the columns of one result row into a typed record by reading them strictly by position.
 * The decoders share nothing but the RowReader they are given: each read advances its cursor, so
 * the order of the reads has to match the column order of the query's SELECT or RETURNING list.
 * The first failing read leaves the decoder with that error, and the partly filled record is
 * dropped. Joined rows are put together from the single-table decoders, with read_optional_group
 * bounding the columns of each outer-joined table.
 */
#include "state/sql/rows.hpp"

namespace quorvane::state::sql {

// Reads one field into `target`, returning the failure from the enclosing decoder.
#define QUORVANE_READ(target, reader_call)                               \
    do {                                                                 \
        auto field_ = (reader_call);                                     \
        if (!field_) return ::quorvane::fail(std::move(field_.error())); \
        (target) = std::move(*field_);                                   \
    } while (false)

// Only the state text may be NULL, and it then stays absent; a NULL in one of the four integers
// fails the row.
Result<ItemRow, QueryError> decode_item_row(RowReader& reader) {
    ItemRow row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.board_id, read_integer_field(reader));
    QUORVANE_READ(row.row, read_integer_field(reader));
    QUORVANE_READ(row.col, read_integer_field(reader));
    QUORVANE_READ(row.state, read_nullable_text_field(reader));
    return row;
}

// Takes four columns, the same four that start a joined state row, so
// decode_state_with_appearance_row can call it before its groups.
Result<StateRow, QueryError> decode_state_row(RowReader& reader) {
    StateRow row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.uuid, read_text_field(reader));
    QUORVANE_READ(row.item_id, read_integer_field(reader));
    QUORVANE_READ(row.title, read_nullable_text_field(reader));
    return row;
}

// state_id is the one column here that cannot be NULL. In the joined read it therefore decides
// whether the title is present: a title row with NULL in the other five columns is still a title,
// while an unjoined one fails at state_id and becomes absent.
Result<TitleRow, QueryError> decode_title_row(RowReader& reader) {
    TitleRow row;
    QUORVANE_READ(row.state_id, read_integer_field(reader));
    QUORVANE_READ(row.font, read_nullable_text_field(reader));
    QUORVANE_READ(row.title, read_nullable_text_field(reader));
    QUORVANE_READ(row.align, read_nullable_text_field(reader));
    QUORVANE_READ(row.color, read_nullable_text_field(reader));
    QUORVANE_READ(row.size, read_nullable_integer_field(reader));
    return row;
}

// Five of the eight columns must be non-NULL. Read on its own, a NULL path or version fails the
// row; read as a group of the joined row, the same NULL makes the whole icon absent.
Result<IconRow, QueryError> decode_icon_row(RowReader& reader) {
    IconRow row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.state_id, read_integer_field(reader));
    QUORVANE_READ(row.position, read_integer_field(reader));
    QUORVANE_READ(row.path, read_text_field(reader));
    QUORVANE_READ(row.version, read_integer_field(reader));
    QUORVANE_READ(row.color, read_nullable_text_field(reader));
    QUORVANE_READ(row.scale, read_nullable_integer_field(reader));
    QUORVANE_READ(row.mode, read_nullable_text_field(reader));
    return row;
}

// A present ColorRow with an absent color differs from no ColorRow at all: the first is a stored
// row holding NULL, the second means that no row joined.
Result<ColorRow, QueryError> decode_color_row(RowReader& reader) {
    ColorRow row;
    QUORVANE_READ(row.state_id, read_integer_field(reader));
    QUORVANE_READ(row.color, read_nullable_text_field(reader));
    return row;
}

// Expects 4 + 6 + 8 + 2 = 20 columns: state, title, icon, color, the table order that
// states::list_by_item selects.
Result<StateWithAppearanceRow, QueryError> decode_state_with_appearance_row(RowReader& reader) {
    StateWithAppearanceRow row;
    QUORVANE_READ(row.state, decode_state_row(reader));
    // The counts must equal the number of reads in the group's decoder. Too small a count ends in
    // the end-of-row error, which fails the row instead of making the group absent; too large a
    // count shifts the groups after it.
    QUORVANE_READ(row.title, read_optional_group(reader, 6, decode_title_row));
    QUORVANE_READ(row.icon, read_optional_group(reader, 8, decode_icon_row));
    QUORVANE_READ(row.color, read_optional_group(reader, 2, decode_color_row));
    return row;
}

// item_id, event_group_id and queue_id are independent of each other and may each be NULL. Note
// that enabled comes before settings here, while decode_action_row reads them the other way round.
Result<EventRow, QueryError> decode_event_row(RowReader& reader) {
    EventRow row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.action_list_id, read_integer_field(reader));
    QUORVANE_READ(row.item_id, read_nullable_integer_field(reader));
    QUORVANE_READ(row.event_group_id, read_nullable_integer_field(reader));
    QUORVANE_READ(row.queue_id, read_nullable_integer_field(reader));
    QUORVANE_READ(row.name, read_text_field(reader));
    QUORVANE_READ(row.enabled, read_bool_field(reader));
    QUORVANE_READ(row.settings, read_nullable_text_field(reader));
    return row;
}

Result<EventSource, QueryError> decode_event_source_row(RowReader& reader) {
    EventSource row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.event_id, read_integer_field(reader));
    QUORVANE_READ(row.group, read_text_field(reader));
    QUORVANE_READ(row.type, read_text_field(reader));
    QUORVANE_READ(row.settings, read_nullable_text_field(reader));
    return row;
}

Result<EventGroup, QueryError> decode_event_group_row(RowReader& reader) {
    EventGroup row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.name, read_text_field(reader));
    QUORVANE_READ(row.enabled, read_bool_field(reader));
    return row;
}

// The count is read as 64 bits, unlike the ids. The queue id is read as nullable although
// events::count_by_queue filters out the NULL ones.
Result<QueueEventCount, QueryError> decode_queue_event_count_row(RowReader& reader) {
    QueueEventCount row;
    QUORVANE_READ(row.queue_id, read_nullable_integer_field(reader));
    QUORVANE_READ(row.count, read_count_field(reader));
    return row;
}

// Two pairs of neighbours share a type, type with group and position with nothing but integers
// around it, so swapping type and group would still decode without an error and give wrong
// records.
Result<ActionRow, QueryError> decode_action_row(RowReader& reader) {
    ActionRow row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.uuid, read_text_field(reader));
    QUORVANE_READ(row.action_list_id, read_integer_field(reader));
    QUORVANE_READ(row.type, read_text_field(reader));
    QUORVANE_READ(row.group, read_text_field(reader));
    QUORVANE_READ(row.position, read_integer_field(reader));
    QUORVANE_READ(row.settings, read_nullable_text_field(reader));
    QUORVANE_READ(row.enabled, read_bool_field(reader));
    return row;
}

Result<TriggerRow, QueryError> decode_trigger_row(RowReader& reader) {
    TriggerRow row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.action_list_id, read_integer_field(reader));
    QUORVANE_READ(row.item_id, read_integer_field(reader));
    QUORVANE_READ(row.type, read_text_field(reader));
    return row;
}

Result<ActionChildList, QueryError> decode_action_child_list_row(RowReader& reader) {
    ActionChildList row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.action_id, read_integer_field(reader));
    QUORVANE_READ(row.action_list_id, read_integer_field(reader));
    QUORVANE_READ(row.role, read_text_field(reader));
    return row;
}

// The value arrives as text whatever the type column says; nothing here checks that the two fit
// together.
Result<VariableRow, QueryError> decode_variable_row(RowReader& reader) {
    VariableRow row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.uuid, read_text_field(reader));
    QUORVANE_READ(row.name, read_text_field(reader));
    QUORVANE_READ(row.type, read_text_field(reader));
    QUORVANE_READ(row.persistent, read_bool_field(reader));
    QUORVANE_READ(row.value, read_text_field(reader));
    return row;
}

Result<StoredClient, QueryError> decode_client_row(RowReader& reader) {
    StoredClient row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.uuid, read_text_field(reader));
    QUORVANE_READ(row.name, read_text_field(reader));
    QUORVANE_READ(row.profile_id, read_integer_field(reader));
    QUORVANE_READ(row.board_id, read_integer_field(reader));
    return row;
}

Result<StoredPluginSettings, QueryError> decode_plugin_row(RowReader& reader) {
    StoredPluginSettings row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.name, read_text_field(reader));
    QUORVANE_READ(row.settings, read_nullable_text_field(reader));
    return row;
}

Result<StoredQueue, QueryError> decode_queue_row(RowReader& reader) {
    StoredQueue row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.name, read_text_field(reader));
    return row;
}

// Sets id and name only, so layout and style keep their absent defaults unless decode_joined_row
// fills them afterwards.
Result<StoredProfile, QueryError> decode_profile_row(RowReader& reader) {
    StoredProfile row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.name, read_text_field(reader));
    return row;
}

// A layout row with NULL rows and cols still decodes to a present layout, because profile_id alone
// is required.
Result<StoredLayout, QueryError> decode_layout_group(RowReader& reader) {
    StoredLayout row;
    QUORVANE_READ(row.profile_id, read_integer_field(reader));
    QUORVANE_READ(row.rows, read_nullable_integer_field(reader));
    QUORVANE_READ(row.cols, read_nullable_integer_field(reader));
    return row;
}

// Nine columns, of which just profile_id is required. Adding a column means changing the read
// here, the group count in decode_joined_row and the column lists in profiles::upsert_style
// together.
Result<StoredStyle, QueryError> decode_style_group(RowReader& reader) {
    StoredStyle row;
    QUORVANE_READ(row.profile_id, read_integer_field(reader));
    QUORVANE_READ(row.spacing, read_nullable_integer_field(reader));
    QUORVANE_READ(row.item_border, read_nullable_integer_field(reader));
    QUORVANE_READ(row.item_border_color, read_nullable_text_field(reader));
    QUORVANE_READ(row.item_border_radius, read_nullable_integer_field(reader));
    QUORVANE_READ(row.item_background_color, read_nullable_text_field(reader));
    QUORVANE_READ(row.item_background_image, read_nullable_text_field(reader));
    QUORVANE_READ(row.background_image, read_nullable_text_field(reader));
    QUORVANE_READ(row.background_color, read_nullable_text_field(reader));
    return row;
}

// Expects 2 + 3 + 9 = 14 columns: profile, layout, style.
Result<StoredProfile, QueryError> decode_joined_row(RowReader& reader) {
    StoredProfile row;
    // This assigns the whole record, so it has to come first; after the groups it would reset
    // layout and style to absent.
    QUORVANE_READ(row, decode_profile_row(reader));
    QUORVANE_READ(row.layout, read_optional_group(reader, 3, decode_layout_group));
    QUORVANE_READ(row.style, read_optional_group(reader, 9, decode_style_group));
    return row;
}

// Consumes exactly the five board columns and leaves the cursor on the page's first column, where
// decode_board_with_page_row goes on.
Result<StoredBoard, QueryError> decode_board_part(RowReader& reader) {
    StoredBoard row;
    QUORVANE_READ(row.id, read_integer_field(reader));
    QUORVANE_READ(row.profile_id, read_integer_field(reader));
    QUORVANE_READ(row.uuid, read_text_field(reader));
    QUORVANE_READ(row.name, read_nullable_text_field(reader));
    QUORVANE_READ(row.icon, read_nullable_text_field(reader));
    return row;
}

Result<StoredPage, QueryError> decode_page_group(RowReader& reader) {
    StoredPage row;
    QUORVANE_READ(row.board_id, read_integer_field(reader));
    QUORVANE_READ(row.position, read_integer_field(reader));
    return row;
}

// Expects 5 + 2 = 7 columns. Both page columns are required, so a NULL in either gives a board
// without a page.
Result<StoredBoard, QueryError> decode_board_with_page_row(RowReader& reader) {
    StoredBoard row;
    QUORVANE_READ(row, decode_board_part(reader));
    QUORVANE_READ(row.page, read_optional_group(reader, 2, decode_page_group));
    return row;
}

Result<std::int32_t, QueryError> decode_action_list_id_row(RowReader& reader) {
    return read_integer_field(reader);
}

// NULL is an ordinary result here: max() over no rows still yields one row, holding NULL, which
// means there is no position yet.
Result<std::optional<std::int32_t>, QueryError> decode_max_position_row(RowReader& reader) {
    return read_nullable_integer_field(reader);
}

Result<std::string, QueryError> decode_version_row(RowReader& reader) {
    return read_text_field(reader);
}

#undef QUORVANE_READ

}  // namespace quorvane::state::sql
