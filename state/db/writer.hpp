#pragma once

// The one connection every write of the process runs on, behind the writer lock, and
// with_writer_transaction, which runs one body inside one transaction on it.

#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "domain/error.hpp"
#include "kit/result.hpp"
#include "state/db/connection.hpp"
#include "state/db/pool.hpp"
#include "state/db/query_error.hpp"

namespace quorvane::state {

// How a writer body fails: a query-layer failure passed on, or a domain error.
class TransactionError {
public:
    struct Query {
        QueryError error;
    };
    struct Domain {
        domain::DomainError error;
    };
    using Kind = std::variant<Query, Domain>;

    TransactionError(QueryError error) : kind_(Query{std::move(error)}) {}
    TransactionError(domain::DomainError error) : kind_(Domain{std::move(error)}) {}

    [[nodiscard]] const Kind& kind() const { return kind_; }
    template <typename K>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<K>(kind_);
    }
    // Query becomes DomainError::Infrastructure carrying the query error; Domain stays as it is.
    [[nodiscard]] domain::DomainError to_domain() &&;

private:
    Kind kind_;
};

namespace detail {
struct WriterRecord;
class WriterReleaseWait;
}

// A shared handle to the writer record: the writer lock (a plain mutex with a poisoned flag that
// is never cleared) around the connection taken from the pool once by open_database. Copies
// refer to the same record.
class WriterConnection {
public:
    explicit WriterConnection(PooledConnection connection);

    // Whether a body failed by an exception while holding the lock.
    [[nodiscard]] bool poisoned() const;

    // The lock held for one call of with_writer_transaction, or for the checkpointer's last copy.
    // Not for other use.
    class Session {
    public:
        explicit Session(const WriterConnection& writer);
        // Takes the lock only when it is free; `owns` tells.
        Session(const WriterConnection& writer, std::try_to_lock_t);
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        // When an exception is leaving the call, rolls back what is open, marks the lock
        // poisoned, then unlocks.
        ~Session();

        // The poisoned error, when the lock was found poisoned; the body must not run then.
        [[nodiscard]] std::optional<domain::DomainError> refusal() const;
        [[nodiscard]] Connection& connection() const;
        [[nodiscard]] bool owns() const { return owns_; }

    private:
        detail::WriterRecord& record_;
        int uncaught_on_entry_;
        bool owns_ = true;
    };

private:
    friend class detail::WriterReleaseWait;
    std::shared_ptr<detail::WriterRecord> record_;
};

namespace detail {

template <typename R>
struct BodyResult;
template <typename T, typename E>
struct BodyResult<Result<T, E>> {
    using value_type = T;
    static_assert(std::is_same_v<E, TransactionError> || std::is_same_v<E, domain::DomainError> ||
                      std::is_same_v<E, QueryError>,
                  "a writer body returns Result<T, TransactionError>, Result<T, DomainError> or "
                  "Result<T, QueryError>");
};

// Ends the transaction after a successful body: COMMIT, and the failure mapped to a domain error.
[[nodiscard]] std::optional<domain::DomainError> finish_commit(Connection& connection);
// Ends the transaction after a failed body: ROLLBACK; a failed rollback replaces the body's error.
[[nodiscard]] domain::DomainError finish_rollback(Connection& connection, TransactionError error);

}  // namespace detail

// What with_writer_transaction gives for a body.
template <typename Body>
using WriterOutcome =
    Result<typename detail::BodyResult<std::invoke_result_t<Body&, Connection&>>::value_type, domain::DomainError>;

namespace detail {

// The transaction of with_writer_transaction, under a session that holds the lock.
template <typename Body>
[[nodiscard]] WriterOutcome<Body> run_writer_body(WriterConnection::Session& session, Body& body) {
    using T = typename BodyResult<std::invoke_result_t<Body&, Connection&>>::value_type;
    if (auto refusal = session.refusal()) return fail(std::move(*refusal));
    Connection& connection = session.connection();
    if (auto begun = connection.begin_transaction(); !begun) return fail(begun.error().to_domain());

    auto outcome = body(connection);
    if (outcome) {
        if (auto failure = detail::finish_commit(connection)) return fail(std::move(*failure));
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*outcome);
        }
    }
    return fail(detail::finish_rollback(connection, TransactionError(std::move(outcome).error())));
}

}  // namespace detail

// Runs `body(Connection&)` inside one transaction on the writer connection, holding the writer
// lock from before BEGIN until the outcome is mapped. The body returns Result<T, E> with E one of
// TransactionError, DomainError or QueryError. Gives the body's value after COMMIT; a body's
// DomainError unchanged after ROLLBACK; every query-layer failure (BEGIN, COMMIT, ROLLBACK, or
// passed on by the body) as DomainError::Infrastructure. A poisoned lock or a broken connection
// refuses the call before the body runs. A body that throws poisons the lock for good.
//
// The body runs synchronously, sends no transaction statements of its own and never calls
// with_writer_transaction again (the lock is not re-entrant).
template <typename Body>
[[nodiscard]] auto with_writer_transaction(const WriterConnection& writer, Body body) -> WriterOutcome<Body> {
    WriterConnection::Session session(writer);
    return detail::run_writer_body(session, body);
}

}  // namespace quorvane::state
