/*
 * Runs one io_context on a fixed set of threads, beside a separate pool for blocking work. A work
 * guard keeps idle threads inside the context: `stop` drops it and halts the context, while
 * `release_idle` only drops it, so the queued work still runs out. `join` then empties the thread
 * list, which is what lets `start` run again.
 */
#include "kit/async/task_pool.hpp"

#include <boost/system/system_error.hpp>

#include "kit/async/one_thread.hpp"
#include "kit/log/panic.hpp"

namespace quorvane::async {
namespace {

std::size_t threads_or_cores(std::size_t threads) {
    if (threads > 0) return threads;
    // May be 0 when the core count is unknown; the pool still needs one thread.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

}  // namespace

TaskPool::TaskPool(std::size_t threads)
    : thread_count_(threads_or_cores(threads)), context_(static_cast<int>(thread_count_)) {
    // Marked before any thread runs, so `task_executor` hands back this context's own executor
    // instead of adding a strand.
    if (thread_count_ == 1) mark_one_thread(context_);
}

TaskPool::~TaskPool() {
    stop();
    join();
}

void TaskPool::start() {
    if (!threads_.empty()) return;
    // A context that stopped or ran out of work makes `run` return at once until it is restarted.
    context_.restart();
    // Taken before the threads exist, or they could find no work and return immediately.
    idle_guard_.emplace(context_.get_executor());
    threads_.reserve(thread_count_);
    for (std::size_t index = 0; index < thread_count_; ++index) {
        threads_.emplace_back([this] { run_thread(); });
    }
}

void TaskPool::stop() {
    idle_guard_.reset();
    context_.stop();
}

void TaskPool::release_idle() {
    idle_guard_.reset();
}

void TaskPool::join() {
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

void TaskPool::drop_queued() {
    context_.drop_queued();
}

void TaskPool::run_thread() {
    // A handler that throws must not take a pool thread down with it.
    while (true) {
        try {
            context_.run();
            // Reached when the context is stopped or out of work; after an exception the loop
            // enters `run` again.
            return;
        } catch (...) {
            log::report_panic(describe_exception(std::current_exception()));
        }
    }
}

std::string describe_exception(const std::exception_ptr& error) {
    if (!error) return "no failure";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown failure";
    }
}

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads_or_cores(threads)) {}

BlockingPool::~BlockingPool() {
    pool_.join();
}

}  // namespace quorvane::async
