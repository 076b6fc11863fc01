#include "kit/json/pull_reader.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "kit/utf8.hpp"

namespace quorvane::json {
namespace {

// The texts of `parse`, word for word.
constexpr const char* eof_value = "EOF while parsing a value";
constexpr const char* eof_string = "EOF while parsing a string";
constexpr const char* eof_list = "EOF while parsing a list";
constexpr const char* eof_object = "EOF while parsing an object";
constexpr const char* invalid_number = "invalid number";
constexpr const char* invalid_code_point = "invalid unicode code point";
constexpr const char* lone_surrogate = "lone leading surrogate in hex escape";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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

// Roughly the power of ten of the number's first significant digit, saturating.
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
    if (!seen_significant) return std::numeric_limits<long long>::min();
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
            if (exponent < cap) exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (exponent_negative) exponent = -exponent;
    }
    return magnitude + exponent;
}

}  // namespace

PullReader::PullReader(std::string_view text, std::size_t depth_budget)
    : begin_(text.data()),
      cursor_(text.data()),
      end_(text.data() + text.size()),
      line_start_(text.data()),
      budget_(depth_budget) {}

Position PullReader::position() const {
    return Position{line_, static_cast<std::size_t>(cursor_ - line_start_)};
}

bool PullReader::fail(std::string message, Position position) {
    error_ = ReadError{std::move(message), position};
    return false;
}

bool PullReader::error(std::string message) {
    return fail(std::move(message), position());
}

// A failure caused by the byte under the cursor: that byte counts as read.
bool PullReader::error_at_byte(std::string message) {
    ++cursor_;
    return error(std::move(message));
}

void PullReader::skip_whitespace() {
    while (cursor_ != end_) {
        const char c = *cursor_;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++cursor_;
        } else if (c == '\n') {
            ++cursor_;
            ++line_;
            line_start_ = cursor_;
        } else {
            return;
        }
    }
}

bool PullReader::peek(Next& next) {
    skip_whitespace();
    if (at_end()) return error(eof_value);
    switch (*cursor_) {
        case '[':
            next = Next::Array;
            return true;
        case '{':
            next = Next::Object;
            return true;
        case '"':
            next = Next::String;
            return true;
        case 't':
        case 'f':
            next = Next::Boolean;
            return true;
        case 'n':
            next = Next::Null;
            return true;
        default:
            if (*cursor_ == '-' || is_digit(*cursor_)) {
                next = Next::Number;
                return true;
            }
            return error_at_byte("expected value");
    }
}

bool PullReader::read_scalar(Value& value) {
    Next next{};
    if (!peek(next)) return false;
    switch (next) {
        case Next::String: {
            ++cursor_;
            std::string text;
            if (!read_string_body(&text)) return false;
            value = Value(std::move(text));
            break;
        }
        case Next::Boolean: {
            const bool truth = *cursor_ == 't';
            if (!read_ident(truth ? "true" : "false")) return false;
            value = Value(truth);
            break;
        }
        case Next::Null:
            if (!read_ident("null")) return false;
            value = Value(nullptr);
            break;
        case Next::Number:
            if (!read_number(value)) return false;
            break;
        case Next::Array:
        case Next::Object:
            return error("expected a scalar value");
    }
    value.end = position();
    return true;
}

bool PullReader::read_string(std::string& text) {
    skip_whitespace();
    if (at_end()) return error(eof_value);
    if (*cursor_ != '"') return error_at_byte("expected a string");
    ++cursor_;
    text.clear();
    return read_string_body(&text);
}

bool PullReader::open_level() {
    if (budget_ <= 1) {
        budget_ = 0;
        return error_at_byte("recursion limit exceeded");
    }
    --budget_;
    ++cursor_;
    fresh_ = true;
    return true;
}

bool PullReader::begin_array() {
    skip_whitespace();
    if (at_end()) return error(eof_value);
    if (*cursor_ != '[') return error_at_byte("expected an array");
    return open_level();
}

bool PullReader::begin_object() {
    skip_whitespace();
    if (at_end()) return error(eof_value);
    if (*cursor_ != '{') return error_at_byte("expected an object");
    return open_level();
}

bool PullReader::next_element(bool& more) {
    if (!after_element(more)) return false;
    if (!more) ++budget_;
    return true;
}

bool PullReader::next_key(bool& more, std::string& key) {
    if (!after_member(more, &key)) return false;
    if (!more) ++budget_;
    return true;
}

// After the opening bracket or an element, as `parse` reads it.
bool PullReader::after_element(bool& more) {
    skip_whitespace();
    if (fresh_) {
        fresh_ = false;
        if (at_end()) return error(eof_list);
        if (*cursor_ == ']') {
            ++cursor_;
            more = false;
            return true;
        }
        more = true;
        return true;
    }
    if (at_end()) return error(eof_list);
    if (*cursor_ == ',') {
        ++cursor_;
        skip_whitespace();
        if (!at_end() && *cursor_ == ']') return error_at_byte("trailing comma");
        more = true;
        return true;
    }
    if (*cursor_ == ']') {
        ++cursor_;
        more = false;
        return true;
    }
    return error_at_byte("expected `,` or `]`");
}

// After the opening brace or a member's value; reads the next key (into `key` when given).
bool PullReader::after_member(bool& more, std::string* key) {
    skip_whitespace();
    if (fresh_) {
        fresh_ = false;
        if (at_end()) return error(eof_object);
        if (*cursor_ == '}') {
            ++cursor_;
            more = false;
            return true;
        }
        more = true;
        return read_key(key);
    }
    if (at_end()) return error(eof_object);
    if (*cursor_ == ',') {
        ++cursor_;
        skip_whitespace();
        if (at_end()) return error(eof_object);
        if (*cursor_ == '}') return error_at_byte("trailing comma");
        more = true;
        return read_key(key);
    }
    if (*cursor_ == '}') {
        ++cursor_;
        more = false;
        return true;
    }
    return error_at_byte("expected `,` or `}`");
}

// At the first byte of a member: its key, then the colon.
bool PullReader::read_key(std::string* key) {
    if (*cursor_ != '"') return error_at_byte("key must be a string");
    ++cursor_;
    if (key != nullptr) key->clear();
    if (!read_string_body(key)) return false;
    key_end_ = position();
    skip_whitespace();
    if (at_end()) return error(eof_object);
    if (*cursor_ != ':') return error_at_byte("expected `:`");
    ++cursor_;
    return true;
}

bool PullReader::skip_value() {
    skipping_.clear();
    for (;;) {
        skip_whitespace();
        if (at_end()) return error(eof_value);
        bool complete = true;
        switch (*cursor_) {
            case '[':
            case '{': {
                const bool object = *cursor_ == '{';
                ++cursor_;
                skip_whitespace();
                if (at_end()) return error(object ? eof_object : eof_list);
                if (*cursor_ == (object ? '}' : ']')) {
                    ++cursor_;
                } else {
                    skipping_.push_back(object);
                    if (object && !read_key(nullptr)) return false;
                    complete = false;
                }
                break;
            }
            case '"':
                ++cursor_;
                if (!read_string_body(nullptr)) return false;
                break;
            case 't':
                if (!read_ident("true")) return false;
                break;
            case 'f':
                if (!read_ident("false")) return false;
                break;
            case 'n':
                if (!read_ident("null")) return false;
                break;
            default:
                if (*cursor_ == '-' || is_digit(*cursor_)) {
                    Value number;
                    if (!read_number(number)) return false;
                } else {
                    return error_at_byte("expected value");
                }
                break;
        }
        if (!complete) continue;
        // Close the containers that end here; stop at the next value wanted.
        for (;;) {
            if (skipping_.empty()) return true;
            bool more = false;
            const bool saved_fresh = fresh_;
            fresh_ = false;
            const bool stepped = skipping_.back() ? after_member(more, nullptr) : after_element(more);
            fresh_ = saved_fresh;
            if (!stepped) return false;
            if (more) break;
            skipping_.pop_back();
        }
    }
}

bool PullReader::finish() {
    skip_whitespace();
    if (!at_end()) return error_at_byte("trailing characters");
    return true;
}

bool PullReader::read_ident(std::string_view word) {
    ++cursor_;
    for (std::size_t index = 1; index < word.size(); ++index) {
        if (at_end()) return error(eof_value);
        if (*cursor_ != word[index]) return error_at_byte("expected ident");
        ++cursor_;
    }
    return true;
}

bool PullReader::read_digits() {
    if (at_end()) return error(eof_value);
    if (!is_digit(*cursor_)) return error_at_byte(invalid_number);
    while (!at_end() && is_digit(*cursor_)) ++cursor_;
    return true;
}

bool PullReader::read_number(Value& value) {
    const char* start = cursor_;
    const bool negative = *cursor_ == '-';
    if (negative) ++cursor_;
    if (at_end()) return error(eof_value);
    if (*cursor_ == '0') {
        ++cursor_;
        if (!at_end() && is_digit(*cursor_)) return error_at_byte(invalid_number);
    } else if (!read_digits()) {
        return false;
    }
    const char* integer_end = cursor_;
    bool is_float = false;
    if (!at_end() && *cursor_ == '.') {
        ++cursor_;
        is_float = true;
        if (!read_digits()) return false;
    }
    if (!at_end() && (*cursor_ == 'e' || *cursor_ == 'E')) {
        ++cursor_;
        is_float = true;
        if (!at_end() && (*cursor_ == '+' || *cursor_ == '-')) ++cursor_;
        if (!read_digits()) return false;
    }
    if (!is_float) {
        std::uint64_t magnitude = 0;
        const auto result = std::from_chars(start + (negative ? 1 : 0), integer_end, magnitude);
        if (result.ec == std::errc{}) {
            constexpr std::uint64_t smallest_magnitude =
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
            if (!negative) {
                value = Value(magnitude);
                return true;
            }
            // "-0" keeps its sign as a float; other negatives that fit are signed integers.
            if (magnitude != 0 && magnitude <= smallest_magnitude) {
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
    return read_float(start, value);
}

bool PullReader::read_float(const char* start, Value& value) {
    double number = 0.0;
    const auto result = std::from_chars(start, cursor_, number);
    if (result.ec == std::errc{}) {
        value = Value(number);
        return true;
    }
    // Out of range is either overflow (an error) or underflow (zero, keeping the sign).
    if (decimal_magnitude(start, cursor_) <= 0) {
        value = Value(*start == '-' ? -0.0 : 0.0);
        return true;
    }
    return error("number out of range");
}

// After "\u": four hex digits.
bool PullReader::read_hex4(std::uint32_t& unit) {
    unit = 0;
    for (int count = 0; count < 4; ++count) {
        if (at_end()) return error(eof_string);
        const int digit = hex_value(*cursor_);
        if (digit < 0) return error_at_byte("invalid escape");
        unit = unit * 16 + static_cast<std::uint32_t>(digit);
        ++cursor_;
    }
    return true;
}

// After the backslash; appends to `out` when given.
bool PullReader::read_escape(std::string* out) {
    if (at_end()) return error(eof_string);
    char plain = 0;
    switch (*cursor_) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            ++cursor_;
            std::uint32_t unit = 0;
            if (!read_hex4(unit)) return false;
            // A trailing surrogate with no leading one names no character.
            if (unit >= 0xDC00 && unit <= 0xDFFF) return error(invalid_code_point);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (at_end()) return error(eof_string);
                if (*cursor_ != '\\') return error_at_byte(lone_surrogate);
                ++cursor_;
                if (at_end()) return error(eof_string);
                if (*cursor_ != 'u') return error_at_byte("unexpected end of hex escape");
                ++cursor_;
                std::uint32_t trailing = 0;
                if (!read_hex4(trailing)) return false;
                if (trailing < 0xDC00 || trailing > 0xDFFF) return error(lone_surrogate);
                unit = 0x10000 + ((unit - 0xD800) << 10) + (trailing - 0xDC00);
            }
            if (out != nullptr) append_utf8(*out, unit);
            return true;
        }
        default:
            return error_at_byte("invalid escape");
    }
    if (out != nullptr) *out += plain;
    ++cursor_;
    return true;
}

// Checks one multi-byte UTF-8 sequence at the cursor and moves past it.
bool PullReader::skip_utf8_sequence() {
    const utf8::Sequence sequence = utf8::check_sequence(cursor_, end_);
    cursor_ += sequence.length;
    switch (sequence.fault) {
        case utf8::Fault::None:
            return true;
        case utf8::Fault::Truncated:
            return error(eof_string);
        case utf8::Fault::Invalid:
            break;
    }
    return error_at_byte(invalid_code_point);
}

// After the opening quote; stops after the closing quote. Keeps the text in `out` when given.
bool PullReader::read_string_body(std::string* out) {
    for (;;) {
        const char* run_start = cursor_;
        while (cursor_ != end_) {
            const auto byte = static_cast<unsigned char>(*cursor_);
            if (byte == '"' || byte == '\\' || byte < 0x20) break;
            if (byte < 0x80) {
                ++cursor_;
            } else if (!skip_utf8_sequence()) {
                return false;
            }
        }
        if (out != nullptr) out->append(run_start, cursor_);
        if (at_end()) return error(eof_string);
        const char c = *cursor_;
        if (c == '"') {
            ++cursor_;
            return true;
        }
        if (c == '\\') {
            ++cursor_;
            if (!read_escape(out)) return false;
            continue;
        }
        return error_at_byte("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

}  // namespace quorvane::json
