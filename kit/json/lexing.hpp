#pragma once

// The JSON lexing that the tree reader and the pull reader share: their fault texts, the
// character classes, turning the text of a checked number or escape into its value, and the
// cursor that reads one token at a time. The readers differ in what they build and how they step
// through containers, not in how they read a token. Defined here, inline, so that each reader's
// hot loop keeps its calls inlined.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/json/reader.hpp"
#include "kit/json/value.hpp"
#include "kit/utf8.hpp"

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

// A cursor over JSON text with its line and the first fault. Every reading call returns false on
// a fault, which `error_` then holds.
class Lexer {
public:
    // Where reading stands now.
    [[nodiscard]] Position position() const {
        return Position{line_, static_cast<std::size_t>(cursor_ - line_start_)};
    }

protected:
    explicit Lexer(std::string_view text)
        : cursor_(text.data()), end_(text.data() + text.size()), line_start_(text.data()) {}

    // Records a failure; always false, so that callers can write `return error(...)`.
    bool fail_at(std::string message, Position position) {
        error_ = ReadError{std::move(message), position};
        return false;
    }
    bool error(std::string message) { return fail_at(std::move(message), position()); }
    // A failure caused by the byte under the cursor: that byte counts as read.
    bool error_at_byte(std::string message) {
        ++cursor_;
        return error(std::move(message));
    }

    [[nodiscard]] bool at_end() const { return cursor_ == end_; }

    void skip_whitespace() {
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

    // At the first letter of `word` (true, false or null).
    bool read_ident(std::string_view word) {
        ++cursor_;
        for (std::size_t index = 1; index < word.size(); ++index) {
            if (at_end()) return error(eof_value);
            if (*cursor_ != word[index]) return error_at_byte("expected ident");
            ++cursor_;
        }
        return true;
    }

    // At the sign or first digit: moves past a number's text, checking its form only.
    bool scan_number(const char*& integer_end, bool& is_float) {
        if (*cursor_ == '-') ++cursor_;
        if (at_end()) return error(eof_value);
        if (*cursor_ == '0') {
            ++cursor_;
            if (!at_end() && is_digit(*cursor_)) return error_at_byte(invalid_number);
        } else if (!read_digits()) {
            return false;
        }
        integer_end = cursor_;
        is_float = false;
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
        return true;
    }

    // At the sign or first digit.
    bool read_number(Value& value) {
        const char* start = cursor_;
        const char* integer_end = nullptr;
        bool is_float = false;
        if (!scan_number(integer_end, is_float)) return false;
        if (!number_value(start, integer_end, cursor_, is_float, value)) return error("number out of range");
        return true;
    }

    // After the opening quote; stops after the closing quote. Keeps the text in `out` when given;
    // the tree reader always gives one (`may_skip` false), which spares its loop the checks.
    template <bool may_skip = true>
    bool read_string_body(std::string* out) {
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
            if (!may_skip || out != nullptr) out->append(run_start, cursor_);
            if (at_end()) return error(eof_string);
            const char c = *cursor_;
            if (c == '"') {
                ++cursor_;
                return true;
            }
            if (c == '\\') {
                ++cursor_;
                if (!read_escape<may_skip>(out)) return false;
                continue;
            }
            return error_at_byte("control character (\\u0000-\\u001F) found while parsing a string");
        }
    }

    const char* cursor_;
    const char* end_;
    std::size_t line_ = 1;
    const char* line_start_;
    ReadError error_;

private:
    bool read_digits() {
        if (at_end()) return error(eof_value);
        if (!is_digit(*cursor_)) return error_at_byte(invalid_number);
        while (!at_end() && is_digit(*cursor_)) ++cursor_;
        return true;
    }

    // After "\u": four hex digits.
    bool read_hex4(std::uint32_t& unit) {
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
    template <bool may_skip>
    bool read_escape(std::string* out) {
        if (at_end()) return error(eof_string);
        if (const char plain = simple_escape(*cursor_); plain != 0) {
            if (!may_skip || out != nullptr) *out += plain;
            ++cursor_;
            return true;
        }
        if (*cursor_ != 'u') return error_at_byte("invalid escape");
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
        if (!may_skip || out != nullptr) append_utf8(*out, unit);
        return true;
    }

    // Checks one multi-byte UTF-8 sequence at the cursor and moves past it.
    bool skip_utf8_sequence() {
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
};

}  // namespace quorvane::json::lexing
