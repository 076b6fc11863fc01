/*
 * Each function builds a statement from its arguments, and fetch_first runs it on the given
 * connection and passes the returned row to the decoder named beside it. Statement and decoder
 * form a pair: the decoder must take the columns in the order the statement returns them, which
 * the compiler cannot check. Title, icon and color use an upsert, the rest a plain insert. No
 * transaction is opened here, so inserts that must succeed or fail together need one begun by the
 * caller.
 */
#include "state/sql/inserts.hpp"

#include "state/sql/run.hpp"

namespace quorvane::state::sql {

QueryResult<ItemRow> insert_returning_item(Connection& connection, const NewItemRow& item) {
    return fetch_first(connection, items::insert(item), decode_item_row);
}

// No id is passed in; the caller learns it from the returned row.
QueryResult<StateRow> insert_returning_state(Connection& connection, std::int32_t item_id,
                                             const std::string& uuid,
                                             const std::optional<std::string>& title) {
    return fetch_first(connection, states::insert(item_id, uuid, title), decode_state_row);
}

QueryResult<StoredBoard> insert_returning_board(Connection& connection, const NewBoard& board) {
    return fetch_first(connection, boards::insert(board), decode_board_part);
}

// Both numbers have the same type, so swapping them would still compile. The board comes first, as
// in the page column list.
QueryResult<StoredPage> insert_returning_page(Connection& connection, std::int32_t board_id,
                                              std::int32_t position) {
    return fetch_first(connection, pages::insert(board_id, position), decode_page_group);
}

// The name is not checked before the statement runs; if a table constraint rejects it, the caller
// sees that as the QueryError.
QueryResult<StoredProfile> insert_returning_profile(Connection& connection, const std::string& name) {
    return fetch_first(connection, profiles::insert(name), decode_profile_row);
}

QueryResult<StoredClient> insert_returning_client(Connection& connection, const NewClient& client) {
    return fetch_first(connection, clients::insert(client), decode_client_row);
}

QueryResult<StoredQueue> insert_returning_queue(Connection& connection, const std::string& name) {
    return fetch_first(connection, queues::insert(name), decode_queue_row);
}

// Input and result share a type, but the result is what the table holds after the upsert, which
// may be a row that existed before the call.
QueryResult<TitleRow> insert_returning_title(Connection& connection, const TitleRow& title) {
    return fetch_first(connection, titles::upsert(title), decode_title_row);
}

QueryResult<IconRow> insert_returning_icon(Connection& connection, const IconUpsert& icon) {
    return fetch_first(connection, icons::upsert(icon), decode_icon_row);
}

QueryResult<ColorRow> insert_returning_color(Connection& connection, const ColorRow& color) {
    return fetch_first(connection, colors::upsert(color), decode_color_row);
}

QueryResult<ActionRow> insert_returning_action(Connection& connection, const NewAction& action) {
    return fetch_first(connection, actions::insert(action), decode_action_row);
}

// The column list of action_list has only an id, so the result is that bare number and not a row
// type.
QueryResult<std::int32_t> insert_returning_action_list(Connection& connection) {
    return fetch_first(connection, action_lists::insert(), decode_action_list_id_row);
}

// The two ids are both plain integers: the action that gets the child list comes first, the list
// itself second.
QueryResult<ActionChildList> insert_returning_action_child_list(Connection& connection,
                                                                std::int32_t action_id,
                                                                std::int32_t action_list_id,
                                                                const std::string& role) {
    return fetch_first(connection, action_child_lists::insert(action_id, action_list_id, role),
                       decode_action_child_list_row);
}

// The item precedes the action list here, while the trigger column list names action_list_id
// before item_id. The parameter order cannot be read off the column list.
QueryResult<TriggerRow> insert_returning_trigger(Connection& connection, std::int32_t item_id,
                                                 std::int32_t action_list_id, const std::string& type) {
    return fetch_first(connection, triggers::insert(item_id, action_list_id, type), decode_trigger_row);
}

QueryResult<EventRow> insert_returning_event(Connection& connection, const NewEvent& event) {
    return fetch_first(connection, events::insert(event), decode_event_row);
}

QueryResult<EventSource> insert_returning_event_source(Connection& connection, const NewEventSource& source) {
    return fetch_first(connection, event_sources::insert(source), decode_event_source_row);
}

// The two arguments go straight into the statement, and the decoded result shows the group as
// stored, with its id.
QueryResult<EventGroup> insert_returning_event_group(Connection& connection, const std::string& name,
                                                     bool enabled) {
    return fetch_first(connection, event_groups::insert(name, enabled), decode_event_group_row);
}

// The value is not compared with its declared type here. VariableRepository promises that check
// before anything is written, so it has to come before this call.
QueryResult<VariableRow> insert_returning_variable(Connection& connection, const NewVariableRow& variable) {
    return fetch_first(connection, variables::insert(variable), decode_variable_row);
}

}  // namespace quorvane::state::sql
