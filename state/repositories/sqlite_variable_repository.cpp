#include "state/repositories/sqlite_variable_repository.hpp"

#include <utility>
#include <vector>

#include "state/repositories/name_folding.hpp"
#include "state/repositories/repository_support.hpp"
#include "state/sql/inserts.hpp"
#include "state/sql/run.hpp"
#include "state/sql/statements.hpp"

namespace quorvane::state {

namespace {

using detail::infrastructure;

// The type first, then the value under that type; the first failure drops the row.
RepositoryResult<StoredVariable> convert_variable_row(sql::VariableRow row) {
    auto type = domain::VariableType::from_str(row.type);
    if (!type) return fail(std::move(type.error()));
    auto value = domain::VariableValue::parse_stored(*type, row.value);
    if (!value) return fail(std::move(value.error()));
    StoredVariable variable;
    variable.id = row.id;
    variable.uuid = std::move(row.uuid);
    variable.name = std::move(row.name);
    variable.type = *type;
    variable.persistent = row.persistent;
    variable.value = std::move(*value);
    return variable;
}

RepositoryResult<StoredVariable> read_back(Result<sql::VariableRow, QueryError> row) {
    if (!row) return fail(infrastructure(row.error()));
    return convert_variable_row(std::move(*row));
}

}  // namespace

RepositoryResult<std::vector<StoredVariable>> SqliteVariableRepository::list(Connection& connection) const {
    auto rows = sql::fetch_all(connection, sql::variables::list(), sql::decode_variable_row);
    if (!rows) return fail(infrastructure(rows.error()));
    std::vector<StoredVariable> variables;
    variables.reserve(rows->size());
    for (auto& row : *rows) {
        auto variable = convert_variable_row(std::move(row));
        if (!variable) return fail(std::move(variable.error()));
        variables.push_back(std::move(*variable));
    }
    return variables;
}

RepositoryResult<std::optional<StoredVariable>> SqliteVariableRepository::find_by_uuid(
    Connection& connection, const std::string& uuid) const {
    auto row = sql::fetch_optional(connection, sql::variables::find_by_uuid(uuid), sql::decode_variable_row);
    if (!row) return fail(infrastructure(row.error()));
    if (!*row) return std::optional<StoredVariable>();
    auto variable = convert_variable_row(std::move(**row));
    if (!variable) return fail(std::move(variable.error()));
    return std::optional<StoredVariable>(std::move(*variable));
}

RepositoryResult<std::optional<StoredVariable>> SqliteVariableRepository::find_by_name(
    Connection& connection, const std::string& name) const {
    auto variables = list(connection);
    if (!variables) return fail(std::move(variables.error()));
    const std::string wanted = full_lower_case(name);
    for (auto& variable : *variables) {
        if (full_lower_case(variable.name) == wanted)
            return std::optional<StoredVariable>(std::move(variable));
    }
    return std::optional<StoredVariable>();
}

RepositoryResult<StoredVariable> SqliteVariableRepository::insert(Connection& connection,
                                                                  const NewVariable& variable) const {
    if (auto checked = variable.value.check_type(variable.type); !checked)
        return fail(std::move(checked.error()));
    auto text = variable.value.to_stored_text();
    if (!text) return fail(std::move(text.error()));
    sql::NewVariableRow row;
    row.uuid = variable.uuid;
    row.name = variable.name;
    row.type = std::string(variable.type.name());
    row.persistent = variable.persistent;
    row.value = std::move(*text);
    return read_back(sql::insert_returning_variable(connection, row));
}

RepositoryResult<StoredVariable> SqliteVariableRepository::update(Connection& connection, std::int32_t id,
                                                                  const std::string& name,
                                                                  const domain::VariableValue& value,
                                                                  bool persistent) const {
    // No check against the stored type here: a value that does not read back under it fails
    // after the statement ran, and the caller's transaction decides.
    auto text = value.to_stored_text();
    if (!text) return fail(std::move(text.error()));
    return read_back(sql::fetch_first(connection, sql::variables::update(id, name, persistent, *text),
                                      sql::decode_variable_row));
}

RepositoryStatus SqliteVariableRepository::delete_by_uuid(Connection& connection,
                                                          const std::string& uuid) const {
    auto deleted = sql::execute_query(connection, sql::variables::delete_by_uuid(uuid));
    if (!deleted) return fail(infrastructure(deleted.error()));
    return {};
}

}  // namespace quorvane::state
