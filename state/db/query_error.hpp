#pragma once

// The error of the query layer: an SQLite failure while preparing or running a statement, a row
// that did not come back, a column that could not be decoded, or a refused transaction step.

#include <string>
#include <string_view>

#include "domain/error.hpp"

namespace quorvane::state {

class QueryError {
public:
    enum class Kind {
        Sqlite,           // SQLite reported a failure; code() and extended_code() say which
        NotFound,         // a statement that must give a row gave none: "Record not found"
        Deserialization,  // a column could not be read as asked (NULL, missing column)
        Transaction,      // the connection refused BEGIN, COMMIT or ROLLBACK (broken, nested)
        QueryBuilder,     // no statement could be built (an update without any column)
    };

    // An SQLite failure with its primary and extended result codes and SQLite's message.
    [[nodiscard]] static QueryError sqlite(int code, int extended_code, std::string message);
    [[nodiscard]] static QueryError not_found();
    [[nodiscard]] static QueryError deserialization(std::string message);
    [[nodiscard]] static QueryError transaction(std::string message);
    [[nodiscard]] static QueryError query_builder(std::string message);

    [[nodiscard]] Kind kind() const { return kind_; }
    // The primary SQLite result code (SQLITE_CONSTRAINT, ...); 0 for the other kinds.
    [[nodiscard]] int code() const { return code_; }
    // The extended SQLite result code (SQLITE_CONSTRAINT_UNIQUE, ...); 0 for the other kinds.
    [[nodiscard]] int extended_code() const { return extended_code_; }
    // The displayed text: SQLite's message, "Record not found", or the decoding/transaction text.
    [[nodiscard]] const std::string& text() const { return message_; }
    // The kind's name with the codes and text, for logs.
    [[nodiscard]] std::string debug() const;

    [[nodiscard]] bool is_not_found() const { return kind_ == Kind::NotFound; }
    [[nodiscard]] bool is_unique_violation() const;       // UNIQUE or PRIMARY KEY constraint
    [[nodiscard]] bool is_foreign_key_violation() const;  // FOREIGN KEY constraint
    [[nodiscard]] bool is_check_violation() const;        // CHECK constraint

    // Wraps the error as DomainError::Infrastructure ("Infrastructure error: " + text()).
    [[nodiscard]] domain::DomainError to_domain() const;

    friend bool operator==(const QueryError&, const QueryError&) = default;

private:
    QueryError(Kind kind, int code, int extended_code, std::string message)
        : kind_(kind), code_(code), extended_code_(extended_code), message_(std::move(message)) {}

    Kind kind_;
    int code_;
    int extended_code_;
    std::string message_;
};

}  // namespace quorvane::state
