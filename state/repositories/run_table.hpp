#pragma once

// The action engine's table of runs in progress, behind an asynchronous lock that admits one
// holder, so a task waiting for it yields its thread. What a run entry holds, and which
// operations take the lock, are the engine's: it defines ActionRun.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "kit/async/async_mutex.hpp"

namespace quorvane::state {

struct ActionRun;  // defined by the action engine

struct RunTable {
    // Taken around every use of `runs`.
    async::AsyncMutex lock;
    // Keyed by the run id the engine assigns.
    std::unordered_map<std::uint64_t, std::shared_ptr<ActionRun>> runs;
};

}  // namespace quorvane::state
