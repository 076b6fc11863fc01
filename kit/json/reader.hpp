#pragma once

// The strict JSON reader. Its syntax error texts are the fixed ones the system reports to peers
// ("EOF while parsing a value", "expected `:`", "trailing characters", "recursion limit
// exceeded", ...), each with the position where reading stopped.

#include <string>
#include <string_view>

#include "kit/json/value.hpp"
#include "kit/result.hpp"

namespace quorvane::json {

enum class DuplicateKeys {
    Keep,    // every member is kept in order; typed readers report "duplicate field"
    Reject,  // the second occurrence fails with "duplicate field `key`" at its position
};

struct ReadOptions {
    // Each opening brace or bracket takes one from the budget; reaching zero fails with
    // "recursion limit exceeded". 128 allows 127 levels.
    std::size_t depth_budget = 128;
    DuplicateKeys duplicate_keys = DuplicateKeys::Reject;
};

struct ReadError {
    std::string message;   // the fixed text, without position
    Position position;     // where reading stopped

    // message + " at line L column C"
    [[nodiscard]] std::string text() const;
    friend bool operator==(const ReadError&, const ReadError&) = default;
};

// Reads exactly one JSON value from the whole text; whitespace (space, tab, line feed, carriage
// return) may surround it. Strings must be valid UTF-8.
[[nodiscard]] Result<Value, ReadError> parse(std::string_view text, const ReadOptions& options = {});

}  // namespace quorvane::json
