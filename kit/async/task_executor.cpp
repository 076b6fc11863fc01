#include "kit/async/task_executor.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "kit/async/one_thread.hpp"

namespace quorvane::async {
namespace {

using ContextExecutor = boost::asio::io_context::executor_type;
using ContextStrand = boost::asio::strand<ContextExecutor>;
using AnyStrand = boost::asio::strand<boost::asio::any_io_executor>;

// The mark of a one-thread context: a service with nothing to do, so the mark lives and dies
// with the context itself.
class OneThread final : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;

    explicit OneThread(boost::asio::execution_context& context) : service(context) {}

private:
    void shutdown() override {}
};

}  // namespace

void mark_one_thread(boost::asio::io_context& context) {
    if (!boost::asio::has_service<OneThread>(context)) boost::asio::make_service<OneThread>(context);
}

Executor task_executor(const Executor& executor) {
    if (is_task_executor(executor)) return executor;
    // A strand over the io_context's own executor fits inside an any_io_executor; one over an
    // any_io_executor sits behind a shared reference count and dispatches through two layers.
    if (const auto* context = executor.target<ContextExecutor>()) return boost::asio::make_strand(*context);
    return boost::asio::make_strand(executor);
}

bool running_in_this_thread(const Executor& executor) {
    if (const auto* strand = executor.target<ContextStrand>()) return strand->running_in_this_thread();
    if (const auto* strand = executor.target<AnyStrand>()) return strand->running_in_this_thread();
    const auto* context = executor.target<ContextExecutor>();
    return context != nullptr && context->running_in_this_thread();
}

bool is_task_executor(const Executor& executor) {
    if (executor.target<ContextStrand>() != nullptr || executor.target<AnyStrand>() != nullptr) return true;
    const auto* context = executor.target<ContextExecutor>();
    return context != nullptr && boost::asio::has_service<OneThread>(context->context());
}

}  // namespace quorvane::async
