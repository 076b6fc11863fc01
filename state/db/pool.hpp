#pragma once

// The pool of connections to the database file. Every read checks a connection out, uses it
// exclusively and gives it back by releasing the PooledConnection.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "kit/result.hpp"
#include "state/db/connection.hpp"

namespace quorvane::state {

// The limits of the pool. The defaults are the system's; tests shorten the durations.
struct PoolOptions {
    std::size_t max_size = 10;                             // connections in existence at once
    std::chrono::milliseconds connection_timeout{30'000};  // longest wait at check-out and build
    std::chrono::milliseconds idle_timeout{600'000};       // an idle connection older than this idles out
    std::chrono::milliseconds max_lifetime{1'800'000};     // an idle connection older than this is closed
    std::chrono::milliseconds retry_interval{50};          // pause between failed openings
};

// The pool's failure: "timed out waiting for connection", followed by ": " and the last failure
// to open or test a connection when one was recorded.
class PoolError {
public:
    explicit PoolError(std::optional<std::string> last_failure = std::nullopt)
        : last_failure_(std::move(last_failure)) {}

    [[nodiscard]] std::string text() const;
    [[nodiscard]] const std::optional<std::string>& last_failure() const { return last_failure_; }

    friend bool operator==(const PoolError&, const PoolError&) = default;

private:
    std::optional<std::string> last_failure_;
};

namespace detail {
struct PoolState;
struct PooledSlot;
}  // namespace detail

// Exclusive use of one connection of the pool; move-only. Releasing it (destruction) returns
// the connection: a connection left inside a transaction is rolled back first, and closed when
// that fails.
class PooledConnection {
public:
    PooledConnection(PooledConnection&& other) noexcept;
    PooledConnection& operator=(PooledConnection&& other) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    [[nodiscard]] Connection& connection() const;
    Connection& operator*() const { return connection(); }
    Connection* operator->() const { return &connection(); }

private:
    friend class ConnectionPool;
    PooledConnection(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<detail::PooledSlot> slot);
    void release() noexcept;

    std::shared_ptr<detail::PoolState> pool_;
    std::unique_ptr<detail::PooledSlot> slot_;
};

// A shared handle to the pool; copies are cheap and refer to the same pool, which ends (closing
// its idle connections) when the last handle and the last checked-out connection are released.
class ConnectionPool {
public:
    // Builds the pool for the file and opens connections until max_size exist, each set up with
    // the connection customizer (busy_timeout, then foreign_keys and synchronous). Fails when
    // they are not all open within connection_timeout, carrying the last opening failure.
    [[nodiscard]] static Result<ConnectionPool, PoolError> build(std::string path, PoolOptions options = {});

    // Checks a connection out: waits at most connection_timeout for one that passes SELECT 1.
    [[nodiscard]] Result<PooledConnection, PoolError> get() const;

    [[nodiscard]] const PoolOptions& options() const;
    [[nodiscard]] const std::string& path() const;
    // Connections in existence (idle plus in use) and idle, for tests and diagnostics.
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::size_t idle_count() const;

private:
    explicit ConnectionPool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::PoolState> state_;
};

}  // namespace quorvane::state
