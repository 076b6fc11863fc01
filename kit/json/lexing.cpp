/*
 * Turns pieces of JSON text into values once the Lexer has found where they start and end. Its
 * read_number scans a number's form and then hands the bounds to number_value, which tries a
 * 64-bit integer first and a double second, and asks decimal_magnitude only when the double is out
 * of range. Its escape reading uses simple_escape, hex_value and append_utf8. Nothing here keeps
 * state or checks syntax again, so the bounds must enclose a complete, well-formed number.
 */
#include "kit/json/lexing.hpp"

#include <charconv>
#include <limits>

namespace quorvane::json::lexing {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Zero can serve as "not found" because none of the eight escapes stands for the NUL character.
char simple_escape(char letter) {
    switch (letter) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

// The caller must pass a real character, with surrogate pairs already combined, since no range is
// checked here. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

long long decimal_magnitude(const char* begin, const char* end) {
    const char* p = begin;
    if (*p == '-') ++p;
    bool seen_significant = false;
    long long integer_digits = 0;
    while (p != end && is_digit(*p)) {
        if (*p != '0' || seen_significant) {
            seen_significant = true;
            ++integer_digits;
        }
        ++p;
    }
    long long leading_fraction_zeros = 0;
    if (p != end && *p == '.') {
        ++p;
        while (p != end && is_digit(*p)) {
            if (!seen_significant) {
                if (*p == '0') {
                    ++leading_fraction_zeros;
                } else {
                    seen_significant = true;
                }
            }
            ++p;
        }
    }
    // Returning before the exponent is read keeps a negative exponent from overflowing this lowest
    // value.
    if (!seen_significant) return std::numeric_limits<long long>::min();
    // "123.4" has three integer digits and gives 2; "0.00123" has two zeros after the point and
    // gives -3.
    const long long magnitude = integer_digits > 0 ? integer_digits - 1 : -(leading_fraction_zeros + 1);
    long long exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exponent_negative = false;
        if (p != end && (*p == '+' || *p == '-')) {
            exponent_negative = *p == '-';
            ++p;
        }
        constexpr long long cap = 1'000'000'000'000LL;
        while (p != end && is_digit(*p)) {
            // Digits beyond the cap are still passed over but no longer counted, so the exponent
            // stays below ten times the cap and cannot overflow.
            if (exponent < cap) exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (exponent_negative) exponent = -exponent;
    }
    return magnitude + exponent;
}

bool number_value(const char* begin, const char* integer_end, const char* end, bool is_float, Value& value) {
    if (!is_float) {
        const bool negative = *begin == '-';
        std::uint64_t magnitude = 0;
        // Parsing into an unsigned type accepts no minus sign, so the sign is stepped over and
        // applied later.
        const auto result = std::from_chars(begin + (negative ? 1 : 0), integer_end, magnitude);
        if (result.ec == std::errc{}) {
            constexpr std::uint64_t smallest_magnitude =
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
            if (!negative) {
                value = Value(magnitude);
                return true;
            }
            // "-0" keeps its sign as a float; other negatives that fit are signed integers.
            if (magnitude != 0 && magnitude <= smallest_magnitude) {
                // The subtraction wraps in unsigned arithmetic, which also covers the lowest
                // int64, whose magnitude of 2^63 has no positive int64 counterpart.
                value = Value(static_cast<std::int64_t>(0 - magnitude));
                return true;
            }
            if (magnitude == 0) {
                value = Value(-0.0);
                return true;
            }
        }
        // Too large for 64 bits: read as a floating-point number.
    }
    double number = 0.0;
    const auto result = std::from_chars(begin, end, number);
    if (result.ec == std::errc{}) {
        value = Value(number);
        return true;
    }
    // Out of range is either overflow (an error) or underflow (zero, keeping the sign).
    if (decimal_magnitude(begin, end) <= 0) {
        // from_chars reports overflow and underflow with the same error, so the decimal magnitude
        // tells them apart: "1e-400" gives -400 and becomes zero, while "1e400" gives 400 and
        // fails.
        value = Value(*begin == '-' ? -0.0 : 0.0);
        return true;
    }
    return false;
}

}  // namespace quorvane::json::lexing
