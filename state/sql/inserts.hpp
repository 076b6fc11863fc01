/*
 * Declares the calls that add one row and return it as stored, all with the same shape: the
 * connection first, then the new values, and a result holding either the decoded row or a
 * QueryError. Some calls need ids that others produce, so related rows are added parent first,
 * each id being taken from the returned row. The results are marked nodiscard because a failure is
 * reported only through them.
 */
#pragma once

// INSERT ... RETURNING runners: each renders its table's insert (or upsert), runs it on the
// connection of the caller's transaction and decodes the first returned row. No row back is the
// query layer's not-found error; any SQLite failure is returned as it came.

#include <cstdint>
#include <optional>
#include <string>

#include "kit/result.hpp"
#include "state/db/connection.hpp"
#include "state/db/query_error.hpp"
#include "state/sql/rows.hpp"
#include "state/sql/statements.hpp"

namespace quorvane::state::sql {

// Fixes the error side to QueryError, so the signatures below differ only in what they return on
// success.
template <typename T>
using QueryResult = Result<T, QueryError>;

[[nodiscard]] QueryResult<ItemRow> insert_returning_item(Connection& connection, const NewItemRow& item);
// The item must be added first, since its id is an argument here. A state may have no title, which
// is passed as an empty optional and differs from an empty string.
[[nodiscard]] QueryResult<StateRow> insert_returning_state(Connection& connection, std::int32_t item_id,
                                                           const std::string& uuid,
                                                           const std::optional<std::string>& title);
[[nodiscard]] QueryResult<StoredBoard> insert_returning_board(Connection& connection, const NewBoard& board);
// The position is chosen by the caller; this call takes it as given and returns the stored page.
[[nodiscard]] QueryResult<StoredPage> insert_returning_page(Connection& connection, std::int32_t board_id,
                                                            std::int32_t position);
[[nodiscard]] QueryResult<StoredProfile> insert_returning_profile(Connection& connection,
                                                                  const std::string& name);
[[nodiscard]] QueryResult<StoredClient> insert_returning_client(Connection& connection,
                                                                const NewClient& client);
[[nodiscard]] QueryResult<StoredQueue> insert_returning_queue(Connection& connection,
                                                              const std::string& name);
// Title, icon and color calls may update a row that is already there, so a successful result does
// not mean that a row was added.
[[nodiscard]] QueryResult<TitleRow> insert_returning_title(Connection& connection, const TitleRow& title);
[[nodiscard]] QueryResult<IconRow> insert_returning_icon(Connection& connection, const IconUpsert& icon);
[[nodiscard]] QueryResult<ColorRow> insert_returning_color(Connection& connection, const ColorRow& color);
[[nodiscard]] QueryResult<ActionRow> insert_returning_action(Connection& connection, const NewAction& action);
// Usually an early step: the child list and trigger calls below take the id returned here, and an
// action row has an action_list_id column as well.
[[nodiscard]] QueryResult<std::int32_t> insert_returning_action_list(Connection& connection);
// A nested list takes three steps: add the action, add the list that will be its child, then join
// the two ids here under a role.
[[nodiscard]] QueryResult<ActionChildList> insert_returning_action_child_list(Connection& connection,
                                                                              std::int32_t action_id,
                                                                              std::int32_t action_list_id,
                                                                              const std::string& role);
// Needs both an item and an action list to exist already. The type is plain text and is not
// checked against a set of known types at this level.
[[nodiscard]] QueryResult<TriggerRow> insert_returning_trigger(Connection& connection, std::int32_t item_id,
                                                               std::int32_t action_list_id,
                                                               const std::string& type);
[[nodiscard]] QueryResult<EventRow> insert_returning_event(Connection& connection, const NewEvent& event);
// A source row has an event_id column, so its event is added first and the id taken from that
// result.
[[nodiscard]] QueryResult<EventSource> insert_returning_event_source(Connection& connection,
                                                                     const NewEventSource& source);
[[nodiscard]] QueryResult<EventGroup> insert_returning_event_group(Connection& connection,
                                                                   const std::string& name, bool enabled);
// Works on the row form of a variable; the conversion to and from the domain value belongs to the
// callers.
[[nodiscard]] QueryResult<VariableRow> insert_returning_variable(Connection& connection,
                                                                 const NewVariableRow& variable);

}  // namespace quorvane::state::sql
