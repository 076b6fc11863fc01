/*
 * Trims a typed name, refuses it when nothing is left, and for groups and queues returns the
 * trimmed text to store. The event check returns no text, so its callers keep the name they passed
 * in.
 */
#include "application/services/event_names.hpp"


#include <cstdint>

#include "kit/utf8.hpp"

namespace quorvane::application {

using domain::DomainError;

namespace {

// `lower` must already be in lower case, since just `text` is folded. Bytes outside A to Z are
// compared as they are, so letters beyond ASCII have to match exactly.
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

Result<void, DomainError> check_event_name(std::string_view name) {
    if (utf8::trim_white_space(name).empty()) return fail(DomainError(DomainError::InvalidItemState{"Event name is required"}));
    return {};
}

Result<std::string, DomainError> validate_group_name(std::string_view name) {
    const std::string_view trimmed = utf8::trim_white_space(name);
    if (trimmed.empty()) return fail(DomainError(DomainError::InvalidItemState{"Group name is required"}));
    return std::string(trimmed);
}

Result<std::string, DomainError> validate_queue_name(std::string_view name) {
    const std::string_view trimmed = utf8::trim_white_space(name);
    if (trimmed.empty()) return fail(DomainError(DomainError::QueueNameRequired{}));
    // Tested after trimming, so " Default " is refused and reported as "Default", while "default2"
    // differs in length and passes.
    if (ascii_equal_ignoring_case(trimmed, "default")) {
        return fail(DomainError(DomainError::QueueNameReserved{std::string(trimmed)}));
    }
    return std::string(trimmed);
}

}  // namespace quorvane::application
