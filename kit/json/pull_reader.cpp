/*
 * Walks JSON text with one cursor, so a caller can open containers, step through them and take or
 * skip values without a tree being built. A container is read by begin_array or begin_object, then
 * next_element or next_key until more comes back false, with one value read, skipped or opened
 * between two steps. The public steps and skip_value share after_element, after_member and
 * read_key, so both follow the same comma and bracket rules. Repeated keys are not checked here:
 * next_key hands over each one as it comes.
 */
#include "kit/json/pull_reader.hpp"

#include "kit/json/lexing.hpp"

namespace quorvane::json {
using namespace lexing;

// begin_ points into the caller's text, which must therefore outlive the reader.
PullReader::PullReader(std::string_view text, std::size_t depth_budget)
    : Lexer(text), begin_(text.data()), budget_(depth_budget) {}

// Only the first byte is judged, so tru is announced as a Boolean and fails later, when
// read_scalar checks the whole word.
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
            // read_string_body starts behind the opening quote, so each caller steps over it
            // first.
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
            // The bracket has not been consumed and no level has been taken from the budget at
            // this point.
            return error("expected a scalar value");
    }
    // Taken before any whitespace that follows is skipped, so the end lies right behind the
    // value's last byte.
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

// The caller has already matched the bracket; it is consumed only if the budget allows the level.
// One fresh_ flag serves all levels because the first step into a container clears it before an
// inner container can be opened.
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
    // The level goes back here and not in after_element, because skip_value uses that method too
    // for containers that never took a level.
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
    // Directly after the bracket no comma is due, and a closing bracket is allowed. Later steps
    // need one or the other.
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
        // If the text ends after the comma, as in [1, the step still succeeds with more set, and
        // the next value read reports the end of the text. after_member reports it at once, since
        // it has to read a key there.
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
    // Recorded before the whitespace and the colon. Keys inside a skipped object also pass through
    // here, so key_end must be fetched before the member's value is skipped.
    key_end_ = position();
    skip_whitespace();
    if (at_end()) return error(eof_object);
    if (*cursor_ != ':') return error_at_byte("expected `:`");
    ++cursor_;
    return true;
}

// Each round reads one scalar or opens one container, then the inner loop closes what ends there.
// For [1,{"a":2}] the stack goes from array to array and object; after the 2, the brace pops the
// object, the bracket pops the array, and the empty stack ends the call.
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
                // An empty container is complete at once and never reaches the stack. That is why
                // a container on the stack has always had its first element or key position
                // passed.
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
                        // The converted number is thrown away; the conversion runs only so that a
                        // number read_number refuses fails here as well.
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
            // The first step into the container was already made when it was opened, so
            // after_member and after_element must see fresh_ as false and demand a comma or a
            // closing bracket. The caller's own flag is put back even if the step fails.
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

}  // namespace quorvane::json
