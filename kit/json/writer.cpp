#include "kit/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvane::json {

std::string format_number(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    std::string out;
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
    if (*exponent_begin == '+') {
        ++exponent_begin;
    }
    std::from_chars(exponent_begin, scientific.data() + scientific.size(), exponent);

    const int digit_count = static_cast<int>(digits.size());
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (digit_count <= exponent + 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent + 1 - digit_count), '0');
            out += ".0";
        } else {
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
    out += std::to_string(std::abs(exponent));
    return out;
}

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        out.append(text, run_start, index - run_start);
        run_start = index + 1;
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
    out.append(text, run_start, text.size() - run_start);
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
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace

void append(std::string& out, const Value& value) {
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
