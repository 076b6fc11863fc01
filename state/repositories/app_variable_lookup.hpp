#pragma once

// The current value of one app-global variable: the variable service's in-memory value when it
// has one, else the value stored in the variable's row. Only reads: a pooled connection, never
// the writer lock.

#include <optional>
#include <string_view>

#include "domain/variable.hpp"
#include "state/ports/variable_service.hpp"
#include "state/repositories/repository.hpp"

namespace quorvane::state {

// Finds the variable by its uuid (what value-source references hold). Absent when no variable
// has it; the value map is not read then. A poisoned value map is an Infrastructure error.
[[nodiscard]] RepositoryResult<std::optional<domain::VariableValue>> lookup_app_variable(
    const VariableServiceRecord& service, std::string_view uuid);

}  // namespace quorvane::state
