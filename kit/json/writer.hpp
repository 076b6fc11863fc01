#pragma once

// The compact JSON writer: no whitespace, members in their stored order, the system's string
// escapes and number text.

#include <string>
#include <string_view>

#include "kit/json/value.hpp"

namespace quorvane::json {

// Number text for a double: "5.0", "1000000000000000.0", "0.00001", "1e+16", "1e-6", "-0.0".
// Shortest round trip; fixed notation for decimal exponents -5..15, scientific otherwise.
// Not-finite values are written as "null" (JSON has no form for them).
[[nodiscard]] std::string format_number(double value);

// Appends the string as a JSON literal: quote and backslash escaped, \b \t \n \f \r, other
// control characters below 0x20 as \u00xx (lower-case hex); everything else unchanged, except that
// each ill-formed UTF-8 sequence (its longest valid start, or one stray byte) becomes U+FFFD, so
// the output is always valid JSON.
void append_string(std::string& out, std::string_view text);
[[nodiscard]] std::string quote(std::string_view text);

// Compact text of a tree. Integers in plain decimal, floats by format_number.
void append(std::string& out, const Value& value);
[[nodiscard]] std::string write(const Value& value);

}  // namespace quorvane::json
