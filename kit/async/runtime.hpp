#pragma once

// The task runtime as one owner: the task pool, the event loop (one io_context run by one thread,
// where the LAN server lives) and the blocking pool their tasks use, shut down in the one order
// that is safe:
// 1. stop the task pool and the loop and wait for their threads, so no task hands over new
//    blocking work;
// 2. join the blocking pool: work already handed over finishes and posts its result to the
//    stopped, still existing io_contexts;
// 3. destroy the suspended tasks of both io_contexts while both still exist: a task on one may
//    wait on a primitive held by a task on the other, and its destruction then posts there;
// 4. destroy the pools.
// Joining the blocking pool while tasks still run can wait forever: busy tasks keep handing it
// work.

#include <cstddef>
#include <memory>

#include "kit/async/executors.hpp"
#include "kit/async/task_executor.hpp"
#include "kit/async/task_pool.hpp"

namespace quorvane::async {

class Runtime {
public:
    // 0 threads means one a core, for either pool. The loop always has one thread.
    explicit Runtime(std::size_t task_threads = 0, std::size_t blocking_threads = 0);
    // Shuts down, then destroys the task pool last.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts the task pool's threads and the loop's.
    void start();
    // Steps 1 and 2 above; later calls do nothing. Not from a task of this runtime.
    void shutdown();

    // The task pool's executor: hand it to `spawn`.
    [[nodiscard]] PoolExecutor executor() { return PoolExecutor(tasks_.executor()); }
    [[nodiscard]] TaskPool& tasks() { return tasks_; }
    // The event loop's executor: tasks spawned on it all run on its one thread.
    [[nodiscard]] LoopExecutor loop_executor() { return LoopExecutor(loop_.executor()); }
    [[nodiscard]] TaskPool& loop() { return loop_; }
    [[nodiscard]] BlockingPool& blocking() { return *blocking_; }
    // For services that keep the blocking pool; it is joined at shutdown all the same.
    [[nodiscard]] const std::shared_ptr<BlockingPool>& shared_blocking() const { return blocking_; }

private:
    // Declared first, so destroyed last.
    TaskPool tasks_;
    TaskPool loop_{1};
    std::shared_ptr<BlockingPool> blocking_;
};

}  // namespace quorvane::async
