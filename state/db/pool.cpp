/*
 * Hands out SQLite connections up to a fixed limit and takes them back when their holder is
 * destroyed or assigned over. Building fills the idle queue in parallel; a check-out tests the
 * most recently returned connection, replaces it when stale, or waits; a return ends any open
 * transaction before queueing the connection again. One mutex guards the queue, the count and the
 * last failure, and it is let go around opening, testing and closing so that SQLite work does not
 * hold up other threads. Holders share ownership of the state, so they may outlive the pool
 * object.
 */
#include "state/db/pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace quorvane::state {

using Clock = std::chrono::steady_clock;

namespace detail {

// The two times drive separate limits: opened is fixed for the connection's life, while idle_since
// is renewed at each return.
struct PooledSlot {
    Connection connection;
    Clock::time_point opened;
    Clock::time_point idle_since;
};

struct PoolState {
    std::string path;
    PoolOptions options;

    mutable std::mutex mutex;
    // Signalled when a connection comes back, when a failed opening gives up its place, and when a
    // build fails.
    std::condition_variable returned;
    std::deque<std::unique_ptr<PooledSlot>> idle;  // most recently returned at the back
    std::size_t total = 0;                         // idle, in use and being opened
    // Text of the latest failed opening or test. A later success does not clear it, so a time-out
    // can quote an earlier failure.
    std::optional<std::string> last_failure;
};

}  // namespace detail

namespace {

// The set-up every new connection runs once before it can be handed out.
Result<void, QueryError> customize(Connection& connection) {
    // Set first, so that the statements after it wait up to five seconds for a lock instead of
    // failing at once as busy.
    if (auto done = connection.execute_batch("PRAGMA busy_timeout = 5000;"); !done) return done;
    // Both settings belong to the connection and not to the file, so each new connection has to
    // set them again.
    return connection.execute_batch("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
}

struct OpenFailure {
    std::string text;
    // A file that is not a database stays so: waiting for it only delays the failure.
    bool lasting = false;
};

OpenFailure open_failure(const QueryError& error) {
    return OpenFailure{error.text(),
                       error.kind() == QueryError::Kind::Sqlite && error.code() == SQLITE_NOTADB};
}

// SQLite may put off reading the file until a statement needs it, so a file that is not a database
// can pass the open and fail in the set-up. Both failures are therefore classified the same way.
Result<std::unique_ptr<detail::PooledSlot>, OpenFailure> open_slot(const std::string& path) {
    auto opened = Connection::open(path);
    if (!opened) return fail(open_failure(opened.error()));
    if (auto customized = customize(*opened); !customized) return fail(open_failure(customized.error()));
    const auto now = Clock::now();
    return std::make_unique<detail::PooledSlot>(detail::PooledSlot{std::move(*opened), now, now});
}

// The check-out test.
Result<void, std::string> test_connection(Connection& connection) {
    // Cached per connection, so later check-outs of the same connection reuse the prepared
    // statement.
    auto statement = connection.prepare_cached("SELECT 1");
    if (!statement) return fail(statement.error().text());
    if (auto ran = statement->execute(); !ran) return fail(ran.error().text());
    return {};
}

}  // namespace

std::string PoolError::text() const {
    std::string text = "timed out waiting for connection";
    if (last_failure_) text += ": " + *last_failure_;
    return text;
}

Result<ConnectionPool, PoolError> ConnectionPool::build(std::string path, PoolOptions options) {
    auto state = std::make_shared<detail::PoolState>();
    state->path = std::move(path);
    state->options = options;
    const auto deadline = Clock::now() + options.connection_timeout;
    detail::PoolState& pool = *state;
    // Each opening reads the schema, so the connections are opened side by side; the build still
    // returns only once every one is open, or fails as soon as one cannot be.
    std::size_t unclaimed = options.max_size;
    // This flag and the unclaimed count are shared by all openers and are touched only under the
    // pool's mutex while the threads run.
    bool failed = false;
    const auto open_until_done = [&] {
        std::unique_lock lock(pool.mutex);
        while (!failed && unclaimed > 0) {
            // Claimed before the lock is let go, so no two openers work on the same place. The
            // inner loop then retries that one place until it opens or the build fails.
            --unclaimed;
            while (true) {
                lock.unlock();
                auto slot = open_slot(pool.path);
                lock.lock();
                if (slot) {
                    pool.idle.push_back(std::move(*slot));
                    ++pool.total;
                    break;
                }
                const bool lasting = slot.error().lasting;
                pool.last_failure = std::move(slot).error().text;
                const auto now = Clock::now();
                // One opener giving up ends the build for all: the others see the flag after their
                // current opening or are woken from their retry wait.
                if (failed || lasting || now >= deadline) {
                    failed = true;
                    pool.returned.notify_all();
                    return;
                }
                // Never sleeps past the deadline: with 200 ms left and an interval of 500 ms, the
                // wait is 200 ms and one last attempt follows.
                const auto retry_at = std::min<Clock::time_point>(deadline, now + options.retry_interval);
                pool.returned.wait_until(lock, retry_at, [&] { return failed; });
                if (failed) return;
            }
        }
    };
    std::vector<std::thread> openers;
    // Starts at 1 because the calling thread opens connections too: a limit of 4 starts 3 extra
    // threads.
    for (std::size_t index = 1; index < options.max_size; ++index) {
        try {
            openers.emplace_back(open_until_done);
        } catch (const std::system_error&) {
            break;  // the threads that did start, and this one, open the rest
        }
    }
    open_until_done();
    // The threads use this function's locals by reference, so they must end before it returns.
    // After the joins, the flag can be read without the lock.
    for (auto& opener : openers) opener.join();
    if (failed) return fail(PoolError(pool.last_failure));
    return ConnectionPool(std::move(state));
}

Result<PooledConnection, PoolError> ConnectionPool::get() const {
    detail::PoolState& pool = *state_;
    // One deadline covers all the waits of this call, so retries do not extend it.
    const auto deadline = Clock::now() + pool.options.connection_timeout;
    std::unique_lock lock(pool.mutex);
    while (true) {
        if (!pool.idle.empty()) {
            // Taking from the back keeps recently used connections busy. Age is checked only here,
            // so an expired connection deeper in the queue stays open until its turn comes.
            std::unique_ptr<detail::PooledSlot> slot = std::move(pool.idle.back());
            pool.idle.pop_back();
            lock.unlock();
            const auto now = Clock::now();
            const bool expired = now - slot->idle_since >= pool.options.idle_timeout ||
                                 now - slot->opened >= pool.options.max_lifetime;
            std::optional<std::string> failure;
            if (!expired) {
                auto tested = test_connection(slot->connection);
                if (tested) return PooledConnection(state_, std::move(slot));
                failure = std::move(tested).error();
            }
            slot.reset();  // closes the connection outside the lock
            lock.lock();
            // The place is given up only after the connection has closed, so open connections do
            // not exceed the limit meanwhile. The loop then tries the next idle one or opens a
            // replacement.
            --pool.total;
            if (failure) pool.last_failure = std::move(failure);
            continue;
        }
        if (pool.total < pool.options.max_size) {
            ++pool.total;  // reserve the place while opening outside the lock
            lock.unlock();
            auto slot = open_slot(pool.path);
            std::string failure;
            if (slot) {
                auto tested = test_connection((*slot)->connection);
                if (tested) return PooledConnection(state_, std::move(*slot));
                failure = std::move(tested).error();
            } else {
                failure = std::move(slot).error().text;
            }
            lock.lock();
            --pool.total;
            pool.last_failure = std::move(failure);
            // The freed place may serve another waiting thread. Signalling before this thread
            // starts its own wait keeps it from using up the wake-up itself.
            pool.returned.notify_one();
            const auto retry_at = std::min(deadline, Clock::now() + pool.options.retry_interval);
            pool.returned.wait_until(lock, retry_at);
            if (Clock::now() >= deadline) return fail(PoolError(pool.last_failure));
            continue;
        }
        // A time-out alone is not a failure: if a connection or a place became free at the last
        // moment, the loop goes round and takes it.
        if (pool.returned.wait_until(lock, deadline) == std::cv_status::timeout && pool.idle.empty() &&
            pool.total >= pool.options.max_size) {
            return fail(PoolError(pool.last_failure));
        }
    }
}

const PoolOptions& ConnectionPool::options() const {
    return state_->options;
}

const std::string& ConnectionPool::path() const {
    return state_->path;
}

std::size_t ConnectionPool::size() const {
    std::lock_guard lock(state_->mutex);
    return state_->total;
}

std::size_t ConnectionPool::idle_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle.size();
}

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolState> pool,
                                   std::unique_ptr<detail::PooledSlot> slot)
    : pool_(std::move(pool)), slot_(std::move(slot)) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept = default;

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        // The connection held so far goes back to its own pool first; overwriting the slot
        // directly would close it without lowering that pool's count.
        release();
        pool_ = std::move(other.pool_);
        slot_ = std::move(other.slot_);
    }
    return *this;
}

PooledConnection::~PooledConnection() {
    release();
}

// Requires a held connection: after a move the slot is null.
Connection& PooledConnection::connection() const {
    return slot_->connection;
}

void PooledConnection::release() noexcept {
    if (!slot_ || !pool_) return;
    // Moving both members out makes a second release do nothing. The local pool pointer also keeps
    // the mutex alive until the lock below is released, even if this was the last owner.
    std::unique_ptr<detail::PooledSlot> slot = std::move(slot_);
    std::shared_ptr<detail::PoolState> pool = std::move(pool_);
    Connection& connection = slot->connection;
    // Removed before the rollbacks below, so the holder's hook is not called for them.
    connection.set_trace({});
    // A connection that still holds a transaction is not handed to the next reader as it is.
    bool reusable = connection.transaction_state() != TransactionState::Broken;
    if (reusable && connection.transaction_state() == TransactionState::Active) {
        reusable = connection.rollback_transaction().has_value();
    }
    // SQLite is asked as well, which catches a transaction that the tracked state does not show as
    // active.
    if (reusable && connection.in_transaction()) {
        reusable = connection.execute_batch("ROLLBACK").has_value() && !connection.in_transaction();
    }
    // Closes an unusable connection before the lock is taken; the null slot then tells the code
    // below to lower the count instead of queueing.
    if (!reusable) slot.reset();
    std::lock_guard lock(pool->mutex);
    if (slot) {
        slot->idle_since = Clock::now();
        pool->idle.push_back(std::move(slot));
    } else {
        --pool->total;
    }
    pool->returned.notify_one();
}

}  // namespace quorvane::state
