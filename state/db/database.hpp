#pragma once

// Opening the application's database: the file "db.sqlite" in the application data folder,
// its pool of read connections and the one writer connection.

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "domain/error.hpp"
#include "kit/result.hpp"
#include "state/db/change_watch.hpp"
#include "state/db/pool.hpp"
#include "state/db/query_error.hpp"
#include "state/db/writer.hpp"

namespace quorvane::state {

class Checkpointer;

// The failures of opening and migrating the database.
class DatabaseError {
public:
    struct Migration {};  // "failed to run migrations"
    struct Pool {
        PoolError error;
    };  // "sqlite: " + the pool error's text
    struct Query {
        QueryError error;
    };  // "sqlite: " + the query error's text
    struct Io {
        std::error_code code;
    };                      // "io: " + the system's message
    struct InvalidPath {};  // "database path is not valid UTF-8"
    using Kind = std::variant<Migration, Pool, Query, Io, InvalidPath>;

    template <typename K>
    requires std::is_constructible_v<Kind, K&&> DatabaseError(K&& kind) : kind_(std::forward<K>(kind)) {}

    [[nodiscard]] const Kind& kind() const { return kind_; }
    template <typename K>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<K>(kind_);
    }
    template <typename K>
    [[nodiscard]] const K* as() const {
        return std::get_if<K>(&kind_);
    }

    [[nodiscard]] std::string text() const;
    // The carried error's text for Pool, Query and Io; empty for Migration and InvalidPath.
    [[nodiscard]] std::string source_text() const;
    [[nodiscard]] std::string debug() const;
    // As DomainError::Infrastructure ("Infrastructure error: " + text()).
    [[nodiscard]] domain::DomainError to_domain() const;

private:
    Kind kind_;
};

// The database handle: the pool for reads and the writer for every write. Copies share all.
struct Database {
    ConnectionPool pool;
    WriterConnection writer;
    // Changes to the rows action trees are compiled from; absent on a handle built without it.
    std::shared_ptr<const ChangeWatch> action_tree = nullptr;
    // Last, so that it stops first: its thread checks connections out of the pool.
    std::shared_ptr<Checkpointer> checkpoints = nullptr;
};

// Creates the folder (and missing parents, mode 0700), opens "db.sqlite" inside it (created
// mode 0600), builds the pool, takes the writer connection, switches to WAL and applies the
// pending migrations. Nothing is kept when it fails.
[[nodiscard]] Result<Database, DatabaseError> open_database(std::filesystem::path folder);
// The same with the pool's limits given (tests shorten the waits).
[[nodiscard]] Result<Database, DatabaseError> open_database(std::filesystem::path folder,
                                                            const PoolOptions& options);

// Checks out a pooled connection for reads; a failure is DomainError::Infrastructure carrying
// DatabaseError::Pool. Never takes the writer lock.
[[nodiscard]] Result<PooledConnection, domain::DomainError> get_connection(const ConnectionPool& pool);
[[nodiscard]] Result<PooledConnection, domain::DomainError> get_connection(const Database& database);

namespace detail {

// One read transaction around `body`; a failed end is rolled back, so no transaction stays open
// on the connection.
template <typename Body>
[[nodiscard]] auto run_read_body(Connection& connection, Body& body) -> std::invoke_result_t<Body&, Connection&> {
    if (auto begun = connection.begin_transaction(); !begun) return fail(begun.error().to_domain());
    auto outcome = body(connection);
    if (auto ended = connection.commit_transaction(); !ended) {
        (void)connection.rollback_transaction();
        if (outcome) return fail(ended.error().to_domain());
    }
    return outcome;
}

}  // namespace detail

// Runs `body(Connection&)`, which only reads, in one read transaction, and gives what it gives (a
// Result<T, DomainError>). The writer connection is used when its lock is free at once: after this
// process's own commits its page cache is still valid, where a pooled connection rereads every page
// it touches. While a write runs elsewhere, or once the lock is poisoned or the writer's connection
// broken, a pooled connection.
template <typename Body>
[[nodiscard]] auto with_read_transaction(const Database& database, Body body)
    -> std::invoke_result_t<Body&, Connection&> {
    std::exception_ptr thrown;
    {
        WriterConnection::Session session(database.writer, std::try_to_lock);
        // A writer connection broken by a failed rollback refuses every transaction; reads
        // still have the pool.
        if (session.owns() && !session.refusal() &&
            session.connection().transaction_state() == TransactionState::None) {
            // A read that throws must not poison the writer lock: the exception leaves after it.
            try {
                return detail::run_read_body(session.connection(), body);
            } catch (...) {
                thrown = std::current_exception();
                if (session.connection().transaction_state() == TransactionState::Active)
                    (void)session.connection().rollback_transaction();
            }
        }
    }
    if (thrown) std::rethrow_exception(thrown);
    auto connection = get_connection(database);
    if (!connection) return fail(std::move(connection.error()));
    return detail::run_read_body(connection->connection(), body);
}

// with_writer_transaction over the database handle.
template <typename Body>
[[nodiscard]] auto with_writer_transaction(const Database& database, Body body) {
    return with_writer_transaction(database.writer, std::move(body));
}

}  // namespace quorvane::state
