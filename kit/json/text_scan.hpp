#pragma once

// Small scans over JSON text that the strict reader has already read up to a fault: where a value
// ends, and how byte offsets and reader positions map onto each other. The tagged readers use
// them to report faults in the order a streaming reader would meet them.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kit/json/value.hpp"

namespace quorvane::json {

[[nodiscard]] bool is_whitespace(char character);
[[nodiscard]] std::size_t skip_whitespace(std::string_view text, std::size_t offset);
// The position after reading `offset` bytes: 1-based line, bytes of that line read so far.
[[nodiscard]] Position position_at(std::string_view text, std::size_t offset);
// The byte offset of a position in the text; npos for a position the text does not have.
[[nodiscard]] std::size_t offset_of(std::string_view text, Position position);
// The end of the string starting at `offset` (after its closing quote), or npos.
[[nodiscard]] std::size_t scan_string(std::string_view text, std::size_t offset);
// The end of the number or literal starting at `offset`.
[[nodiscard]] std::size_t scan_scalar(std::string_view text, std::size_t offset);
// The end of any value starting at `offset`, or npos when it does not end in the text. It only
// has to be right on text that the strict reader accepted.
[[nodiscard]] std::size_t skip_value(std::string_view text, std::size_t offset);

// A fault of a tagged value's tag and where in the text it stands.
struct TagFault {
    std::string message;
    Position position;
};
// Why the tag's reader refuses a tag value, or nothing for a tag that names a variant.
using TagCheck = std::function<std::optional<std::string>(const Value& tag)>;

// A fault of the tag value starting at `offset` that a streaming reader would meet before the
// syntax fault at `limit`: an array or object, where `expected` (the tag's kind) belongs, stands
// before its bracket; a scalar that `check` refuses, after its end. `valid` tells whether the tag
// was read whole and named a variant.
[[nodiscard]] std::optional<TagFault> tag_value_fault(std::string_view text, std::size_t offset, std::size_t limit,
                                                      std::string_view expected, const TagCheck& check, bool& valid);

}  // namespace quorvane::json
