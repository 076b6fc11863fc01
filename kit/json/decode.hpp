#pragma once

// Texts and helpers for typed readers over the strict tree, so that every record reader in the
// system words its failures the same way:
//   "invalid type: integer `5`, expected a string"
//   "missing field `name`", "duplicate field `name`"
//   "unknown field `x`, expected `a` or `b`", "unknown variant `X`, expected one of `a`, `b`, `c`"
//   "invalid length 3, expected struct Foo with 2 elements"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/json/value.hpp"
#include "kit/result.hpp"

namespace quorvane::json {

// How a found value is named in error texts: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
[[nodiscard]] std::string describe(const Value& value);

// A list of names, each between backquotes: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
// An empty list is "there are no fields" (no variants: "there are no variants").
[[nodiscard]] std::string name_list(const std::vector<std::string_view>& names);

[[nodiscard]] std::string invalid_type(const Value& found, std::string_view expected);
[[nodiscard]] std::string invalid_value(const Value& found, std::string_view expected);
[[nodiscard]] std::string invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] std::string missing_field(std::string_view name);
[[nodiscard]] std::string duplicate_field(std::string_view name);
[[nodiscard]] std::string unknown_field(std::string_view name, const std::vector<std::string_view>& expected);
[[nodiscard]] std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& expected);

// A string member's text, or the invalid-type text.
[[nodiscard]] Result<std::string, std::string> read_string(const Value& value);
// Null gives none; anything else reads as `read_string`.
[[nodiscard]] Result<std::optional<std::string>, std::string> read_optional_string(const Value& value);

}  // namespace quorvane::json
