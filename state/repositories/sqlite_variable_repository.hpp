#pragma once

// The SQLite implementations of the variable family's repositories: stateless, so one instance
// may serve every thread; each call runs only on the connection it is given.

#include "state/repositories/variable_repository.hpp"

namespace quorvane::state {

class SqliteVariableRepository final : public VariableRepository {
public:
    [[nodiscard]] RepositoryResult<std::vector<StoredVariable>> list(Connection& connection) const override;
    [[nodiscard]] RepositoryResult<std::optional<StoredVariable>> find_by_uuid(
        Connection& connection, const std::string& uuid) const override;
    [[nodiscard]] RepositoryResult<std::optional<StoredVariable>> find_by_name(
        Connection& connection, const std::string& name) const override;
    [[nodiscard]] RepositoryResult<StoredVariable> insert(Connection& connection,
                                                          const NewVariable& variable) const override;
    [[nodiscard]] RepositoryResult<StoredVariable> update(Connection& connection, std::int32_t id,
                                                          const std::string& name,
                                                          const domain::VariableValue& value,
                                                          bool persistent) const override;
    [[nodiscard]] RepositoryStatus delete_by_uuid(Connection& connection,
                                                  const std::string& uuid) const override;
};

}  // namespace quorvane::state
