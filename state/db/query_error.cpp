/*
 * Builds the errors of the query layer and turns them into log text, constraint tests and domain
 * errors. Only the SQLite factory takes result codes; the others store 0 for both, so the
 * constraint tests can hold for SQLite failures alone. The stored message serves as the displayed
 * text and, except for a missing record, also appears in the debug text; to_domain() passes both
 * on.
 */
#include "state/db/query_error.hpp"

#include <sqlite3.h>

namespace quorvane::state {

QueryError QueryError::sqlite(int code, int extended_code, std::string message) {
    return QueryError(Kind::Sqlite, code, extended_code, std::move(message));
}

QueryError QueryError::not_found() {
    return QueryError(Kind::NotFound, 0, 0, "Record not found");
}

QueryError QueryError::deserialization(std::string message) {
    return QueryError(Kind::Deserialization, 0, 0, std::move(message));
}

QueryError QueryError::transaction(std::string message) {
    return QueryError(Kind::Transaction, 0, 0, std::move(message));
}

QueryError QueryError::query_builder(std::string message) {
    return QueryError(Kind::QueryBuilder, 0, 0, std::move(message));
}

std::string QueryError::debug() const {
    switch (kind_) {
        case Kind::Sqlite:
            return "Sqlite { code: " + std::to_string(code_) +
                   ", extended_code: " + std::to_string(extended_code_) + ", message: \"" + message_ + "\" }";
        case Kind::NotFound:
            return "NotFound";
        case Kind::Deserialization:
            return "Deserialization(\"" + message_ + "\")";
        case Kind::Transaction:
            return "Transaction(\"" + message_ + "\")";
        case Kind::QueryBuilder:
            return "QueryBuilderError(\"" + message_ + "\")";
    }
    return message_;
}

// SQLite gives both cases the primary code 19 (SQLITE_CONSTRAINT), which foreign key and check
// failures share, so only the extended code tells them apart: 2067 for UNIQUE, 1555 for PRIMARY
// KEY.
bool QueryError::is_unique_violation() const {
    return kind_ == Kind::Sqlite &&
           (extended_code_ == SQLITE_CONSTRAINT_UNIQUE || extended_code_ == SQLITE_CONSTRAINT_PRIMARYKEY);
}

bool QueryError::is_foreign_key_violation() const {
    return kind_ == Kind::Sqlite && extended_code_ == SQLITE_CONSTRAINT_FOREIGNKEY;
}

bool QueryError::is_check_violation() const {
    return kind_ == Kind::Sqlite && extended_code_ == SQLITE_CONSTRAINT_CHECK;
}

domain::DomainError QueryError::to_domain() const {
    return domain::DomainError::infrastructure(text(), debug());
}

}  // namespace quorvane::state
