#pragma once

// Tells a reader, without a query, whether the rows a run's action tree is compiled from (or the
// item states it steps through) may have changed since it last looked. The writer connection
// counts: the first change to such a row in a transaction moves the generation and marks it
// unsettled, and the transaction's end (its commit reaching the log, or its rollback) moves it
// again and settles it. Every write of the process runs on that connection, so a count that
// stood still, settled, over a read means the read saw the newest committed tree.

#include <atomic>
#include <cstdint>
#include <memory>

#include "kit/result.hpp"
#include "state/db/query_error.hpp"

namespace quorvane::state {

class Checkpointer;
class Connection;

class ChangeWatch {
public:
    struct Mark {
        std::uint64_t generation = 0;
        // No watched change is waiting for its transaction to end.
        bool settled = false;
    };

    [[nodiscard]] Mark mark() const {
        // The flag is read first: a change that begins after it moves the generation, which
        // is read second and again by the caller's later mark.
        const bool pending = pending_.load();
        return Mark{generation_.load(), !pending};
    }

    // True when both marks are settled and nothing changed between them.
    [[nodiscard]] static bool steady(Mark before, Mark after) {
        return before.settled && after.settled && before.generation == after.generation;
    }

    // Called on the writer connection's thread, by the hooks that install_action_tree_watch sets.
    void changed();
    void ended();

private:
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> pending_{false};
};

// Watches the tables a compiled action tree reads (triggers, action lists, actions, child
// lists, states, items' boards, boards, profiles and their layouts and styles) and the states'
// titles, icons and colours, which a press reads with the states it steps through, on
// `connection`, which must be the writer's, after the migrations. A `PRAGMA wal_autocheckpoint`
// later on the connection takes the commit hook back: the watch then stays unsettled, and
// readers read. The commit hook also stands in for SQLite's automatic checkpoint: it asks
// `checkpoints` for one when the log has grown, or checkpoints inside the commit without it.
[[nodiscard]] Result<void, QueryError> install_action_tree_watch(Connection& connection,
                                                                 const std::shared_ptr<ChangeWatch>& watch,
                                                                 std::weak_ptr<Checkpointer> checkpoints = {});

}  // namespace quorvane::state
