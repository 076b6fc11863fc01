#include "application/variable_views.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "kit/utf8.hpp"

namespace quorvane::application {
namespace {

struct Decoded {
    std::optional<char32_t> scalar;  // absent for a malformed sequence
    std::size_t length = 1;
};

Decoded decode_at(std::string_view text, std::size_t at) {
    const char* begin = text.data() + at;
    const auto sequence = utf8::check_sequence(begin, text.data() + text.size());
    if (sequence.fault != utf8::Fault::None) return {std::nullopt, sequence.length == 0 ? 1 : sequence.length};
    const auto lead = static_cast<unsigned char>(begin[0]);
    char32_t scalar = 0;
    switch (sequence.length) {
        case 1: scalar = lead; break;
        case 2: scalar = lead & 0x1fu; break;
        case 3: scalar = lead & 0x0fu; break;
        default: scalar = lead & 0x07u; break;
    }
    for (std::size_t index = 1; index < sequence.length; ++index) {
        scalar = (scalar << 6) | (static_cast<unsigned char>(begin[index]) & 0x3fu);
    }
    return {scalar, sequence.length};
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

Result<std::string, domain::DomainError> validate_name(std::string_view name) {
    // One pass: the bounds of the text between leading and trailing white space.
    std::size_t start = name.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < name.size();) {
        const auto decoded = decode_at(name, at);
        if (!decoded.scalar || !is_white_space(*decoded.scalar)) {
            if (start == name.size()) start = at;
            end = at + decoded.length;
        }
        at += decoded.length;
    }
    if (start >= end) return fail(domain::DomainError(domain::DomainError::VariableNameRequired{}));
    const std::string_view trimmed = name.substr(start, end - start);

    std::size_t count = 0;
    bool control = false;
    for (std::size_t at = 0; at < trimmed.size();) {
        const auto decoded = decode_at(trimmed, at);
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
