#include "kit/async/task_executor.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace quorvane::async {
namespace {

using ContextExecutor = boost::asio::io_context::executor_type;
using ContextStrand = boost::asio::strand<ContextExecutor>;
using AnyStrand = boost::asio::strand<boost::asio::any_io_executor>;

}  // namespace

Executor task_executor(const Executor& executor) {
    if (is_task_executor(executor)) return executor;
    // A strand over the io_context's own executor fits inside an any_io_executor; one over an
    // any_io_executor sits behind a shared reference count and dispatches through two layers.
    if (const auto* context = executor.target<ContextExecutor>()) return boost::asio::make_strand(*context);
    return boost::asio::make_strand(executor);
}

bool is_task_executor(const Executor& executor) {
    return executor.target<ContextStrand>() != nullptr || executor.target<AnyStrand>() != nullptr;
}

}  // namespace quorvane::async
