/*
 * Converts TextAlign to and from its lower-case and capitalised names, as plain text and as JSON.
 * Each lookup goes through find_align, which searches one of two name tables and turns the
 * matching index into a Kind. The JSON readers differ in which value forms they admit and which
 * table they pass down to read_align. Failures travel as text in the Result, while from_stored
 * gives no alignment instead.
 */
#include "domain/text_align.hpp"

#include <array>

#include "kit/json/decode.hpp"
#include "kit/json/value.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::domain {
namespace {

using Names = std::array<std::string_view, 3>;

// By declaration order.
constexpr Names align_texts = {"top", "middle", "bottom"};
// Must follow the order of Kind too: find_align casts an index to a Kind, and snapshot_text uses
// the Kind as an index.
constexpr Names snapshot_texts = {"Top", "Middle", "Bottom"};

// The match is exact: "bottom" is found at index 2 and gives Bottom, while "Bottom" is found only
// in snapshot_texts.
std::optional<TextAlign> find_align(std::string_view text, const Names& names = align_texts) {
    for (std::uint8_t index = 0; index < names.size(); ++index) {
        if (text == names[index]) return TextAlign(static_cast<TextAlign::Kind>(index));
    }
    return std::nullopt;
}

std::string unknown_align(std::string_view text, const Names& names) {
    return json::unknown_variant(text, {names.begin(), names.end()});
}

// The string form or the object form with one member, named so, whose value is null.
Result<TextAlign, std::string> read_align(const json::Value& value, const Names& names) {
    if (const std::string* text = value.if_string()) {
        if (auto align = find_align(*text, names)) return *align;
        return fail(unknown_align(*text, names));
    }
    const json::Object* object = value.if_object();
    if (object == nullptr) return fail(json::invalid_type(value, "enum TextAlign"));
    // An empty object and one with several members both stop here, so front() below has a member
    // to return.
    if (object->size() != 1) return fail(json::invalid_length(object->size(), "map with a single key"));
    const json::Member& member = object->members.front();
    auto align = find_align(member.key, names);
    // The name is checked before the value, so {"left":1} reports the unknown name and not the
    // number.
    if (!align) return fail(unknown_align(member.key, names));
    if (!member.value.is_null()) return fail(json::invalid_type(member.value, "unit variant"));
    return *align;
}

Result<std::optional<TextAlign>, std::string> read_optional_align(const json::Value& value,
                                                                  const Names& names) {
    if (value.is_null()) return std::optional<TextAlign>();
    auto align = read_align(value, names);
    if (!align) return fail(align.error());
    return std::optional<TextAlign>(*align);
}

}  // namespace

Result<TextAlign, std::string> TextAlign::from_str(std::string_view text) {
    if (auto align = find_align(text)) return *align;
    return fail("unknown TextAlign: '" + std::string(text) + "'");
}

std::optional<TextAlign> TextAlign::from_stored(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return find_align(*text);
}

std::string_view TextAlign::text() const {
    return align_texts[kind_];
}

std::string_view TextAlign::snapshot_text() const {
    return snapshot_texts[kind_];
}

Result<TextAlign, std::string> deserialize_text_align(const json::Value& value) {
    // read_align would also accept the object form, so that form has to be turned away first.
    if (!value.is_string()) return fail(json::invalid_type(value, "a string"));
    return read_align(value, align_texts);
}

Result<TextAlign, std::string> deserialize_text_align_from_value(const json::Value& value) {
    // The reverse restriction: a plain string, which read_align would accept, fails here.
    if (!value.is_object()) return fail(json::invalid_type(value, "enum TextAlign"));
    return read_align(value, align_texts);
}

Result<TextAlign, std::string> read_text_align(const json::Value& value) {
    return read_align(value, align_texts);
}

Result<std::optional<TextAlign>, std::string> read_optional_text_align(const json::Value& value) {
    return read_optional_align(value, align_texts);
}

Result<std::optional<TextAlign>, std::string> read_optional_snapshot_text_align(const json::Value& value) {
    return read_optional_align(value, snapshot_texts);
}

void serialize_text_align_field(std::string& out, const std::optional<TextAlign>& align) {
    out += "\"align\":";
    if (align) {
        json::append_string(out, align->text());
    } else {
        out += "null";
    }
}

}  // namespace quorvane::domain
