#pragma once

// One SQLite connection with its own cache of prepared statements. Used by one thread at a
// time: a pooled connection belongs to its holder, the writer connection to the writer lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kit/result.hpp"
#include "state/db/query_error.hpp"
#include "state/db/statement.hpp"

struct sqlite3;

namespace quorvane::state {

// Where the connection stands with respect to transactions. Broken is one-way: a ROLLBACK
// failed, so the connection refuses every later BEGIN.
enum class TransactionState { None, Active, Broken };

class Connection {
public:
    // Opens (and creates when missing) the file read-write with URI file names allowed. A
    // failure carries SQLite's message ("unable to open database file", ...).
    [[nodiscard]] static Result<Connection, QueryError> open(const std::string& path);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Finalizes the cached statements and closes the connection.
    ~Connection();

    // Runs every statement of the text in order, stopping at the first failure.
    [[nodiscard]] Result<void, QueryError> execute_batch(std::string_view sql);

    // Prepares a statement for this run only; it is finalized when destroyed. For statements
    // whose text varies (membership lists) and for every UPDATE and upsert.
    [[nodiscard]] Result<Statement, QueryError> prepare(std::string_view sql);
    // Prepares the statement once per connection and reuses it, keyed by its exact text. When
    // the cached statement is already in use (a nested run of the same text) a fresh one is
    // prepared for this run.
    [[nodiscard]] Result<Statement, QueryError> prepare_cached(std::string_view sql);
    // The number of statements held in the cache.
    [[nodiscard]] std::size_t cached_statement_count() const;

    // Rows changed by the last INSERT, UPDATE or DELETE.
    [[nodiscard]] std::int64_t changes() const;
    // True while SQLite holds a transaction open on this connection.
    [[nodiscard]] bool in_transaction() const;

    // Transactions as the writer runs them: exactly one BEGIN (deferred), then COMMIT or
    // ROLLBACK. BEGIN is refused without sending SQL when the state is Broken or Active. A
    // failed ROLLBACK marks the connection Broken; a failed COMMIT that leaves the transaction
    // open is rolled back, and Broken when that fails too.
    [[nodiscard]] TransactionState transaction_state() const;
    [[nodiscard]] Result<void, QueryError> begin_transaction();
    [[nodiscard]] Result<void, QueryError> commit_transaction();
    [[nodiscard]] Result<void, QueryError> rollback_transaction();

    // Statement hook: called with the SQL text of every statement as it starts running
    // (prepared statements, batches and the transaction statements alike). Pass an empty
    // function to remove it. A pooled connection drops its hook when it is returned.
    void set_trace(std::function<void(std::string_view sql)> on_statement);

    [[nodiscard]] sqlite3* native_handle() const;

private:
    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::state
