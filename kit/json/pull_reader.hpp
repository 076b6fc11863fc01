#pragma once

// The strict JSON reader as a cursor, for record readers that fill their records straight from
// the text: they open the containers they keep and step through them, and skip whole values they
// do not keep without building them. Syntax, texts and positions are those of `parse`; skipping
// keeps its own stack (no recursion) and takes nothing from the depth budget, so a skipped value
// costs neither memory for a tree nor a level of nesting.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/json/lexing.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/value.hpp"

namespace quorvane::json {

// The kind of the next value, told by its first byte.
enum class Next { Null, Boolean, Number, String, Array, Object };

// How a skipped number is checked: converted as `parse` converts it, or for its syntax alone.
enum class NumberCheck { Range, Syntax };

class PullReader : lexing::Lexer {
public:
    // `depth_budget` as in ReadOptions: 128 allows 127 levels of opened containers.
    explicit PullReader(std::string_view text, std::size_t depth_budget = 128);

    // Every call below returns false on a failure, which `error()` then holds; a reader that
    // failed is not used further.

    // Skips whitespace and tells what the next value is, reading nothing of it.
    [[nodiscard]] bool peek(Next& next);
    // Reads a null, boolean, number or string as a tree value (with its end).
    [[nodiscard]] bool read_scalar(Value& value);
    // Reads the string at the cursor.
    [[nodiscard]] bool read_string(std::string& text);
    // Reads one whole value of any kind as strictly as `parse`, keeping nothing. With
    // `NumberCheck::Syntax` its numbers are only checked for their form, so a value that nobody
    // reads may hold one beyond a double's range (1e400).
    [[nodiscard]] bool skip_value(NumberCheck numbers = NumberCheck::Range);

    // Opens the array at the cursor, taking one level from the budget.
    [[nodiscard]] bool begin_array();
    // After `begin_array` or after an element: `more` when an element follows (the cursor then
    // stands before it); otherwise the closing bracket has been read and the level given back.
    [[nodiscard]] bool next_element(bool& more);
    // Opens the object at the cursor, taking one level from the budget.
    [[nodiscard]] bool begin_object();
    // After `begin_object` or after a member's value: `more` with the next key and its colon
    // read; otherwise the closing brace has been read and the level given back.
    [[nodiscard]] bool next_key(bool& more, std::string& key);
    // Where reading stood right after the last key's closing quote.
    [[nodiscard]] Position key_end() const { return key_end_; }

    // After the root value: nothing but whitespace may follow.
    [[nodiscard]] bool finish();

    // Where reading stands now: right after the last value, key or bracket read.
    using Lexer::position;
    // The same as a byte offset into the text.
    [[nodiscard]] std::size_t offset() const { return static_cast<std::size_t>(cursor_ - begin_); }
    [[nodiscard]] const ReadError& error() const { return error_; }
    // Records a failure of the caller's own; returns false.
    bool fail(std::string message, Position position) { return fail_at(std::move(message), position); }

private:
    using Lexer::error;
    bool open_level();
    bool read_key(std::string* key);
    bool after_element(bool& more);
    bool after_member(bool& more, std::string* key);

    const char* begin_;
    std::size_t budget_;
    // Set by `begin_*` until the first `next_*` of that container.
    bool fresh_ = false;
    Position key_end_;
    // The containers open inside a skipped value: true for an object.
    std::vector<bool> skipping_;
};

}  // namespace quorvane::json
