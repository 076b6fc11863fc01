/*
 * Stores variables as a type name plus a text and turns them back into typed values. Reads and
 * writes share one conversion: inserts and updates return the row the database hands back,
 * converted exactly as a later read would convert it. A value is turned into text before its
 * statement runs, so one that cannot be written leaves the table untouched.
 */
#include "state/repositories/sqlite_variable_repository.hpp"

#include <utility>
#include <vector>

#include "state/repositories/repository_support.hpp"
#include "state/sql/inserts.hpp"
#include "state/sql/run.hpp"
#include "state/sql/statements.hpp"

namespace quorvane::state {

namespace {

// The type first, then the value under that type; the first failure drops the row.
RepositoryResult<StoredVariable> convert_variable_row(sql::VariableRow row) {
    auto type = domain::VariableType::from_str(row.type);
    if (!type) return fail(std::move(type.error()));
    // The text has no meaning on its own, so the type parsed above decides how it is read. This
    // must run before the row's strings are moved out below.
    auto value = domain::VariableValue::parse_stored(*type, row.value);
    if (!value) return fail(std::move(value.error()));
    StoredVariable variable;
    variable.id = row.id;
    variable.uuid = std::move(row.uuid);
    variable.name = std::move(row.name);
    variable.type = *type;
    variable.persistent = row.persistent;
    // Moving is fine here because value is not used again; type is copied, having served the parse
    // already.
    variable.value = std::move(*value);
    return variable;
}

}  // namespace

RepositoryResult<std::vector<StoredVariable>> SqliteVariableRepository::list(Connection& connection) const {
    return detail::lift_all(sql::fetch_all(connection, sql::variables::list(), sql::decode_variable_row),
                            convert_variable_row);
}

RepositoryResult<std::optional<StoredVariable>> SqliteVariableRepository::find_by_uuid(
    Connection& connection, const std::string& uuid) const {
    // The match on uuid is left to the SQL statement, unlike the lookup by name below.
    return detail::lift_optional(
        sql::fetch_optional(connection, sql::variables::find_by_uuid(uuid), sql::decode_variable_row),
        convert_variable_row);
}

RepositoryResult<std::optional<StoredVariable>> SqliteVariableRepository::find_by_name(
    Connection& connection, const std::string& name) const {
    // Reads the whole table and compares names in C++, so the cost grows with the number of
    // variables, even for a name that is not there. A failed list goes into the helper as it is.
    return detail::find_by_folded_name(list(connection), name);
}

RepositoryResult<StoredVariable> SqliteVariableRepository::insert(Connection& connection,
                                                                  const NewVariable& variable) const {
    // Stops a value that does not fit its declared type before any SQL runs. Without it the
    // mismatch would first show when the returned row is converted, after the insert had run.
    if (auto checked = variable.value.check_type(variable.type); !checked)
        return fail(std::move(checked.error()));
    auto text = variable.value.to_stored_text();
    if (!text) return fail(std::move(text.error()));
    sql::NewVariableRow row;
    row.uuid = variable.uuid;
    row.name = variable.name;
    // Stored by name, since from_str has to recognise the same text on the way back.
    row.type = std::string(variable.type.name());
    row.persistent = variable.persistent;
    row.value = std::move(*text);
    return detail::lift(sql::insert_returning_variable(connection, row), convert_variable_row);
}

RepositoryResult<StoredVariable> SqliteVariableRepository::update(Connection& connection, std::int32_t id,
                                                                  const std::string& name,
                                                                  const domain::VariableValue& value,
                                                                  bool persistent) const {
    // No check against the stored type here: a value that does not read back under it fails
    // after the statement ran, and the caller's transaction decides.
    auto text = value.to_stored_text();
    if (!text) return fail(std::move(text.error()));
    // Neither type nor uuid is passed, so the new text is parsed under the type in the returned
    // row.
    return detail::lift(sql::fetch_first(connection, sql::variables::update(id, name, persistent, *text),
                                         sql::decode_variable_row),
                        convert_variable_row);
}

RepositoryStatus SqliteVariableRepository::delete_by_uuid(Connection& connection,
                                                          const std::string& uuid) const {
    // The status carries no row count, so a caller that must know whether the variable existed has
    // to look it up first.
    return detail::status(sql::execute_query(connection, sql::variables::delete_by_uuid(uuid)));
}

}  // namespace quorvane::state
