/*
 * Parses a whole JSON text into a Value tree in one loop, without recursion. parse makes a Reader,
 * whose run calls read_document: each round reads a scalar or opens a container, and a finished
 * value is handed to the Frame on top of the stack, which may finish that container in turn. A
 * frame holds the container being filled and, for an object, the key waiting for its value. Every
 * level opened is taken from the budget and given back on closing, so the budget limits depth and
 * not the number of containers.
 */
#include "kit/json/reader.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "kit/json/lexing.hpp"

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
    // Filled in place while the frame is on the stack, then moved out as a finished value when its
    // closing bracket is read.
    Value container;
    bool is_object = false;
    // The key whose value is being read. It is moved into the member when that value is complete,
    // and read_key clears it before reading the next one.
    std::string key;
    Position key_end;
    // Keys seen so far, built only once an object grows large.
    std::unique_ptr<std::unordered_set<std::string>> key_index;
};

class Reader : lexing::Lexer {
public:
    // The budget is copied because it counts down while reading; the caller's options stay as they
    // are.
    Reader(std::string_view text, const ReadOptions& options)
        : Lexer(text), budget_(options.depth_budget), duplicate_keys_(options.duplicate_keys) {}

    Result<Value, ReadError> run() {
        Value root;
        if (!read_document(root)) {
            // The error is moved out, so a Reader serves for a single run.
            return fail(std::move(error_));
        }
        return root;
    }

private:
    // A level is refused when one is left, so a budget of 2 admits [1] but stops at the second
    // bracket of [[1]]. The bracket is consumed only after the check.
    bool open_level() {
        if (budget_ <= 1) {
            budget_ = 0;
            return error_at_byte("recursion limit exceeded");
        }
        --budget_;
        ++cursor_;
        return true;
    }

    // For [1,[]] with a budget of 128: the outer bracket pushes a frame and leaves 127, the 1 is
    // appended, and the comma asks for another value. The inner pair takes the budget to 126 and
    // back to 127 without a frame. It is appended, the last bracket restores 128 and pops the
    // frame, and the empty stack makes the outer array the root.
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
                        // No frame is pushed for an empty container, so its level has to be given
                        // back here and not in the closing code below.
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
                        // The first key is read at once, so that the next round of the loop starts
                        // at a value for objects just as for arrays.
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
                    if (!read_string_body<false>(&text)) {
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
            // Runs once for the finished value and once more for each container that closes right
            // after it; in [[1]] the 1 leads to three passes, the last of which finds the stack
            // empty.
            while (!need_value) {
                // Set before whitespace is skipped. For a container that has just closed, the
                // cursor stands right behind its bracket, so the same line gives the container's
                // end.
                value.end = position();
                if (stack.empty()) {
                    // The root is filled before the trailing check, so it counts only when true is
                    // returned; run ignores it otherwise.
                    root = std::move(value);
                    skip_whitespace();
                    if (!at_end()) {
                        return error_at_byte("trailing characters");
                    }
                    return true;
                }
                // The reference holds until pop_back. Nothing is pushed inside this loop, and the
                // container is moved out before its frame is popped.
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
                        // A text that ends after the comma passes this test, and the top of the
                        // outer loop then reports it as the end of the text where a value was due.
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
                    // The member keeps the position behind its key, which the frame has held since
                    // read_key while the value was being read.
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
        if (!read_string_body<false>(&frame.key)) {
            return false;
        }
        frame.key_end = position();
        // Checked right behind the closing quote, before the colon is looked for, so {"a":1,"a"
        // fails as a repeated field and not for the text ending too early.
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

    // Compares with the members already stored. Up to the 16th key the earlier ones are simply
    // walked, at most 120 comparisons in total. The 17th key finds 16 members and builds the index
    // from them; from then on each new key is looked up and added in a single insert.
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
        // The index is built once and has to hold the members stored so far, or a repeat of one of
        // the first 16 keys would go unnoticed.
        if (!frame.key_index) {
            frame.key_index = std::make_unique<std::unordered_set<std::string>>();
            for (const Member& member : members) {
                frame.key_index->insert(member.key);
            }
        }
        // The key is indexed now; its member is appended once its value is read.
        return !frame.key_index->insert(frame.key).second;
    }

    std::size_t budget_;
    DuplicateKeys duplicate_keys_;
};

}  // namespace

Result<Value, ReadError> parse(std::string_view text, const ReadOptions& options) {
    // Each call gets a fresh Reader, so neither budget nor error carries over from one text to the
    // next.
    return Reader(text, options).run();
}

}  // namespace quorvane::json
