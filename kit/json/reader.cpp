#include "kit/json/reader.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "kit/json/lexing.hpp"
#include "kit/utf8.hpp"

namespace quorvane::json {

std::string ReadError::text() const {
    return message + " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

namespace {

using namespace lexing;

// Objects with more members than this get a hash index for the repeated-key check.
constexpr std::size_t linear_key_limit = 16;

// One open array or object. The reader keeps its own stack of these instead of recursing, so the
// depth of the text never reaches the machine stack.
struct Frame {
    Value container;
    bool is_object = false;
    std::string key;
    Position key_end;
    // Keys seen so far, built only once an object grows large.
    std::unique_ptr<std::unordered_set<std::string>> key_index;
};

class Reader {
public:
    Reader(std::string_view text, const ReadOptions& options)
        : cursor_(text.data()),
          end_(text.data() + text.size()),
          line_start_(text.data()),
          budget_(options.depth_budget),
          duplicate_keys_(options.duplicate_keys) {}

    Result<Value, ReadError> run() {
        Value root;
        if (!read_document(root)) {
            return fail(std::move(error_));
        }
        return root;
    }

private:
    [[nodiscard]] Position position() const {
        return Position{line_, static_cast<std::size_t>(cursor_ - line_start_)};
    }

    // Records a failure at the current position. Always returns false, so that callers can write
    // `return error(...)`.
    bool error(std::string message) {
        error_ = ReadError{std::move(message), position()};
        return false;
    }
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

    bool open_level() {
        if (budget_ <= 1) {
            budget_ = 0;
            return error_at_byte("recursion limit exceeded");
        }
        --budget_;
        ++cursor_;
        return true;
    }

    bool read_document(Value& root) {
        std::vector<Frame> stack;
        Value value;
        for (;;) {
            // Read one value, or open a container and go on with its first element.
            skip_whitespace();
            if (at_end()) {
                return error(eof_value);
            }
            bool complete = true;
            switch (*cursor_) {
                case '[': {
                    if (!open_level()) {
                        return false;
                    }
                    skip_whitespace();
                    if (at_end()) {
                        return error(eof_list);
                    }
                    if (*cursor_ == ']') {
                        ++cursor_;
                        ++budget_;
                        value = Value(Array{});
                    } else {
                        stack.push_back(Frame{Value(Array{}), false, {}, {}, nullptr});
                        complete = false;
                    }
                    break;
                }
                case '{': {
                    if (!open_level()) {
                        return false;
                    }
                    skip_whitespace();
                    if (at_end()) {
                        return error(eof_object);
                    }
                    if (*cursor_ == '}') {
                        ++cursor_;
                        ++budget_;
                        value = Value(Object{});
                    } else {
                        stack.push_back(Frame{Value(Object{}), true, {}, {}, nullptr});
                        if (!read_key(stack.back())) {
                            return false;
                        }
                        complete = false;
                    }
                    break;
                }
                case '"': {
                    ++cursor_;
                    std::string text;
                    if (!read_string_body(text)) {
                        return false;
                    }
                    value = Value(std::move(text));
                    break;
                }
                case 't':
                    if (!read_ident("true")) {
                        return false;
                    }
                    value = Value(true);
                    break;
                case 'f':
                    if (!read_ident("false")) {
                        return false;
                    }
                    value = Value(false);
                    break;
                case 'n':
                    if (!read_ident("null")) {
                        return false;
                    }
                    value = Value(nullptr);
                    break;
                default:
                    if (*cursor_ == '-' || (*cursor_ >= '0' && *cursor_ <= '9')) {
                        if (!read_number(value)) {
                            return false;
                        }
                    } else {
                        return error_at_byte("expected value");
                    }
                    break;
            }
            if (!complete) {
                continue;
            }

            // Hand the finished value to its container; close containers as far as they end here.
            bool need_value = false;
            while (!need_value) {
                value.end = position();
                if (stack.empty()) {
                    root = std::move(value);
                    skip_whitespace();
                    if (!at_end()) {
                        return error_at_byte("trailing characters");
                    }
                    return true;
                }
                Frame& frame = stack.back();
                skip_whitespace();
                if (!frame.is_object) {
                    frame.container.if_array()->push_back(std::move(value));
                    if (at_end()) {
                        return error(eof_list);
                    }
                    if (*cursor_ == ',') {
                        ++cursor_;
                        skip_whitespace();
                        if (!at_end() && *cursor_ == ']') {
                            return error_at_byte("trailing comma");
                        }
                        need_value = true;
                    } else if (*cursor_ == ']') {
                        ++cursor_;
                        ++budget_;
                        value = std::move(frame.container);
                        stack.pop_back();
                    } else {
                        return error_at_byte("expected `,` or `]`");
                    }
                } else {
                    frame.container.if_object()->members.push_back(
                        Member{std::move(frame.key), std::move(value), frame.key_end});
                    if (at_end()) {
                        return error(eof_object);
                    }
                    if (*cursor_ == ',') {
                        ++cursor_;
                        skip_whitespace();
                        if (at_end()) {
                            return error(eof_object);
                        }
                        if (*cursor_ == '}') {
                            return error_at_byte("trailing comma");
                        }
                        if (!read_key(frame)) {
                            return false;
                        }
                        need_value = true;
                    } else if (*cursor_ == '}') {
                        ++cursor_;
                        ++budget_;
                        value = std::move(frame.container);
                        stack.pop_back();
                    } else {
                        return error_at_byte("expected `,` or `}`");
                    }
                }
            }
        }
    }

    // At the first byte of a member: reads the key, checks repetition, and the colon after it.
    bool read_key(Frame& frame) {
        if (*cursor_ != '"') {
            return error_at_byte("key must be a string");
        }
        ++cursor_;
        frame.key.clear();
        if (!read_string_body(frame.key)) {
            return false;
        }
        frame.key_end = position();
        if (duplicate_keys_ == DuplicateKeys::Reject && is_repeated(frame)) {
            return error("duplicate field `" + frame.key + "`");
        }
        skip_whitespace();
        if (at_end()) {
            return error(eof_object);
        }
        if (*cursor_ != ':') {
            return error_at_byte("expected `:`");
        }
        ++cursor_;
        return true;
    }

    static bool is_repeated(Frame& frame) {
        std::vector<Member>& members = frame.container.if_object()->members;
        if (members.size() < linear_key_limit) {
            for (const Member& member : members) {
                if (member.key == frame.key) {
                    return true;
                }
            }
            return false;
        }
        if (!frame.key_index) {
            frame.key_index = std::make_unique<std::unordered_set<std::string>>();
            for (const Member& member : members) {
                frame.key_index->insert(member.key);
            }
        }
        // The key is indexed now; its member is appended once its value is read.
        return !frame.key_index->insert(frame.key).second;
    }

    bool read_ident(std::string_view word) {
        ++cursor_;
        for (std::size_t index = 1; index < word.size(); ++index) {
            if (at_end()) {
                return error(eof_value);
            }
            if (*cursor_ != word[index]) {
                return error_at_byte("expected ident");
            }
            ++cursor_;
        }
        return true;
    }

    bool read_digits() {
        if (at_end()) {
            return error(eof_value);
        }
        if (!is_digit(*cursor_)) {
            return error_at_byte(invalid_number);
        }
        while (!at_end() && is_digit(*cursor_)) {
            ++cursor_;
        }
        return true;
    }

    bool read_number(Value& value) {
        const char* start = cursor_;
        const bool negative = *cursor_ == '-';
        if (negative) {
            ++cursor_;
        }
        if (at_end()) {
            return error(eof_value);
        }
        if (*cursor_ == '0') {
            ++cursor_;
            if (!at_end() && is_digit(*cursor_)) {
                return error_at_byte(invalid_number);
            }
        } else if (!read_digits()) {
            return false;
        }
        const char* integer_end = cursor_;
        bool is_float = false;
        if (!at_end() && *cursor_ == '.') {
            ++cursor_;
            is_float = true;
            if (!read_digits()) {
                return false;
            }
        }
        if (!at_end() && (*cursor_ == 'e' || *cursor_ == 'E')) {
            ++cursor_;
            is_float = true;
            if (!at_end() && (*cursor_ == '+' || *cursor_ == '-')) {
                ++cursor_;
            }
            if (!read_digits()) {
                return false;
            }
        }

        if (!number_value(start, integer_end, cursor_, is_float, value)) {
            return error("number out of range");
        }
        return true;
    }

    // After "\u": four hex digits.
    bool read_hex4(std::uint32_t& unit) {
        unit = 0;
        for (int count = 0; count < 4; ++count) {
            if (at_end()) {
                return error(eof_string);
            }
            const int digit = hex_value(*cursor_);
            if (digit < 0) {
                return error_at_byte("invalid escape");
            }
            unit = unit * 16 + static_cast<std::uint32_t>(digit);
            ++cursor_;
        }
        return true;
    }

    // After the backslash.
    bool read_escape(std::string& out) {
        if (at_end()) {
            return error(eof_string);
        }
        const char c = *cursor_;
        if (const char plain = simple_escape(c); plain != 0) {
            out += plain;
            ++cursor_;
            return true;
        }
        switch (c) {
            case 'u': {
                ++cursor_;
                std::uint32_t unit = 0;
                if (!read_hex4(unit)) {
                    return false;
                }
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    // A trailing surrogate with no leading one names no character.
                    return error(invalid_code_point);
                }
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (at_end()) {
                        return error(eof_string);
                    }
                    if (*cursor_ != '\\') {
                        return error_at_byte(lone_surrogate);
                    }
                    ++cursor_;
                    if (at_end()) {
                        return error(eof_string);
                    }
                    if (*cursor_ != 'u') {
                        return error_at_byte("unexpected end of hex escape");
                    }
                    ++cursor_;
                    std::uint32_t trailing = 0;
                    if (!read_hex4(trailing)) {
                        return false;
                    }
                    if (trailing < 0xDC00 || trailing > 0xDFFF) {
                        return error(lone_surrogate);
                    }
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (trailing - 0xDC00);
                }
                append_utf8(out, unit);
                return true;
            }
            default:
                return error_at_byte("invalid escape");
        }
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

    // After the opening quote; stops after the closing quote.
    bool read_string_body(std::string& out) {
        for (;;) {
            const char* run_start = cursor_;
            while (cursor_ != end_) {
                const auto byte = static_cast<unsigned char>(*cursor_);
                if (byte == '"' || byte == '\\' || byte < 0x20) {
                    break;
                }
                if (byte < 0x80) {
                    ++cursor_;
                } else {
                    if (!skip_utf8_sequence()) {
                        return false;
                    }
                }
            }
            out.append(run_start, cursor_);
            if (at_end()) {
                return error(eof_string);
            }
            const char c = *cursor_;
            if (c == '"') {
                ++cursor_;
                return true;
            }
            if (c == '\\') {
                ++cursor_;
                if (!read_escape(out)) {
                    return false;
                }
                continue;
            }
            return error_at_byte("control character (\\u0000-\\u001F) found while parsing a string");
        }
    }

    const char* cursor_;
    const char* end_;
    std::size_t line_ = 1;
    const char* line_start_;
    std::size_t budget_;
    DuplicateKeys duplicate_keys_;
    ReadError error_;
};

}  // namespace

Result<Value, ReadError> parse(std::string_view text, const ReadOptions& options) {
    return Reader(text, options).run();
}

}  // namespace quorvane::json
