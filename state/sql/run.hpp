#pragma once

// Running a Query on a connection: prepared once per connection (Reuse::Cached) or for this run
// only (Reuse::EveryRun), its values bound in marker order, and its rows decoded as SQLite
// steps to them.

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "kit/result.hpp"
#include "state/db/connection.hpp"
#include "state/db/query_error.hpp"
#include "state/sql/query.hpp"
#include "state/sql/row_reader.hpp"

namespace quorvane::state::sql {

// Prepares the text (cached or not, as the query says) and binds its values.
[[nodiscard]] Result<Statement, QueryError> prepare_query(Connection& connection, const Query& query);

// Runs to completion; the number of rows the statement itself changed (cascades not counted).
[[nodiscard]] Result<std::int64_t, QueryError> execute_query(Connection& connection, const Query& query);

// Decodes the first row only; no row is the query layer's not-found error.
template <typename Decode>
[[nodiscard]] auto fetch_first(Connection& connection, const Query& query, Decode decode)
    -> std::invoke_result_t<Decode, RowReader&> {
    auto statement = prepare_query(connection, query);
    if (!statement) return fail(std::move(statement.error()));
    auto stepped = statement->step();
    if (!stepped) return fail(std::move(stepped.error()));
    if (!*stepped) return fail(QueryError::not_found());
    RowReader reader(*statement);
    return decode(reader);
}

// As fetch_first, with not-found turned into an absent value; other failures stay failures.
template <typename Decode>
[[nodiscard]] auto fetch_optional(Connection& connection, const Query& query, Decode decode)
    -> Result<std::optional<typename std::invoke_result_t<Decode, RowReader&>::value_type>, QueryError> {
    using Value = typename std::invoke_result_t<Decode, RowReader&>::value_type;
    auto row = fetch_first(connection, query, decode);
    if (row) return std::optional<Value>(std::move(*row));
    if (row.error().is_not_found()) return std::optional<Value>();
    return fail(std::move(row.error()));
}

// Decodes every row in the order SQLite gives them; the first failure fails the whole read.
template <typename Decode>
[[nodiscard]] auto fetch_all(Connection& connection, const Query& query, Decode decode)
    -> Result<std::vector<typename std::invoke_result_t<Decode, RowReader&>::value_type>, QueryError> {
    using Value = typename std::invoke_result_t<Decode, RowReader&>::value_type;
    auto statement = prepare_query(connection, query);
    if (!statement) return fail(std::move(statement.error()));
    std::vector<Value> rows;
    while (true) {
        auto stepped = statement->step();
        if (!stepped) return fail(std::move(stepped.error()));
        if (!*stepped) break;
        RowReader reader(*statement);
        auto row = decode(reader);
        if (!row) return fail(std::move(row.error()));
        rows.push_back(std::move(*row));
    }
    return rows;
}

}  // namespace quorvane::state::sql
