#include "application/variable_views.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "kit/utf8.hpp"

namespace quorvane::application {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

Result<std::string, domain::DomainError> validate_name(std::string_view name) {
    const std::string_view trimmed = utf8::trim_white_space(name);
    if (trimmed.empty()) return fail(domain::DomainError(domain::DomainError::VariableNameRequired{}));

    std::size_t count = 0;
    bool control = false;
    for (std::size_t at = 0; at < trimmed.size();) {
        const auto decoded = utf8::decode_at(trimmed, at);
        ++count;
        if (!decoded.scalar || is_control(*decoded.scalar)) control = true;
        at += decoded.length;
    }
    if (count > max_variable_name_length) {
        return fail(domain::DomainError(domain::DomainError::InvalidVariableName{
            "name must be at most " + std::to_string(max_variable_name_length) + " characters"}));
    }
    if (control) {
        return fail(domain::DomainError(
            domain::DomainError::InvalidVariableName{"name must not contain control characters"}));
    }
    return std::string(trimmed);
}

VariableRecord with_variable_value(VariableRecord record, domain::VariableValue value) {
    record.value = std::move(value);
    return record;
}

domain::Variable to_variable_view(VariableRecord record) {
    return domain::Variable{std::move(record.uuid), std::move(record.name), record.type, record.persistent,
                            std::move(record.value)};
}

}  // namespace quorvane::application
