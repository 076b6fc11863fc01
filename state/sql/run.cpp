/*
 * Prepares a query, kept or for one run, binds its values, and runs it to completion for a count
 * of changed rows.
 */
#include "state/sql/run.hpp"

namespace quorvane::state::sql {

Result<Statement, QueryError> prepare_query(Connection& connection, const Query& query) {
    auto statement =
        query.reuse == Reuse::Cached ? connection.prepare_cached(query.text) : connection.prepare(query.text);
    if (!statement) return fail(std::move(statement.error()));
    statement->bind_all(query.binds);
    return statement;
}

Result<std::int64_t, QueryError> execute_query(Connection& connection, const Query& query) {
    auto statement = prepare_query(connection, query);
    if (!statement) return fail(std::move(statement.error()));
    auto done = statement->execute();
    if (!done) return fail(std::move(done.error()));
    // Read right after the run, because the next write on this connection replaces the count.
    return connection.changes();
}

}  // namespace quorvane::state::sql
