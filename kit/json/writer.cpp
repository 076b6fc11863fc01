/*
 * Turns a value tree into compact text by appending to a string the caller passes in. The tree
 * form of append picks the text by the value's type and calls itself for elements and members, so
 * a deeper tree uses more call stack. Strings and keys go through append_string, floats through
 * format_number and integers through append_integer. The functions that return a string wrap the
 * appending ones, and no state is kept between calls.
 */
#include "kit/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "kit/utf8.hpp"

namespace quorvane::json {

std::string format_number(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    std::string out;
    // Tests the sign bit because -0.0 < 0 is false; this way negative zero keeps its sign and
    // comes out as "-0.0". The rest works on the magnitude.
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0.0) {
        out += "0.0";
        return out;
    }

    // Shortest round-trip digits in scientific form, "d.ddde+XX"; split into the digit string and
    // the decimal exponent of the first digit, then lay them out.
    char buffer[64];
    // The shortest form of a double needs at most 17 digits plus sign, point and exponent, so 64
    // bytes cannot run out and the error code is not checked.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_index = scientific.find('e');
    std::string digits;
    digits.reserve(e_index);
    for (std::size_t index = 0; index < e_index; ++index) {
        if (scientific[index] != '.') {
            digits += scientific[index];
        }
    }
    int exponent = 0;
    const char* exponent_begin = scientific.data() + e_index + 1;
    // from_chars accepts a leading minus but not a plus; left in place, the plus would make the
    // parse fail and leave the exponent at 0.
    if (*exponent_begin == '+') {
        ++exponent_begin;
    }
    std::from_chars(exponent_begin, scientific.data() + scientific.size(), exponent);

    const int digit_count = static_cast<int>(digits.size());
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            // 0.00012 has digits "12" and exponent -4, so three zeros follow the point: "0.00012".
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (digit_count <= exponent + 1) {
            // 1500 has digits "15" and exponent 3: two zeros fill the four integer places, giving
            // "1500.0". The ".0" keeps a whole float distinct from an integer in the text.
            out += digits;
            out.append(static_cast<std::size_t>(exponent + 1 - digit_count), '0');
            out += ".0";
        } else {
            // 1234.5 has digits "12345" and exponent 3, so the first four digits go before the
            // point.
            out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exponent + 1));
        }
        return out;
    }
    out += digits[0];
    if (digit_count > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    // Going through an int drops the zero padding of to_chars: "1.5e-07" becomes "1.5e-7".
    out += std::to_string(std::abs(exponent));
    return out;
}

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // The bytes from run_start to cursor are checked but not yet copied. They go out in one append
    // when a byte needs replacing or the text ends.
    const char* run_start = begin;
    const char* cursor = begin;
    while (cursor != end) {
        // Unsigned, so that bytes from 0x80 up compare as large values and the hex lookups below
        // cannot get a negative index.
        const auto byte = static_cast<unsigned char>(*cursor);
        if (byte >= 0x80) {
            const utf8::Sequence sequence = utf8::check_sequence(cursor, end);
            if (sequence.fault == utf8::Fault::None) {
                cursor += sequence.length;
                continue;
            }
            // Text from outside (a Latin-1 file name) may not be UTF-8; each broken sequence
            // becomes one U+FFFD so that the output is still JSON.
            out.append(run_start, cursor);
            out += replacement;
            // Moves at least one byte, since a zero length would otherwise keep the loop on the
            // same byte forever.
            cursor += sequence.length == 0 ? 1 : sequence.length;
            run_start = cursor;
            continue;
        }
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            ++cursor;
            continue;
        }
        // Copies the run before the escape and restarts it after the byte: for a"b, "a" goes out,
        // then the escaped quote, and "b" starts the next run.
        out.append(run_start, cursor);
        ++cursor;
        run_start = cursor;
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0x0f];
                break;
        }
    }
    out.append(run_start, cursor);
    out += '"';
}

std::string quote(std::string_view text) {
    std::string out;
    append_string(out, text);
    return out;
}

namespace {

template <typename Integer>
void append_integer(std::string& out, Integer value) {
    // The longest 64-bit values, signed or unsigned, take 20 characters.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace

void append(std::string& out, const Value& value) {
    // type() is the index of the stored alternative, so the unchecked pointers and std::get calls
    // below rely on Type listing its enumerators in the order of Value::Storage.
    switch (value.type()) {
        case Type::Null:
            out += "null";
            break;
        case Type::Boolean:
            out += *value.if_bool() ? "true" : "false";
            break;
        case Type::Integer:
            append_integer(out, std::get<std::int64_t>(value.storage()));
            break;
        case Type::Unsigned:
            append_integer(out, std::get<std::uint64_t>(value.storage()));
            break;
        case Type::Float:
            out += format_number(std::get<double>(value.storage()));
            break;
        case Type::String:
            append_string(out, *value.if_string());
            break;
        case Type::Array: {
            out += '[';
            bool first = true;
            for (const Value& element : *value.if_array()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                append(out, element);
            }
            out += ']';
            break;
        }
        case Type::Object: {
            out += '{';
            bool first = true;
            for (const Member& member : value.if_object()->members) {
                if (!first) {
                    out += ',';
                }
                first = false;
                append_string(out, member.key);
                out += ':';
                append(out, member.value);
            }
            out += '}';
            break;
        }
    }
}

std::string write(const Value& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace quorvane::json
