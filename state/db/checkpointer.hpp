#pragma once

// Copies the write-ahead log back into the database file on a thread of its own. A checkpoint
// after a large import writes and syncs megabytes; run inside the commit that filled the log, as
// SQLite's own automatic checkpoint is, it would hold that commit's thread for it, and a press
// commits on the LAN server's loop, which every surface waits on.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "state/db/pool.hpp"
#include "state/db/writer.hpp"

namespace quorvane::state {

class Checkpointer {
public:
    // Checkpoints run on a connection checked out of `pool`, which must be in WAL mode.
    explicit Checkpointer(ConnectionPool pool);
    // Ends the thread once the checkpoint in progress, if any, is done.
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // Each checkpoint then copies what the writer logged while it ran, holding `writer`'s lock;
    // set once, before the first ask.
    void finish_under(WriterConnection writer);

    // Asks for a passive checkpoint: any thread, never waits; asks made while one is pending
    // are one.
    void request() noexcept;
    // The checkpoints that have run to the end, for tests.
    [[nodiscard]] std::uint64_t completed() const noexcept { return completed_.load(); }

private:
    void run();

    ConnectionPool pool_;
    std::atomic<bool> pending_{false};
    std::atomic<std::uint64_t> completed_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::optional<WriterConnection> writer_;
    std::thread thread_;
};

}  // namespace quorvane::state
