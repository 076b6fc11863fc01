#include "kit/async/spawn.hpp"

#include <cassert>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>

#include "kit/async/task_pool.hpp"
#include "kit/log/panic.hpp"

namespace quorvane::async {
namespace {

// Logs the panic and gives its text.
std::string report_task_failure(const std::string& task_name, const std::exception_ptr& error) {
    std::string failure = describe_exception(error);
    log::report_panic(failure, {{"task", task_name}});
    return failure;
}

enum class Start { Posted, Deferred };

// Starts `task` on `strand` from a handler queued there, never inside the caller: on the caller's
// own strand the task then runs only after the caller's turn, so a lock the caller holds across
// the call is free, and tasks that each spawn their successor do not nest on one stack. Deferred,
// on a pool thread the task starts on that same thread once the caller's handler returns,
// instead of waking a parked thread while this one goes idle.
template <typename Handler>
void start_queued(Start start, const Executor& strand, boost::asio::awaitable<void> task, Handler handler) {
    auto begin = [strand, task = std::move(task), handler = std::move(handler)]() mutable {
        boost::asio::co_spawn(strand, std::move(task), std::move(handler));
    };
    if (start == Start::Deferred) {
        boost::asio::defer(strand, std::move(begin));
    } else {
        boost::asio::post(strand, std::move(begin));
    }
}

auto log_failure(std::string task_name) {
    return [task_name = std::move(task_name)](std::exception_ptr error) {
        if (error) report_task_failure(task_name, error);
    };
}

}  // namespace

void spawn_continuation(const LoopExecutor& loop, boost::asio::awaitable<void> task, std::string task_name) {
    start_queued(Start::Deferred, task_executor(loop), std::move(task), log_failure(std::move(task_name)));
}

void spawn_here(const LoopExecutor& loop, boost::asio::awaitable<void> task, std::string task_name) {
    auto strand = task_executor(loop);
    const bool inside = running_in_this_thread(strand);
    // Off the loop the task would start after the caller's next step, not before it.
    assert((inside || !is_task_executor(loop)) && "spawn_here called outside the loop it starts the task on");
    if (!inside) {
        start_queued(Start::Posted, strand, std::move(task), log_failure(std::move(task_name)));
        return;
    }
    // Inside its executor, co_spawn's entry dispatches inline: the task runs now, on this stack.
    boost::asio::co_spawn(strand, std::move(task), log_failure(std::move(task_name)));
}

void spawn(const Executor& executor, boost::asio::awaitable<void> task, std::string task_name) {
    start_queued(Start::Posted, task_executor(executor), std::move(task), log_failure(std::move(task_name)));
}

OneShot<JoinResult>::Receiver spawn_joinable(const Executor& executor, boost::asio::awaitable<void> task,
                                             std::string task_name) {
    auto [sender, receiver] = OneShot<JoinResult>::make();
    // The handler is copied by Asio's machinery only as a move; the sender rides in a shared_ptr
    // so the handler stays copyable where it needs to be.
    auto shared_sender = std::make_shared<OneShot<JoinResult>::Sender>(std::move(sender));
    start_queued(Start::Posted, task_executor(executor), std::move(task),
                 [task_name = std::move(task_name), shared_sender](std::exception_ptr error) {
                     if (error) {
                         shared_sender->send(fail(report_task_failure(task_name, error)));
                     } else {
                         shared_sender->send(JoinResult());
                     }
                 });
    return std::move(receiver);
}

}  // namespace quorvane::async
