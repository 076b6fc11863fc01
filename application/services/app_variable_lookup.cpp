#include "application/services/app_variable_lookup.hpp"

#include <string>
#include <utility>

#include "application/services/variable_service.hpp"
#include "state/repositories/variable_repository.hpp"

namespace quorvane::application {

Result<std::optional<domain::VariableValue>, domain::DomainError> lookup_app_variable(
    const VariableService& service, std::string_view uuid) {
    // The connection is held until the value is chosen, waiting for the read lock included.
    auto connection = state::get_connection(service.database());
    if (!connection) return fail(std::move(connection.error()));

    // The row first: a map entry whose variable is gone is never returned.
    auto variable = service.repository()->find_by_uuid(connection->connection(), std::string(uuid));
    if (!variable) return fail(std::move(variable.error()));
    if (!*variable) return std::optional<domain::VariableValue>();

    return service.values().read([&](const VariableValueMap::Map& values) {
        if (const auto entry = values.find((*variable)->uuid); entry != values.end()) {
            return std::optional<domain::VariableValue>(entry->second);
        }
        return std::optional<domain::VariableValue>(std::move((*variable)->value));
    });
}

}  // namespace quorvane::application
