#include "application/services/event_names.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quorvane::application {

using domain::DomainError;

namespace {

bool is_space_at(std::string_view text, std::int32_t at, std::int32_t& next) {
    UChar32 scalar = 0;
    next = at;
    U8_NEXT(text.data(), next, static_cast<std::int32_t>(text.size()), scalar);
    return scalar >= 0 && u_isUWhiteSpace(scalar);
}

bool is_space_before(std::string_view text, std::int32_t end, std::int32_t& previous) {
    UChar32 scalar = 0;
    previous = end;
    U8_PREV(text.data(), 0, previous, scalar);
    return scalar >= 0 && u_isUWhiteSpace(scalar);
}

bool ascii_equal_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        char c = text[index];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[index]) return false;
    }
    return true;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    // Names come from the editor; anything past the ICU index range is not a name worth trimming.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return text;
    std::int32_t start = 0;
    std::int32_t next = 0;
    const auto size = static_cast<std::int32_t>(text.size());
    while (start < size && is_space_at(text, start, next)) start = next;
    std::int32_t end = size;
    std::int32_t previous = 0;
    while (end > start && is_space_before(text, end, previous)) end = previous;
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

Result<void, DomainError> check_event_name(std::string_view name) {
    if (trim_white_space(name).empty()) return fail(DomainError(DomainError::InvalidItemState{"Event name is required"}));
    return {};
}

Result<std::string, DomainError> validate_group_name(std::string_view name) {
    const std::string_view trimmed = trim_white_space(name);
    if (trimmed.empty()) return fail(DomainError(DomainError::InvalidItemState{"Group name is required"}));
    return std::string(trimmed);
}

Result<std::string, DomainError> validate_queue_name(std::string_view name) {
    const std::string_view trimmed = trim_white_space(name);
    if (trimmed.empty()) return fail(DomainError(DomainError::QueueNameRequired{}));
    if (ascii_equal_ignoring_case(trimmed, "default")) {
        return fail(DomainError(DomainError::QueueNameReserved{std::string(trimmed)}));
    }
    return std::string(trimmed);
}

}  // namespace quorvane::application
