/*
 * Builds the error sentences for typed JSON readers and holds two small readers that use them. A
 * sentence is put together from parts: describe words the value that was found, backquoted marks a
 * name, name_list joins names, and expected_list adds "expected" or a phrase for an empty list.
 * read_string and read_optional_string return either the text or such a sentence as the error. The
 * functions share no state, and the returned strings own their characters, so the views passed in
 * need to live only for the call.
 */
#include "kit/json/decode.hpp"

#include "kit/debug_text.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::json {

namespace {

std::string backquoted(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '`';
    out += name;
    out += '`';
    return out;
}

// Checks for an empty list itself, because name_list words that case for fields only. The phrase
// in `none` then stands alone, without "expected" before it: an unknown variant `X` with no names
// gives "unknown variant `X`, there are no variants".
std::string expected_list(const std::vector<std::string_view>& names, std::string_view none) {
    if (names.empty()) {
        return std::string(none);
    }
    return "expected " + name_list(names);
}

}  // namespace

std::string describe(const Value& value) {
    switch (value.type()) {
        case Type::Null:
            return "null";
        case Type::Boolean:
            return *value.if_bool() ? "boolean `true`" : "boolean `false`";
        case Type::Integer:
            return "integer `" + std::to_string(std::get<std::int64_t>(value.storage())) + "`";
        // The tree keeps signed and unsigned integers as separate types, but an error words both
        // alike.
        case Type::Unsigned:
            return "integer `" + std::to_string(std::get<std::uint64_t>(value.storage())) + "`";
        case Type::Float:
            return "floating point `" + format_number(std::get<double>(value.storage())) + "`";
        case Type::String: {
            std::string out = "string ";
            // Quoting escapes line breaks and other hidden characters, so a found string cannot
            // spread the error over several lines.
            append_debug_quoted(out, *value.if_string());
            return out;
        }
        case Type::Array:
            return "sequence";
        case Type::Object:
            return "map";
    }
    return "null";
}

std::string name_list(const std::vector<std::string_view>& names) {
    switch (names.size()) {
        case 0:
            return "there are no fields";
        case 1:
            return backquoted(names[0]);
        case 2:
            return backquoted(names[0]) + " or " + backquoted(names[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t index = 0; index < names.size(); ++index) {
                if (index > 0) {
                    out += ", ";
                }
                out += backquoted(names[index]);
            }
            return out;
        }
    }
}

std::string invalid_type(const Value& found, std::string_view expected) {
    return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
    return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field " + backquoted(name); }

std::string duplicate_field(std::string_view name) { return "duplicate field " + backquoted(name); }

std::string unknown_field(std::string_view name, const std::vector<std::string_view>& expected) {
    return "unknown field " + backquoted(name) + ", " + expected_list(expected, "there are no fields");
}

std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& expected) {
    return "unknown variant " + backquoted(name) + ", " + expected_list(expected, "there are no variants");
}

Result<std::string, std::string> read_string(const Value& value) {
    const auto* text = value.if_string();
    if (text == nullptr) return fail(invalid_type(value, "a string"));
    return *text;
}

Result<std::optional<std::string>, std::string> read_optional_string(const Value& value) {
    // Null has to be tested first: read_string would turn it into "invalid type: null, expected a
    // string".
    if (value.is_null()) return std::optional<std::string>();
    auto text = read_string(value);
    if (!text) return fail(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

}  // namespace quorvane::json
