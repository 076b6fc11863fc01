/*
 * Carries values into a prepared SQLite statement, runs it and reads the current row. Binds come
 * first and only record their first failure; step() reports that failure instead of running, and
 * execute() repeats step() until no row is left. Column readers work on the row that step() has
 * just reached. The handle is either borrowed from a cache entry or owned outright, and release()
 * decides on that basis how to give it up.
 */
#include "state/db/statement.hpp"

#include <sqlite3.h>

#include <utility>

namespace quorvane::state {

// The low byte of an extended result code is its primary code: 2067 & 0xff gives 19. Call this
// before anything else runs on the connection, because the extended code and message are those of
// its latest call.
QueryError detail::last_error(sqlite3* database, int result) {
    return QueryError::sqlite(result & 0xff, sqlite3_extended_errcode(database), sqlite3_errmsg(database));
}

Statement::Statement(Statement&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)),
      cache_entry_(std::exchange(other.cache_entry_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The target's old statement has to go first; once overwritten, its cache entry would stay
        // marked in use, or its uncached handle would never be finalized.
        release();
        database_ = std::exchange(other.database_, nullptr);
        statement_ = std::exchange(other.statement_, nullptr);
        cache_entry_ = std::exchange(other.cache_entry_, nullptr);
        bind_error_ = std::move(other.bind_error_);
    }
    return *this;
}

Statement::~Statement() {
    release();
}

void Statement::release() noexcept {
    // A moved-from or already released statement has a null handle, so it gives nothing back
    // twice.
    if (statement_ == nullptr) return;
    if (cache_entry_ != nullptr) {
        // Back to the cache clean: no row in progress, no value left bound.
        sqlite3_reset(statement_);
        // sqlite3_reset keeps the bindings, so without this call the next borrower could run with
        // a leftover value in a parameter it did not bind.
        sqlite3_clear_bindings(statement_);
        cache_entry_->in_use = false;
    } else {
        sqlite3_finalize(statement_);
    }
    statement_ = nullptr;
    cache_entry_ = nullptr;
    database_ = nullptr;
}

void Statement::record_bind_result(int result, int position) {
    // The first failure wins: if positions 4 and 5 are both out of range, step() reports 4. A
    // later successful bind does not clear it.
    if (result == SQLITE_OK || bind_error_) return;
    std::string message = sqlite3_errstr(result);
    message += " (parameter " + std::to_string(position) + ")";
    bind_error_ = QueryError::sqlite(result & 0xff, result, std::move(message));
}

Statement& Statement::bind_int32(int position, std::int32_t value) {
    record_bind_result(sqlite3_bind_int(statement_, position, value), position);
    return *this;
}

Statement& Statement::bind_int64(int position, std::int64_t value) {
    record_bind_result(sqlite3_bind_int64(statement_, position, value), position);
    return *this;
}

Statement& Statement::bind_bool(int position, bool value) {
    record_bind_result(sqlite3_bind_int(statement_, position, value ? 1 : 0), position);
    return *this;
}

Statement& Statement::bind_text(int position, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the viewed text may be gone
    // by the time step() runs. The explicit size means no terminating zero is needed.
    record_bind_result(
        sqlite3_bind_text64(statement_, position, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
        position);
    return *this;
}

Statement& Statement::bind_null(int position) {
    record_bind_result(sqlite3_bind_null(statement_, position), position);
    return *this;
}

Statement& Statement::bind_optional_int32(int position, const std::optional<std::int32_t>& value) {
    return value ? bind_int32(position, *value) : bind_null(position);
}

Statement& Statement::bind_optional_text(int position, const std::optional<std::string>& value) {
    return value ? bind_text(position, *value) : bind_null(position);
}

Statement& Statement::bind(int position, const SqlValue& value) {
    // One overload matches each alternative exactly, so a bool reaches bind_bool and is not
    // converted to an integer.
    struct Visitor {
        Statement& statement;
        int position;
        void operator()(std::monostate) const { statement.bind_null(position); }
        void operator()(std::int32_t v) const { statement.bind_int32(position, v); }
        void operator()(std::int64_t v) const { statement.bind_int64(position, v); }
        void operator()(bool v) const { statement.bind_bool(position, v); }
        void operator()(const std::string& v) const { statement.bind_text(position, v); }
    };
    std::visit(Visitor{*this, position}, value);
    return *this;
}

// An empty span binds nothing. With two parameters and three values, the third bind is out of
// range and makes the next step() fail.
Statement& Statement::bind_all(std::span<const SqlValue> values) {
    int position = 1;
    for (const SqlValue& value : values) bind(position++, value);
    return *this;
}

int Statement::parameter_count() const {
    return sqlite3_bind_parameter_count(statement_);
}

Result<bool, QueryError> Statement::step() {
    if (bind_error_) {
        QueryError error = std::move(*bind_error_);
        // Moving the error out leaves the optional engaged, so without this reset the following
        // step() would fail again with an emptied message.
        bind_error_.reset();
        return fail(std::move(error));
    }
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) {
        // After this reset, another step() runs the statement again from the start with the same
        // bindings, so callers must stop at false.
        sqlite3_reset(statement_);
        return false;
    }
    // The error is captured before the reset, which is another call on the same connection.
    QueryError error = detail::last_error(database_, result);
    sqlite3_reset(statement_);
    return fail(std::move(error));
}

Result<void, QueryError> Statement::execute() {
    while (true) {
        auto stepped = step();
        if (!stepped) return fail(std::move(stepped).error());
        if (!*stepped) return {};
    }
}

// sqlite3_data_count gives 0 when there is no current row, whereas sqlite3_column_count would
// still give the statement's width.
int Statement::column_count() const {
    return sqlite3_data_count(statement_);
}

// Ask for the type before reading the value: once a reader has made SQLite convert it, the
// reported type is undefined.
ColumnType Statement::column_type(int index) const {
    switch (sqlite3_column_type(statement_, index)) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Float;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            return ColumnType::Null;
    }
}

bool Statement::column_is_null(int index) const {
    return sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

std::int32_t Statement::column_int32(int index) const {
    // Values outside the 32-bit range wrap: 4294967297 (2^32 + 1) reads as 1.
    return static_cast<std::int32_t>(sqlite3_column_int64(statement_, index));
}

std::int64_t Statement::column_int64(int index) const {
    return sqlite3_column_int64(statement_, index);
}

bool Statement::column_bool(int index) const {
    // The integer conversion comes first, so a stored 0.5 becomes 0 and reads as false.
    return sqlite3_column_int64(statement_, index) != 0;
}

std::string Statement::column_text(int index) const {
    return std::string(column_text_view(index));
}

std::string_view Statement::column_text_view(int index) const {
    // The text is fetched before its length because this call may convert the value, and
    // sqlite3_column_bytes must measure the converted form. NULL and empty text both give an empty
    // view; column_is_null tells them apart.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    if (text == nullptr) return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index))};
}

}  // namespace quorvane::state
