#pragma once

// The table variable: app-global variables with their declared type and stored value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/variable.hpp"
#include "state/records/variable.hpp"
#include "state/repositories/repository.hpp"

namespace quorvane::state {

// A row whose type or value text does not read fails the operation that reads it.
class VariableRepository {
public:
    virtual ~VariableRepository() = default;

    // By name in byte order (letter case counts).
    [[nodiscard]] virtual RepositoryResult<std::vector<StoredVariable>> list(
        Connection& connection) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredVariable>> find_by_uuid(
        Connection& connection, const std::string& uuid) const = 0;
    // The first variable in list order whose name equals the argument under full Unicode
    // lower-casing; reads the whole table.
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredVariable>> find_by_name(
        Connection& connection, const std::string& name) const = 0;
    // Checks the value against the type before anything is written.
    [[nodiscard]] virtual RepositoryResult<StoredVariable> insert(Connection& connection,
                                                                  const NewVariable& variable) const = 0;
    // Writes name, persistent flag and value; uuid and type never change. A missing id is an
    // Infrastructure error.
    [[nodiscard]] virtual RepositoryResult<StoredVariable> update(Connection& connection, std::int32_t id,
                                                                  const std::string& name,
                                                                  const domain::VariableValue& value,
                                                                  bool persistent) const = 0;
    // A uuid that no row has is not an error.
    [[nodiscard]] virtual RepositoryStatus delete_by_uuid(Connection& connection,
                                                          const std::string& uuid) const = 0;
};

}  // namespace quorvane::state
