#pragma once

// with_writer_transaction for a task on the LAN server's loop: the wait for the writer lock
// suspends the task instead of holding the thread, so a long write elsewhere (an import, a large
// save) stalls only the tasks that need the lock, never the loop. The body still runs
// synchronously under the lock, and the lock's meaning (one writer, poisoned for good after a
// throwing body) is the same.

#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "kit/async/notify.hpp"
#include "state/db/database.hpp"
#include "state/db/writer.hpp"

namespace quorvane::state {

namespace detail {

// Registered before the second try, so a release between the try and the wait is not missed.
class WriterReleaseWait {
public:
    explicit WriterReleaseWait(const WriterConnection& writer);
    ~WriterReleaseWait();
    WriterReleaseWait(const WriterReleaseWait&) = delete;
    WriterReleaseWait& operator=(const WriterReleaseWait&) = delete;

    [[nodiscard]] boost::asio::awaitable<void> wait() { return subscription_.wait(); }

private:
    std::shared_ptr<WriterRecord> record_;
    async::Notify::Subscription subscription_;
};

}  // namespace detail

// As with_writer_transaction; the caller's task waits for the lock without holding its thread.
// Waiters are not queued in order: a free lock goes to whoever tries first.
template <typename Body>
[[nodiscard]] auto with_writer_transaction_awaited(WriterConnection writer, Body body)
    -> boost::asio::awaitable<WriterOutcome<Body>> {
    while (true) {
        {
            WriterConnection::Session session(writer, std::try_to_lock);
            if (session.owns()) co_return detail::run_writer_body(session, body);
        }
        const auto waiting = std::make_unique<detail::WriterReleaseWait>(writer);
        {
            WriterConnection::Session session(writer, std::try_to_lock);
            if (session.owns()) co_return detail::run_writer_body(session, body);
        }
        co_await waiting->wait();
    }
}

template <typename Body>
[[nodiscard]] auto with_writer_transaction_awaited(const Database& database, Body body) {
    return with_writer_transaction_awaited(database.writer, std::move(body));
}

}  // namespace quorvane::state
