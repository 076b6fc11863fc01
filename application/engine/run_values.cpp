#include "application/engine/run_values.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "domain/condition.hpp"
#include "kit/debug_text.hpp"
#include "kit/json/value.hpp"
#include "kit/utf8.hpp"

namespace quorvane::application {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// The scalar at `at` and its length; no scalar for an ill-formed byte (length 1).
std::pair<std::optional<char32_t>, std::size_t> decode_at(std::string_view text, std::size_t at) {
    const char* begin = text.data() + at;
    const auto sequence = utf8::check_sequence(begin, text.data() + text.size());
    if (sequence.fault != utf8::Fault::None || sequence.length == 0) return {std::nullopt, 1};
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

}  // namespace

std::optional<ScalarValue> scalar_from_json(const json::Value& value) {
    switch (value.type()) {
        case json::Type::String: return ScalarValue(*value.if_string());
        case json::Type::Boolean: return ScalarValue(*value.if_bool());
        case json::Type::Integer:
        case json::Type::Unsigned:
        case json::Type::Float: return ScalarValue(*value.to_double());
        default: return std::nullopt;
    }
}

std::string scalar_debug(const ScalarValue& value) {
    if (const auto* text = value.if_string()) return "String(" + debug_quoted(*text) + ")";
    if (const auto* number = value.if_number()) return "Number(" + domain::debug_text::number(*number) + ")";
    return std::string("Bool(") + (*value.if_boolean() ? "true" : "false") + ")";
}

std::string_view scalar_type_name(const ScalarValue& value) {
    if (value.if_string()) return "string";
    if (value.if_number()) return "number";
    return "boolean";
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t start = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [scalar, length] = decode_at(text, at);
        if (!scalar || !is_white_space(*scalar)) {
            if (start == text.size()) start = at;
            end = at + length;
        }
        at += length;
    }
    if (start >= end) return text.substr(0, 0);
    return text.substr(start, end - start);
}

std::string plain_number_text(double value) {
    // Fixed notation needs at most ~330 characters for any double.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return {};
    return std::string(buffer, end);
}

}  // namespace quorvane::application
