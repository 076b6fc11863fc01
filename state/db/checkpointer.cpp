#include "state/db/checkpointer.hpp"

#include <sqlite3.h>

#include "state/db/connection.hpp"

namespace quorvane::state {

Checkpointer::Checkpointer(ConnectionPool pool) : pool_(std::move(pool)) {
    thread_ = std::thread([this] { run(); });
}

Checkpointer::~Checkpointer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Checkpointer::finish_under(WriterConnection writer) {
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
}

void Checkpointer::request() noexcept {
    if (pending_.exchange(true)) return;
    {
        // Taken so that the wake cannot fall between the thread's check and its wait.
        std::lock_guard lock(mutex_);
    }
    wake_.notify_one();
}

void Checkpointer::run() {
    for (;;) {
        std::optional<WriterConnection> writer;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || pending_.load(); });
            if (stopping_) return;
            writer = writer_;
        }
        // Cleared first: a commit that fills the log during this checkpoint asks for another.
        pending_.store(false);
        // A pool that cannot give a connection now leaves the log to the next ask.
        if (auto connection = pool_.get()) {
            // A connection opens the log at its first read; on one that has not, the checkpoint
            // would find no log and do nothing.
            if ((*connection)->execute_batch("PRAGMA schema_version;")) {
                // Passive: it copies what no reader still needs and never waits for the writer.
                (void)sqlite3_wal_checkpoint_v2((*connection)->native_handle(), "main",
                                                SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            }
        }
        // SQLite starts the log over only at a write that finds every frame of it copied, and
        // presses go on logging while the pass above runs: under steady presses the log would
        // grow without end. What they logged meanwhile is a few pages, copied here with the
        // writer lock held, so no commit comes between; with nothing left it costs no sync.
        if (writer) {
            WriterConnection::Session session(*writer);
            if (!session.refusal()) {
                (void)sqlite3_wal_checkpoint_v2(session.connection().native_handle(), "main",
                                                SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            }
        }
        completed_.fetch_add(1);
    }
}

}  // namespace quorvane::state
