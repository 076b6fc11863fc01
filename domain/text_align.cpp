#include "domain/text_align.hpp"

#include "kit/json/decode.hpp"
#include "kit/json/value.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::domain {
namespace {

constexpr std::string_view align_texts[] = {"top", "middle", "bottom"};
constexpr std::string_view snapshot_texts[] = {"Top", "Middle", "Bottom"};

std::optional<TextAlign> find_align(std::string_view text) {
    for (std::uint8_t index = 0; index < std::size(align_texts); ++index) {
        if (text == align_texts[index]) return TextAlign(static_cast<TextAlign::Kind>(index));
    }
    return std::nullopt;
}

std::string unknown_align(std::string_view text) {
    return json::unknown_variant(text, {align_texts[0], align_texts[1], align_texts[2]});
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
    const std::string* text = value.if_string();
    if (text == nullptr) return fail(json::invalid_type(value, "a string"));
    if (auto align = find_align(*text)) return *align;
    return fail(unknown_align(*text));
}

Result<TextAlign, std::string> deserialize_text_align_from_value(const json::Value& value) {
    const json::Object* object = value.if_object();
    if (object == nullptr) return fail(json::invalid_type(value, "enum TextAlign"));
    if (object->size() != 1) return fail(json::invalid_length(object->size(), "map with a single key"));
    const json::Member& member = object->members.front();
    auto align = find_align(member.key);
    if (!align) return fail(unknown_align(member.key));
    if (!member.value.is_null()) return fail(json::invalid_type(member.value, "unit variant"));
    return *align;
}

Result<TextAlign, std::string> read_text_align(const json::Value& value) {
    if (value.is_object()) return deserialize_text_align_from_value(value);
    if (value.is_string()) return deserialize_text_align(value);
    return fail(json::invalid_type(value, "enum TextAlign"));
}

Result<std::optional<TextAlign>, std::string> read_optional_text_align(const json::Value& value) {
    if (value.is_null()) return std::optional<TextAlign>();
    auto align = read_text_align(value);
    if (!align) return fail(align.error());
    return std::optional<TextAlign>(*align);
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
