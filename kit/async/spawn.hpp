#pragma once

// Starting tasks. Each task starts on a strand (see kit/async/task_executor.hpp), so it is
// single-threaded. A task never starts inside `spawn` (only `spawn_here` may start one at once):
// it is posted to its strand and runs once that strand is free, after the caller's turn when the
// caller runs on the same strand. Every task ends in a handler that logs: an exception escaping
// a task is a "panic" (ERROR, with the error and a backtrace); the task ends and the pool goes on.

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "kit/async/executors.hpp"
#include "kit/async/one_shot.hpp"
#include "kit/async/task_executor.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/result.hpp"

namespace quorvane::async {

// Starts `task` on `task_executor(executor)`: a strand of its own when `executor` is the pool's
// (none on a pool of one thread), or the given strand. `task_name` names it in the panic event
// (field `task`).
void spawn(const Executor& executor, boost::asio::awaitable<void> task, std::string task_name);

// As `spawn` on the loop, started as a continuation of the caller's handler: called on the
// loop's thread (or, when a pool stands in for the loop, on a pool thread), the task runs on that
// thread once the handler returns, instead of waking another thread for it. For a caller whose
// handler ends soon after and never blocks its thread waiting on the task.
void spawn_continuation(const LoopExecutor& loop, boost::asio::awaitable<void> task, std::string task_name);

// As `spawn` on the loop, except that the caller runs inside `task_executor(loop)` (on the loop,
// or in the strand it names): the task starts inside the call and runs to its first wait before
// the call returns, so what it does first (a press's frames) happens before the caller's next
// step (reading the connection again). The caller must hold nothing the task's first part takes.
// Called from elsewhere the task is only posted, and what the caller does next may come first:
// debug builds stop there when `loop` runs one handler at a time (a loop or a strand). A pool
// standing in for the loop gives each task a strand of its own, which nobody runs inside yet, so
// there the task is always posted.
void spawn_here(const LoopExecutor& loop, boost::asio::awaitable<void> task, std::string task_name);

// How a task ended when it did not finish normally: its failure text.
using JoinResult = Result<void, std::string>;

// Starts `task` like `spawn` and gives a receiver that yields once it ended: success, or the
// failure text (the failure is also logged as a panic). A receiver yielding Closed means the task
// was destroyed without finishing (its pool stopped).
[[nodiscard]] OneShot<JoinResult>::Receiver spawn_joinable(const Executor& executor,
                                                           boost::asio::awaitable<void> task,
                                                           std::string task_name);

}  // namespace quorvane::async
