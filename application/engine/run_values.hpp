#pragma once

// The values a run collects and compares: the scalar kinds of the run store, converted from the
// JSON that plugins send, and their log and text forms.

#include <optional>
#include <string>
#include <string_view>

#include "domain/variable.hpp"

namespace quorvane::json {
class Value;
}

namespace quorvane::application {

// One run value or value-source result: String, Number or Bool. The run store keeps the same
// three kinds as variables do.
using ScalarValue = domain::VariableValue;

// A JSON string, number (integers to the nearest double) or boolean; nothing for null, arrays and
// objects.
[[nodiscard]] std::optional<ScalarValue> scalar_from_json(const json::Value& value);

// Log form: String("text"), Number(5.0), Bool(true).
[[nodiscard]] std::string scalar_debug(const ScalarValue& value);

// "string", "number" or "boolean": the declared type a value of this kind matches.
[[nodiscard]] std::string_view scalar_type_name(const ScalarValue& value);


// Shortest decimal that reads back as the same double, never with an exponent, without a
// fraction when integral: 3, 2.5, 1000000000000000000000.
[[nodiscard]] std::string plain_number_text(double value);

}  // namespace quorvane::application
