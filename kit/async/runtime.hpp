#pragma once

// The task runtime as one owner: the task pool and the blocking pool its tasks use, shut down in
// the one order that is safe:
// 1. stop the task pool and wait for its threads, so no task hands over new blocking work;
// 2. join the blocking pool: work already handed over finishes and posts its result to the
//    stopped, still existing io_context;
// 3. destroy the task pool, whose io_context destroys the suspended tasks (their waits leave
//    every kit primitive cleanly).
// Joining the blocking pool while tasks still run can wait forever: busy tasks keep handing it
// work.

#include <cstddef>
#include <memory>

#include "kit/async/task_executor.hpp"
#include "kit/async/task_pool.hpp"

namespace quorvane::async {

class Runtime {
public:
    // 0 threads means one a core, for either pool.
    explicit Runtime(std::size_t task_threads = 0, std::size_t blocking_threads = 0);
    // Shuts down, then destroys the task pool last.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts the task pool's threads.
    void start();
    // Steps 1 and 2 above; later calls do nothing. Not from a task of this runtime.
    void shutdown();

    // The task pool's executor: hand it to `spawn`.
    [[nodiscard]] Executor executor() { return tasks_.executor(); }
    [[nodiscard]] TaskPool& tasks() { return tasks_; }
    [[nodiscard]] BlockingPool& blocking() { return *blocking_; }
    // For services that keep the blocking pool; it is joined at shutdown all the same.
    [[nodiscard]] const std::shared_ptr<BlockingPool>& shared_blocking() const { return blocking_; }

private:
    // Declared first, so destroyed last.
    TaskPool tasks_;
    std::shared_ptr<BlockingPool> blocking_;
};

}  // namespace quorvane::async
