#pragma once

// The small helpers that every user of variables shares: the check of a typed name, and the
// variable record turned into the view the editor and the surfaces receive.

#include <string>
#include <string_view>

#include "application/ports/event_broadcaster.hpp"
#include "domain/error.hpp"
#include "domain/variable.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

// The longest name, in Unicode scalar values.
inline constexpr std::size_t max_variable_name_length = 80;

// Trims Unicode white space at both ends and gives the trimmed name. First failure wins: nothing
// left is VariableNameRequired; more than 80 scalar values is InvalidVariableName "name must be at
// most 80 characters"; a character in U+0000..U+001F or U+007F..U+009F is InvalidVariableName
// "name must not contain control characters". Malformed UTF-8 counts as control characters.
[[nodiscard]] Result<std::string, domain::DomainError> validate_name(std::string_view name);

// The record with its value replaced.
[[nodiscard]] VariableRecord with_variable_value(VariableRecord record, domain::VariableValue value);

[[nodiscard]] domain::Variable to_variable_view(VariableRecord record);

}  // namespace quorvane::application
