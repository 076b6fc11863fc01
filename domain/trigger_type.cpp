/*
 * Maps TriggerType to and from text through two tables indexed by Kind, so both tables must keep
 * the enum's order.
 */
#include "domain/trigger_type.hpp"

namespace quorvane::domain {
namespace {

// By declaration order.
constexpr std::string_view trigger_texts[] = {"every", "press", "release", "hold", "repeat", "event"};
constexpr std::string_view variant_names[] = {"Every", "Press", "Release", "Hold", "Repeat", "Event"};

}  // namespace

Result<TriggerType, std::string> TriggerType::from_str(std::string_view text) {
    for (std::uint8_t index = 0; index < std::size(trigger_texts); ++index) {
        if (text == trigger_texts[index]) return TriggerType(static_cast<Kind>(index));
    }
    return fail("unknown TriggerType: '" + std::string(text) + "'");
}

// Discards the error of from_str, so an empty text or "Press" with a capital gives Every, just as
// "every" does.
TriggerType TriggerType::from_stored(std::string_view text) {
    return from_str(text).value_or(Every);
}

std::string_view TriggerType::text() const {
    return trigger_texts[kind_];
}

std::string_view variant_name(TriggerType type) {
    return variant_names[type];
}

}  // namespace quorvane::domain
