#pragma once

// The pieces of JSON lexing that the tree reader and the pull reader share: their fault texts, the
// character classes, and turning the text of a checked number or escape into its value. Both
// readers keep their own cursor and positions; these functions only look at the bytes given.

#include <cstdint>
#include <string>

#include "kit/json/value.hpp"

namespace quorvane::json::lexing {

inline constexpr const char* eof_value = "EOF while parsing a value";
inline constexpr const char* eof_string = "EOF while parsing a string";
inline constexpr const char* eof_list = "EOF while parsing a list";
inline constexpr const char* eof_object = "EOF while parsing an object";
inline constexpr const char* invalid_number = "invalid number";
inline constexpr const char* invalid_code_point = "invalid unicode code point";
inline constexpr const char* lone_surrogate = "lone leading surrogate in hex escape";

[[nodiscard]] inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The value of one hex digit, or -1.
[[nodiscard]] int hex_value(char c);

// The character a one-letter escape (the letter after the backslash) stands for, or 0 when the
// letter is not one of those (`u` included).
[[nodiscard]] char simple_escape(char letter);

void append_utf8(std::string& out, std::uint32_t code_point);

// Roughly the power of ten of the first significant digit of the number in [begin, end),
// saturating; the lowest long long when all its digits are zero.
[[nodiscard]] long long decimal_magnitude(const char* begin, const char* end);

// The value of the number in [begin, end), which the reader has checked as JSON number syntax.
// [begin, integer_end) is its sign and integer digits; `is_float` says a fraction or exponent
// follows. Integers that fit stay integers, "-0" and larger integers become doubles, and a double
// below range becomes a zero of the number's sign. False when the number is above a double's
// range.
[[nodiscard]] bool number_value(const char* begin, const char* integer_end, const char* end, bool is_float,
                                Value& value);

}  // namespace quorvane::json::lexing
