#pragma once

// The current value of one app-global variable, for the variables value source: the variable
// service's in-memory value when it has one, else the value stored in the variable's row. Only
// reads: a pooled connection, never the writer lock. The caller holds the service's async lock.

#include <optional>
#include <string_view>

#include "domain/error.hpp"
#include "domain/variable.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

class VariableService;

// Finds the variable by its uuid (what value-source references hold). Absent when no variable
// has it; the value map is not read then. A poisoned value map is an Infrastructure error.
[[nodiscard]] Result<std::optional<domain::VariableValue>, domain::DomainError> lookup_app_variable(
    const VariableService& service, std::string_view uuid);

}  // namespace quorvane::application
