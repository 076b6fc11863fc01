/*
 * Serializes writes on one connection through a mutex and makes a failure by exception permanent.
 * A Session takes the lock, refusal() is checked before a transaction begins, and finish_commit or
 * finish_rollback ends it while the lock is still held. The Session's destructor cleans up after
 * an exception, unlocks and wakes tasks that wait without blocking a thread.
 */
#include "state/db/writer.hpp"

#include <atomic>
#include <mutex>

#include "kit/sync/poisoned.hpp"
#include "state/db/writer_await.hpp"

namespace quorvane::state {

namespace detail {

struct WriterRecord {
    std::mutex mutex;
    bool poisoned = false;  // set when a body failed by an exception; never cleared
    PooledConnection connection;
    // Tasks waiting for the lock without holding their thread; told at every release while any wait.
    std::atomic<int> awaiting{0};
    async::Notify released;

    explicit WriterRecord(PooledConnection writer_connection) : connection(std::move(writer_connection)) {}
};

std::optional<domain::DomainError> finish_commit(Connection& connection) {
    if (auto committed = connection.commit_transaction(); !committed) return committed.error().to_domain();
    return std::nullopt;
}

domain::DomainError finish_rollback(Connection& connection, TransactionError error) {
    if (auto rolled_back = connection.rollback_transaction(); !rolled_back)
        return rolled_back.error().to_domain();
    return std::move(error).to_domain();
}

}  // namespace detail

domain::DomainError TransactionError::to_domain() && {
    // A query error survives only as its text and debug form, while a domain error is moved out
    // whole, which is why the call needs an rvalue.
    if (auto* query = std::get_if<Query>(&kind_)) return query->error.to_domain();
    return std::move(std::get<Domain>(kind_).error);
}

WriterConnection::WriterConnection(PooledConnection connection)
    : record_(std::make_shared<detail::WriterRecord>(std::move(connection))) {}

// Waits for a running body to finish. The mutex is not recursive, so a thread that holds a Session
// must not call this.
bool WriterConnection::poisoned() const {
    std::lock_guard lock(record_->mutex);
    return record_->poisoned;
}

// Only a reference to the record is kept, so some WriterConnection handle must outlive the
// session.
WriterConnection::Session::Session(const WriterConnection& writer)
    : record_(*writer.record_), uncaught_on_entry_(std::uncaught_exceptions()) {
    record_.mutex.lock();
}

WriterConnection::Session::Session(const WriterConnection& writer, std::try_to_lock_t)
    : record_(*writer.record_), uncaught_on_entry_(std::uncaught_exceptions()), owns_(record_.mutex.try_lock()) {}

WriterConnection::Session::~Session() {
    if (!owns_) return;
    // Counts are compared because a session may be opened while another exception is already
    // unwinding: 1 on entry and 1 on exit is a normal end, 2 on exit means this body threw.
    if (std::uncaught_exceptions() > uncaught_on_entry_) {
        // Nothing of the failed body may be committed later, by anyone.
        Connection& connection = record_.connection.connection();
        if (connection.transaction_state() == TransactionState::Active)
            (void)connection.rollback_transaction();
        record_.poisoned = true;
    }
    record_.mutex.unlock();
    // Notifying after the unlock lets a woken task find the mutex free.
    if (record_.awaiting.load() > 0) record_.released.notify_waiters();
}

std::optional<domain::DomainError> WriterConnection::Session::refusal() const {
    // The flag is read without locking, so the session must own the lock.
    if (!record_.poisoned) return std::nullopt;
    return domain::DomainError::infrastructure("writer lock poisoned: " + std::string(sync::poisoned_text));
}

Connection& WriterConnection::Session::connection() const {
    return record_.connection.connection();
}

namespace detail {

// The count rises before the subscription is made, so a release that follows the subscription
// cannot see 0 and skip the notification.
WriterReleaseWait::WriterReleaseWait(const WriterConnection& writer)
    : record_(writer.record_), subscription_((record_->awaiting.fetch_add(1), record_->released.subscribe())) {}

WriterReleaseWait::~WriterReleaseWait() {
    record_->awaiting.fetch_sub(1);
}

}  // namespace detail

}  // namespace quorvane::state
