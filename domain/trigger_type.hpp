#pragma once

// Which input on an item (or which plugin event) starts an action list.

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/result.hpp"

namespace quorvane::domain {

// Used like an enum: TriggerType::Press, switch (type).
class TriggerType {
public:
    enum Kind : std::uint8_t { Every, Press, Release, Hold, Repeat, Event };

    constexpr TriggerType() = default;
    constexpr TriggerType(Kind kind) : kind_(kind) {}
    constexpr operator Kind() const { return kind_; }

    // Exact, case-sensitive; any other text fails with "unknown TriggerType: '<text>'". The
    // error is a plain text: each caller decides what it becomes.
    [[nodiscard]] static Result<TriggerType, std::string> from_str(std::string_view text);
    // The trigger table's type column: a text that does not parse is Every.
    [[nodiscard]] static TriggerType from_stored(std::string_view text);

    // "every", "press", "release", "hold", "repeat" or "event".
    [[nodiscard]] std::string_view text() const;

private:
    Kind kind_ = Every;
};

// "Every", "Press", ... (log rendering).
[[nodiscard]] std::string_view variant_name(TriggerType type);

[[nodiscard]] inline std::string to_string(TriggerType type) {
    return std::string(type.text());
}

}  // namespace quorvane::domain
