/*
 * Converts JSON into the run's scalar values and renders those values as text. Strings, booleans
 * and the three JSON number types each map to one scalar kind, and the other JSON types give no
 * value.
 */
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

}  // namespace

// All numbers become doubles, so integers beyond 2^53 can lose their last digits: 9007199254740993
// becomes 9007199254740992.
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
    // With text and number ruled out only a boolean remains, so the pointer can be dereferenced.
    return std::string("Bool(") + (*value.if_boolean() ? "true" : "false") + ")";
}

std::string_view scalar_type_name(const ScalarValue& value) {
    if (value.if_string()) return "string";
    if (value.if_number()) return "number";
    return "boolean";
}

std::string plain_number_text(double value) {
    // Fixed notation needs at most ~330 characters for any double.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return {};
    // to_chars writes no terminating zero, so the string is built from the two pointers.
    return std::string(buffer, end);
}

}  // namespace quorvane::application
