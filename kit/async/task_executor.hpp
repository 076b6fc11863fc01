#pragma once

// Every task runs on a strand, so a task is single-threaded: its own parallel operations (a
// time-out race, a parallel group) never run at once on two threads, while tasks on different
// strands still run in parallel on the pool. State shared between tasks is guarded explicitly.
//
// Started from the pool's executor, a task gets a strand of its own. Started on a strand, it joins
// that strand: tasks that share an I/O object (a connection's reader and writer) share its
// strand on purpose. A task that wants a child running beside it passes the pool's executor,
// not its own.

#include <boost/asio/any_io_executor.hpp>

namespace quorvane::async {

using Executor = boost::asio::any_io_executor;

// The executor a new task runs on: `executor` itself when it is a strand or the executor of a
// context one thread runs (kit/async/one_thread.hpp), else a fresh strand over it.
[[nodiscard]] Executor task_executor(const Executor& executor);

// True when `executor` runs one handler at a time: a strand, or a one-thread context's executor.
[[nodiscard]] bool is_task_executor(const Executor& executor);

// True when the caller runs inside `executor` now (inside one of the strand's handlers, or on the
// context's own thread), so that work meant for it may run at once instead of being posted.
// False for any other kind of executor.
[[nodiscard]] bool running_in_this_thread(const Executor& executor);

}  // namespace quorvane::async
