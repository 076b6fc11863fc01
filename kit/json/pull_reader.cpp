#include "kit/json/pull_reader.hpp"

#include <cstdint>

#include "kit/json/lexing.hpp"
#include "kit/utf8.hpp"

namespace quorvane::json {
using namespace lexing;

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

bool PullReader::skip_value(NumberCheck numbers) {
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
                    if (numbers == NumberCheck::Syntax) {
                        const char* integer_end = nullptr;
                        bool is_float = false;
                        if (!scan_number(integer_end, is_float)) return false;
                    } else {
                        Value number;
                        if (!read_number(number)) return false;
                    }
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

// Moves past a number's text, checking its form only.
bool PullReader::scan_number(const char*& integer_end, bool& is_float) {
    const bool negative = *cursor_ == '-';
    if (negative) ++cursor_;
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

bool PullReader::read_number(Value& value) {
    const char* start = cursor_;
    const char* integer_end = nullptr;
    bool is_float = false;
    if (!scan_number(integer_end, is_float)) return false;
    if (!number_value(start, integer_end, cursor_, is_float, value)) return error("number out of range");
    return true;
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
    if (const char plain = simple_escape(*cursor_); plain != 0) {
        if (out != nullptr) *out += plain;
        ++cursor_;
        return true;
    }
    switch (*cursor_) {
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
