/*
 * Binds a loopback listener, runs the serving loop as a joinable task and publishes the port in
 * the control file. The channel holds both ends of that task: a one-shot sender that tells it to
 * finish and a receiver that reports its end. stop() uses each once, and deletes the file only
 * after the task has ended.
 */
#include "server/control/control_channel.hpp"

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "kit/log/log.hpp"
#include "server/control/control_file.hpp"
#include "server/control/control_routes.hpp"

namespace quorvane::server {

namespace {

constexpr auto control_target = "server::control";

boost::asio::awaitable<void> run_control_channel(HttpListener listener, boost::asio::any_io_executor pool,
                                                 std::shared_ptr<const ControlRouter> router,
                                                 async::OneShot<std::monostate>::Receiver shutdown) {
    // A serving error is only logged here; the coroutine still returns normally, so stop() does
    // not see it as a failed task.
    const auto failure = co_await serve_listener(std::move(listener), std::move(pool), std::move(router),
                                                 std::move(shutdown), connection_drain_limit);
    if (failure) log::error(control_target, "Developer Control Channel stopped with an error", {{"error", *failure}});
}

}  // namespace

ControlChannel::ControlChannel(std::filesystem::path control_file, async::OneShot<std::monostate>::Sender shutdown,
                               async::OneShot<async::JoinResult>::Receiver task, std::uint16_t port)
    : control_file_(std::move(control_file)), port_(port), shutdown_(std::move(shutdown)), task_(std::move(task)) {}

void ControlChannel::signal_shutdown_now() {
    // Only called before the channel is handed out, so nothing else holds the sender.
    if (shutdown_) {
        (void)shutdown_->send(std::monostate{});
        // Leaves no sender behind, so a later stop() does not signal again.
        shutdown_.reset();
    }
}

boost::asio::awaitable<void> ControlChannel::stop() {
    // Keeps the channel alive across the suspensions below, even if the caller lets go of it.
    const auto self = shared_from_this();
    std::optional<async::OneShot<async::JoinResult>::Receiver> task;
    {
        auto guard = co_await task_lock_.lock();
        // The first caller through the lock gets the receiver. A plain move would leave the
        // optional engaged, and a second caller would wait on a moved-from receiver.
        task = std::exchange(task_, std::nullopt);
    }
    if (!task) {
        // Another stop has the task: return once it has finished.
        while (true) {
            // Subscribed before the flag is read, so a stop that finishes between the check and
            // the wait still wakes this caller.
            auto subscription = stopped_notify_.subscribe();
            if (stopped_.load()) co_return;
            co_await subscription.wait();
        }
    }
    {
        auto guard = co_await shutdown_lock_.lock();
        if (shutdown_) {
            (void)shutdown_->send(std::monostate{});
            shutdown_.reset();
        }
    }
    const auto ended = co_await task->receive();
    // Both failures are only logged: the file must still go and the waiting callers must still be
    // released.
    if (!ended) {
        log::error(control_target, "Control Channel task failed during shutdown",
                   {{"error", "the task was destroyed before it ended"}});
    } else if (!*ended) {
        log::error(control_target, "Control Channel task failed during shutdown", {{"error", ended->error()}});
    }
    remove_control_file(control_file_);
    // Set before the notification, because a woken caller reads the flag again and would go back
    // to waiting if it were still false.
    stopped_.store(true);
    stopped_notify_.notify_waiters();
}

Result<std::shared_ptr<ControlChannel>, std::string> start_control_channel(
    const boost::asio::any_io_executor& executor, std::shared_ptr<application::PluginService> plugins,
    std::filesystem::path control_file, std::string app_version) {
    auto listener = bind_http_listener(executor, "127.0.0.1", 0);
    if (!listener) {
        const auto* bind = std::get_if<ServerStartError::Bind>(&listener.error().reason);
        return fail(bind ? bind->error : listener.error().text());
    }
    // Read now, because the listener is moved into the serving task below, while the router, the
    // channel and the control file all need the port.
    const std::uint16_t port = listener->port();
    if (port == 0) return fail(std::string("the listener's local address could not be read"));

    auto router = build_control_router(std::move(plugins), port);
    auto signal = async::OneShot<std::monostate>::make();
    auto task = async::spawn_joinable(boost::asio::make_strand(executor),
                                      run_control_channel(std::move(*listener), executor, std::move(router),
                                                          std::move(signal.second)),
                                      "control channel");
    auto channel = std::make_shared<ControlChannel>(control_file, std::move(signal.first), std::move(task), port);

    if (auto written = write_control_file(control_file, port, app_version); !written) {
        // The task ends by itself once signalled; the start does not wait for it.
        channel->signal_shutdown_now();
        remove_control_file(control_file);
        return fail(written.error().message());
    }
    return channel;
}

}  // namespace quorvane::server
