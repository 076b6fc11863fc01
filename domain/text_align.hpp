#pragma once

// Where an item's title sits. Lower case ("top") everywhere except inside the item state
// snapshot, which writes and reads "Top".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.hpp"

namespace quorvane::json {
class Value;
}

namespace quorvane::domain {

// Used like an enum: TextAlign::Middle, switch (align).
class TextAlign {
public:
    enum Kind : std::uint8_t { Top, Middle, Bottom };

    constexpr TextAlign() = default;
    constexpr TextAlign(Kind kind) : kind_(kind) {}
    constexpr operator Kind() const { return kind_; }

    // Exact "top", "middle", "bottom"; anything else fails with "unknown TextAlign: '<text>'".
    [[nodiscard]] static Result<TextAlign, std::string> from_str(std::string_view text);
    // The title table's align column: absent or unparsable gives no alignment.
    [[nodiscard]] static std::optional<TextAlign> from_stored(const std::optional<std::string>& text);

    // "top", "middle" or "bottom".
    [[nodiscard]] std::string_view text() const;
    // "Top", "Middle" or "Bottom" (item state snapshot only).
    [[nodiscard]] std::string_view snapshot_text() const;

private:
    Kind kind_ = Top;
};

[[nodiscard]] inline std::string to_string(TextAlign align) {
    return std::string(align.text());
}

// JSON readers over the strict tree. Failures carry the JSON reader's texts, e.g.
// "unknown variant `left`, expected one of `top`, `middle`, `bottom`".

// A JSON string naming the alignment in lower case; any other value fails.
[[nodiscard]] Result<TextAlign, std::string> deserialize_text_align(const json::Value& value);
// An object with exactly one member, named "top", "middle" or "bottom", whose value is null.
[[nodiscard]] Result<TextAlign, std::string> deserialize_text_align_from_value(const json::Value& value);
// The string form or the one-member object form (profile archive records).
[[nodiscard]] Result<TextAlign, std::string> read_text_align(const json::Value& value);
// An optional alignment in editor command arguments: null is none; otherwise read_text_align.
[[nodiscard]] Result<std::optional<TextAlign>, std::string> read_optional_text_align(
    const json::Value& value);

// The item state snapshot's alignment: null is none; otherwise "Top", "Middle" or "Bottom" in
// either form of read_text_align.
[[nodiscard]] Result<std::optional<TextAlign>, std::string> read_optional_snapshot_text_align(
    const json::Value& value);

// Writes the member "align" of a title view: "align":"top" or "align":null (no comma).
void serialize_text_align_field(std::string& out, const std::optional<TextAlign>& align);

}  // namespace quorvane::domain
