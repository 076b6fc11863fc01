#pragma once

// A prepared statement on one connection. Bind positions start at 1 (as the "?" markers are
// counted in the text); column indexes start at 0. A statement never outlives its connection.
//
// A statement is reset whenever it is done: when step() reaches the end or fails, and when the
// object is destroyed. So a RETURNING statement read for its first row only never stays "in
// progress", which would make the enclosing COMMIT fail.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kit/result.hpp"
#include "state/db/query_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane::state {

// One value to bind: NULL, a 32-bit integer (ids and INTEGER columns), a 64-bit integer
// (counts, LIMIT), a boolean (stored as 1 or 0) or a text.
using SqlValue = std::variant<std::monostate, std::int32_t, std::int64_t, bool, std::string>;

enum class ColumnType { Integer, Float, Text, Blob, Null };

namespace detail {
// A statement kept in its connection's cache; in_use while a Statement borrows it.
struct CachedStatement {
    sqlite3_stmt* statement = nullptr;
    bool in_use = false;
};

// The failure SQLite recorded on the connection for a call that returned `result`.
[[nodiscard]] QueryError last_error(sqlite3* database, int result);
}  // namespace detail

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Resets the statement; a cached one goes back to its connection's cache, an uncached one
    // is finalized.
    ~Statement();

    // Binding. A failed bind (a position out of range) is kept and reported by the next
    // step() or execute(), so a chain of binds needs no checks of its own.
    Statement& bind_int32(int position, std::int32_t value);
    Statement& bind_int64(int position, std::int64_t value);
    Statement& bind_bool(int position, bool value);
    Statement& bind_text(int position, std::string_view value);
    Statement& bind_null(int position);
    Statement& bind_optional_int32(int position, const std::optional<std::int32_t>& value);
    Statement& bind_optional_text(int position, const std::optional<std::string>& value);
    Statement& bind(int position, const SqlValue& value);
    // Binds the values to positions 1, 2, ... in order.
    Statement& bind_all(std::span<const SqlValue> values);
    // The number of "?" parameters of the statement.
    [[nodiscard]] int parameter_count() const;

    // Runs to the next row: true when a row can be read, false when the statement is done (it
    // is then reset, with its bindings kept). A failure resets it too.
    [[nodiscard]] Result<bool, QueryError> step();
    // Runs to the end, ignoring any rows.
    [[nodiscard]] Result<void, QueryError> execute();

    // Column readers for the current row (valid after step() gave true).
    [[nodiscard]] int column_count() const;
    [[nodiscard]] ColumnType column_type(int index) const;
    [[nodiscard]] bool column_is_null(int index) const;
    // SQLite's integer conversion of the value, truncated to its lower 32 bits.
    [[nodiscard]] std::int32_t column_int32(int index) const;
    [[nodiscard]] std::int64_t column_int64(int index) const;
    // True for any non-zero integer.
    [[nodiscard]] bool column_bool(int index) const;
    // SQLite's text conversion of the value; empty for NULL.
    [[nodiscard]] std::string column_text(int index) const;
    // As column_text, without a copy: valid until the next step() or destruction.
    [[nodiscard]] std::string_view column_text_view(int index) const;
    // Whether this statement came from its connection's cache.
    [[nodiscard]] bool is_cached() const { return cache_entry_ != nullptr; }
    [[nodiscard]] sqlite3_stmt* native_handle() const { return statement_; }

private:
    friend class Connection;
    Statement(sqlite3* database, sqlite3_stmt* statement, detail::CachedStatement* cache_entry)
        : database_(database), statement_(statement), cache_entry_(cache_entry) {}

    void record_bind_result(int result, int position);
    void release() noexcept;

    sqlite3* database_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    detail::CachedStatement* cache_entry_ = nullptr;  // set when borrowed from the cache
    std::optional<QueryError> bind_error_;
};

}  // namespace quorvane::state
