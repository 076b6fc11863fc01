/*
 * Carries out the storage operations for actions, action lists, child lists and triggers on a
 * connection the caller supplies. Each method obtains a statement or insert helper from the sql
 * layer, runs it, and passes the outcome through one of the detail lifts, which turn a query
 * failure into a DomainError and a decoded row into the caller's type. Nothing is kept between
 * calls and no transaction is opened here, so a change that needs several of these calls is atomic
 * only if the caller runs them inside its own transaction.
 */
#include "state/repositories/sqlite_action_repository.hpp"

#include <string>
#include <utility>
#include <vector>

#include "state/repositories/repository_support.hpp"
#include "state/sql/inserts.hpp"
#include "state/sql/run.hpp"
#include "state/sql/statements.hpp"

namespace quorvane::state {

namespace {

// The stored action as the row holds it: settings stay unparsed, and no children are loaded.
domain::Action convert_action_row(sql::ActionRow row) {
    domain::Action action;
    action.id = row.id;
    action.uuid = std::move(row.uuid);
    action.action_list_id = row.action_list_id;
    action.kind = std::move(row.type);
    action.group = std::move(row.group);
    action.position = row.position;
    action.settings = std::move(row.settings);
    action.enabled = row.enabled;
    return action;
}

// The type is stored as text and parsed back here, so from_stored must accept whatever text()
// produced when insert or update_type wrote the row.
StoredTrigger convert_trigger_row(sql::TriggerRow row) {
    StoredTrigger trigger;
    trigger.id = row.id;
    trigger.action_list_id = row.action_list_id;
    trigger.item_id = row.item_id;
    trigger.type = domain::TriggerType::from_stored(row.type);
    return trigger;
}

}  // namespace

// Actions.

RepositoryResult<std::vector<domain::Action>> SqliteActionRepository::list_by_action_lists(
    Connection& connection, const std::vector<std::int32_t>& action_list_ids) const {
    // Rows pass through two steps: decode_action_row reads the columns, then convert_action_row
    // builds the domain value. The second step returns a plain Action rather than a result, so
    // only the query layer can make this fail, and the rows keep the order the statement gave
    // them.
    return detail::lift_all(sql::fetch_all(connection, sql::actions::list_by_action_lists(action_list_ids),
                                           sql::decode_action_row),
                            convert_action_row);
}

RepositoryResult<std::vector<domain::Action>> SqliteActionRepository::list_by_action_list(
    Connection& connection, std::int32_t action_list_id) const {
    return detail::lift_all(
        sql::fetch_all(connection, sql::actions::list_by_action_list(action_list_id), sql::decode_action_row),
        convert_action_row);
}

RepositoryResult<std::optional<domain::Action>> SqliteActionRepository::find_by_uuid(
    Connection& connection, const std::string& uuid) const {
    // No matching row is a success holding an empty optional; an error means that the query itself
    // failed.
    return detail::lift_optional(
        sql::fetch_optional(connection, sql::actions::find_by_uuid(uuid), sql::decode_action_row),
        convert_action_row);
}

RepositoryResult<std::vector<domain::Action>> SqliteActionRepository::list_by_group(
    Connection& connection, const std::string& group) const {
    return detail::lift_all(
        sql::fetch_all(connection, sql::actions::list_by_group(group), sql::decode_action_row),
        convert_action_row);
}

RepositoryResult<domain::Action> SqliteActionRepository::insert(Connection& connection,
                                                                const NewAction& action) const {
    // The result is built from the row the insert hands back, not from the argument, so it carries
    // the stored id.
    return detail::lift(sql::insert_returning_action(connection, action), convert_action_row);
}

RepositoryResult<domain::Action> SqliteActionRepository::update(Connection& connection,
                                                                const ActionChanges& changes) const {
    // No value present is refused before anything is sent; a missing row is an error here.
    auto query = sql::actions::update(changes);
    // Building the statement can itself fail, so its result has to be checked before the
    // dereference below.
    if (!query) return fail(detail::infrastructure(query.error()));
    // Plain lift is used rather than lift_found, so a missing row reaches the caller as the same
    // kind of error as other query failures, not as a separate not-found error.
    return detail::lift(sql::fetch_first(connection, *query, sql::decode_action_row), convert_action_row);
}

RepositoryResult<std::uint64_t> SqliteActionRepository::delete_many(
    Connection& connection, const std::vector<std::int32_t>& ids) const {
    // The count is the number of rows changed, not the number of ids passed: if three ids lead to
    // two deleted rows, the result is 2 and still a success. Callers that need every id to exist
    // must compare the two.
    return detail::changed_count(sql::execute_query(connection, sql::actions::delete_many(ids)));
}

RepositoryResult<std::uint64_t> SqliteActionRepository::delete_by_action_lists(
    Connection& connection, const std::vector<std::int32_t>& action_list_ids) const {
    return detail::changed_count(
        sql::execute_query(connection, sql::actions::delete_by_action_lists(action_list_ids)));
}

// Action lists.

RepositoryResult<ActionList> SqliteActionListRepository::insert(Connection& connection) const {
    // The insert yields only the new id, so the ActionList is put together here with its other
    // member empty.
    return detail::lift(sql::insert_returning_action_list(connection), [](std::int32_t id) {
        return ActionList{id, {}};
    });
}

RepositoryResult<std::uint64_t> SqliteActionListRepository::delete_many(
    Connection& connection, const std::vector<std::int32_t>& ids) const {
    return detail::changed_count(sql::execute_query(connection, sql::action_lists::delete_many(ids)));
}

// Child lists.

RepositoryResult<std::vector<ActionChildList>> SqliteActionChildListRepository::list_by_actions(
    Connection& connection, const std::vector<std::int32_t>& action_ids) const {
    // The decoder already produces ActionChildList, so the lift without a conversion is enough.
    return detail::lift(sql::fetch_all(connection, sql::action_child_lists::list_by_actions(action_ids),
                                       sql::decode_action_child_list_row));
}

RepositoryResult<std::optional<ActionChildList>> SqliteActionChildListRepository::find(
    Connection& connection, std::int32_t action_id, const std::string& role) const {
    // Here the optional as a whole is the lifted value, so an absent row passes through as an
    // empty optional; lift_optional is needed only where the row inside must be converted.
    return detail::lift(sql::fetch_optional(connection, sql::action_child_lists::find(action_id, role),
                                            sql::decode_action_child_list_row));
}

RepositoryResult<ActionChildList> SqliteActionChildListRepository::insert(Connection& connection,
                                                                          std::int32_t action_id,
                                                                          std::int32_t action_list_id,
                                                                          const std::string& role) const {
    // Both ids are std::int32_t, so swapping them would still compile: the owning action comes
    // first, then the list attached to it.
    return detail::lift(sql::insert_returning_action_child_list(connection, action_id, action_list_id, role));
}

RepositoryResult<std::uint64_t> SqliteActionChildListRepository::delete_by_action(
    Connection& connection, std::int32_t action_id) const {
    return detail::changed_count(
        sql::execute_query(connection, sql::action_child_lists::delete_by_action(action_id)));
}

RepositoryResult<std::uint64_t> SqliteActionChildListRepository::delete_by_action_and_roles(
    Connection& connection, std::int32_t action_id, const std::vector<std::string>& roles) const {
    // Unlike delete_by_action, this passes the roles to the statement as well as the action id.
    return detail::changed_count(sql::execute_query(
        connection, sql::action_child_lists::delete_by_action_and_roles(action_id, roles)));
}

// Triggers.

RepositoryResult<std::vector<StoredTrigger>> SqliteTriggerRepository::list_by_item(
    Connection& connection, std::int32_t item_id) const {
    return detail::lift_all(
        sql::fetch_all(connection, sql::triggers::list_by_item(item_id), sql::decode_trigger_row),
        convert_trigger_row);
}

RepositoryResult<StoredTrigger> SqliteTriggerRepository::insert(Connection& connection, std::int32_t item_id,
                                                                std::int32_t action_list_id,
                                                                domain::TriggerType type) const {
    // The type is written in its text() form, which convert_trigger_row parses again when the
    // returned row is converted, so the caller gets the type as it reads back from storage.
    return detail::lift(
        sql::insert_returning_trigger(connection, item_id, action_list_id, std::string(type.text())),
        convert_trigger_row);
}

RepositoryResult<StoredTrigger> SqliteTriggerRepository::update_type(Connection& connection, std::int32_t id,
                                                                     domain::TriggerType type) const {
    // fetch_first treats a missing row as an error, so an unknown id fails here instead of giving
    // an empty result.
    return detail::lift(sql::fetch_first(connection, sql::triggers::update_type(id, std::string(type.text())),
                                         sql::decode_trigger_row),
                        convert_trigger_row);
}

RepositoryResult<std::uint64_t> SqliteTriggerRepository::delete_many(
    Connection& connection, const std::vector<std::int32_t>& ids) const {
    return detail::changed_count(sql::execute_query(connection, sql::triggers::delete_many(ids)));
}

RepositoryResult<std::uint64_t> SqliteTriggerRepository::delete_by_item(Connection& connection,
                                                                        std::int32_t item_id) const {
    // Zero changed rows is a success, so an item without triggers needs no check beforehand.
    return detail::changed_count(sql::execute_query(connection, sql::triggers::delete_by_item(item_id)));
}

RepositoryResult<std::optional<StoredTrigger>> SqliteTriggerRepository::find_by_action_list(
    Connection& connection, std::int32_t action_list_id) const {
    // fetch_optional, in contrast to the fetch_first in update_type, makes a list that no trigger
    // uses an ordinary empty answer.
    return detail::lift_optional(
        sql::fetch_optional(connection, sql::triggers::find_by_action_list(action_list_id),
                            sql::decode_trigger_row),
        convert_trigger_row);
}

}  // namespace quorvane::state
