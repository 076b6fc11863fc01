/*
 * Runs an HTTP server from bind to stop. Starting binds a listener and spawns one task, which
 * races the accept loop against a one-shot shutdown signal; each accepted socket gets its own
 * coroutine, and all of them share the server's connection tracker. When the race ends, the task
 * closes the listener and drains the tracker. The stop fires the signal, waits for that task and
 * only then stops the control channel, while concurrent stops wait on a flag and a notification. A
 * caller with its own routes and signal can run the same serving path without a handle.
 */
#include "server/http/http_server.hpp"

#include <fcntl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kit/log/line_throttle.hpp"
#include "kit/log/log.hpp"
#include "kit/overloaded.hpp"
#include "server/http/connection_tracker.hpp"
#include "server/http/descriptor_limit.hpp"
#include "server/http/http_session.hpp"
#include "server/http/router.hpp"
#include "server/socket/peer_end.hpp"

namespace quorvane::server {

namespace {

using boost::asio::as_tuple;
using boost::asio::use_awaitable;
using boost::asio::ip::tcp;

constexpr auto server_target = "server";
constexpr auto http_target = "server::http";

// How long the accept loop rests after a failed accept (such as too many open files).
constexpr std::chrono::milliseconds accept_back_off{100};

// Descriptors must not leak into processes the application starts.
void set_close_on_exec(int descriptor) {
    // The flags are read first so that setting this one keeps the others. A failure is ignored:
    // the descriptor still works, it is merely inherited.
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0) (void)::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

// Accepts until cancelled; gives the error when the listener itself broke.
boost::asio::awaitable<std::optional<std::string>> accept_connections(tcp::acceptor& acceptor,
                                                                      boost::asio::any_io_executor pool,
                                                                      std::shared_ptr<const RequestRoutes> router,
                                                                      std::shared_ptr<ConnectionTracker> tracker) {
    boost::asio::steady_timer back_off(co_await boost::asio::this_coro::executor);
    // Out of descriptors, every pause would otherwise write a line.
    log::LineThrottle failures;
    while (true) {
        // Each connection runs one handler at a time: on a strand of its own, or on the loop's
        // one thread without one.
        auto strand = async::task_executor(pool);
        // Not unpacked: see "coroutine temporaries" in docs/architecture.md.
        auto accepted = co_await acceptor.async_accept(strand, as_tuple(use_awaitable));
        const boost::system::error_code error = std::get<0>(accepted);
        auto& socket = std::get<1>(accepted);
        if (!error) {
            // Frames are small and answer presses: they go out at once, not after the peer's ack.
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            set_close_on_exec(socket.native_handle());
            // The session runs on the strand its socket was accepted on, so its socket handlers
            // and its coroutine never run at the same time.
            async::spawn(strand, serve_http_connection(std::move(socket), router, tracker), "http connection");
            continue;
        }
        // Cancellation by the shutdown signal arrives here; it is an orderly end, so no error is
        // given.
        if (error == boost::asio::error::operation_aborted) co_return std::nullopt;
        // A closed acceptor can never accept again, so the loop ends with the error. Other
        // failures below leave it open and are retried.
        if (!acceptor.is_open()) co_return error.message();
        // A peer that left before its connection was taken is no failure of the listener.
        if (is_peer_gone(error)) {
            log::debug(http_target, "A peer went away before its connection was accepted",
                       {{"error", error.message()}});
            continue;
        }
        if (const auto held = failures.admit()) {
            log::error(http_target, "Failed to accept a connection",
                       {{"error", error.message()}, {"failed_since_last_line", *held}});
        }
        // Without the pause a lasting failure would spin, as the next accept fails at once. At 100
        // ms there are at most about ten tries a second.
        back_off.expires_after(accept_back_off);
        const auto waited = co_await back_off.async_wait(as_tuple(use_awaitable));
        // The wait fails when it is cancelled, so a shutdown during the pause ends the loop as
        // quietly as one during an accept.
        if (std::get<0>(waited)) co_return std::nullopt;
    }
}

boost::asio::awaitable<void> wait_for_shutdown(async::OneShot<std::monostate>::Receiver& shutdown) {
    // Fired or dropped: either asks the server to stop.
    (void)co_await shutdown.receive();
}

boost::asio::awaitable<std::optional<std::string>> serve_acceptor(tcp::acceptor acceptor,
                                                                  boost::asio::any_io_executor pool,
                                                                  std::shared_ptr<const RequestRoutes> router,
                                                                  async::OneShot<std::monostate>::Receiver shutdown,
                                                                  std::chrono::milliseconds drain_limit,
                                                                  std::size_t connection_bound) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Shared, because each session coroutine is handed its own reference and may outlive this
    // frame when the second wait below also runs out.
    auto tracker = std::make_shared<ConnectionTracker>(connections_per_peer_limit, connection_bound);
    // The side that finishes first cancels the other, and both have ended before this resumes.
    // Both take references into this frame, which is therefore still alive, and no accept is
    // pending when the acceptor is closed. The outcome holds index 0 when the accept loop ended
    // first, index 1 when the signal did.
    auto outcome = co_await (accept_connections(acceptor, pool, router, tracker) || wait_for_shutdown(shutdown));

    boost::system::error_code ignored;
    // Closed before the drain, so that newcomers are turned away by the system instead of queueing
    // on a listener nobody accepts from.
    acceptor.close(ignored);
    tracker->stop_all();
    // This limit applies again after the forced close, so with the default 5,000 ms the drain can
    // take about ten seconds in the worst case.
    const bool drained = co_await tracker->wait_until_empty(drain_limit);
    if (!drained) {
        log::warn(server_target, "Closing connections that did not finish in time", {{"connections", tracker->size()}});
        tracker->force_all();
        // Cut sockets end their connections promptly; the stop returns once they have.
        (void)co_await tracker->wait_until_empty(drain_limit);
    }
    // Three cases: a null pointer when the signal won, an empty optional when the accept loop was
    // cancelled, and a message when the listener broke. Only the last is an error.
    if (const auto* failure = std::get_if<0>(&outcome); failure && *failure) co_return **failure;
    co_return std::nullopt;
}

boost::asio::awaitable<void> run_http_server(tcp::acceptor acceptor, boost::asio::any_io_executor pool,
                                             std::shared_ptr<const HttpRouter> router,
                                             async::OneShot<std::monostate>::Receiver shutdown,
                                             std::chrono::milliseconds drain_limit, std::size_t connection_bound) {
    const auto failure = co_await serve_acceptor(std::move(acceptor), std::move(pool), std::move(router),
                                                 std::move(shutdown), drain_limit, connection_bound);
    // The error ends here as a log line. The task itself still ends normally, so a later stop does
    // not see it as a failed task.
    if (failure) log::error(server_target, "Server stopped with an error", {{"error", *failure}});
}

}  // namespace

std::string ServerStartError::text() const {
    // One lambda for each alternative: a new kind of reason does not compile until it has its text
    // here.
    return std::visit(Overloaded{
                          [](const Bind& bind) {
                              return "could not bind server to port " + std::to_string(bind.port) + ": " + bind.error;
                          },
                          [](const ControlChannel& control) {
                              return "could not start the Developer Control Channel: " + control.error;
                          },
                      },
                      reason);
}

// Keeps the acceptor's type out of the header. A moved-from listener has no Impl, so neither its
// port nor its acceptor may be asked for.
struct HttpListener::Impl {
    tcp::acceptor acceptor;
};

HttpListener::HttpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpListener::HttpListener(HttpListener&& other) noexcept = default;
HttpListener& HttpListener::operator=(HttpListener&& other) noexcept = default;
// Defaulted here and not in the header, since destroying the unique_ptr needs the complete Impl.
HttpListener::~HttpListener() = default;

std::uint16_t HttpListener::port() const {
    boost::system::error_code error;
    const auto endpoint = impl_->acceptor.local_endpoint(error);
    // 0 also stands for an endpoint that cannot be read, for example once the acceptor has been
    // moved out.
    return error ? 0 : endpoint.port();
}

boost::asio::awaitable<std::optional<std::string>> serve_listener(HttpListener listener,
                                                                  boost::asio::any_io_executor pool,
                                                                  std::shared_ptr<const RequestRoutes> routes,
                                                                  async::OneShot<std::monostate>::Receiver shutdown,
                                                                  std::chrono::milliseconds drain_limit) {
    // Only the channel's own user gets through, so it is bounded per peer address alone.
    return serve_acceptor(std::move(listener.impl().acceptor), std::move(pool), std::move(routes), std::move(shutdown),
                          drain_limit, 0);
}

Result<HttpListener, ServerStartError> bind_http_listener(const boost::asio::any_io_executor& executor,
                                                          const std::string& address, std::uint16_t port) {
    // Every step reports through this, so an address that does not parse also appears as a bind
    // error with the requested port.
    const auto failure = [port](const boost::system::error_code& error) {
        return fail(ServerStartError{ServerStartError::Bind{port, error.message()}});
    };
    boost::system::error_code error;
    // Takes a dotted IPv4 literal only; a name such as "localhost" is an error, not looked up.
    const auto ip = boost::asio::ip::make_address_v4(address, error);
    if (error) return failure(error);
    const tcp::endpoint endpoint(ip, port);
    tcp::acceptor acceptor(executor);
    if (acceptor.open(endpoint.protocol(), error)) return failure(error);
    set_close_on_exec(acceptor.native_handle());
    // Must come before the bind to have effect. It lets a restarted server take its port again
    // while old connections still linger in TIME_WAIT.
    if (acceptor.set_option(tcp::acceptor::reuse_address(true), error)) return failure(error);
    if (acceptor.bind(endpoint, error)) return failure(error);
    if (acceptor.listen(tcp::acceptor::max_listen_connections, error)) return failure(error);
    return HttpListener(std::make_unique<HttpListener::Impl>(HttpListener::Impl{std::move(acceptor)}));
}

ServerHandle::ServerHandle(std::shared_ptr<ControlChannelHandle> control,
                           async::OneShot<std::monostate>::Sender shutdown_sender,
                           async::OneShot<async::JoinResult>::Receiver server_task, std::uint16_t bound_port)
    : control_channel(std::move(control)),
      http_shutdown(std::move(shutdown_sender)),
      http_task(std::move(server_task)),
      port(bound_port) {}

std::shared_ptr<ServerHandle> serve_http(const boost::asio::any_io_executor& executor, HttpListener listener,
                                         std::shared_ptr<ServerState> state, HttpFolders folders,
                                         std::shared_ptr<ControlChannelHandle> control_channel,
                                         std::chrono::milliseconds drain_limit, std::size_t connection_bound) {
    auto router = build_http_router(std::move(state), std::move(folders));
    // Settled here because further down 0 means no total bound. The limit is read at this moment,
    // so raising it has to happen earlier: at 1,024 descriptors the bound is 736.
    if (connection_bound == 0) connection_bound = lan_connection_bound(current_descriptor_limit());
    // Read before the acceptor is moved into the task; afterwards the listener would give 0.
    const std::uint16_t port = listener.port();
    auto signal = async::OneShot<std::monostate>::make();
    auto task = async::spawn_joinable(
        async::task_executor(executor),
        run_http_server(std::move(listener.impl().acceptor), executor, std::move(router),
                        std::move(signal.second), drain_limit, connection_bound),
        "http server");
    // The handle owns the sending end of the signal, so dropping the last reference to it also
    // asks the server to stop.
    return std::make_shared<ServerHandle>(std::move(control_channel), std::move(signal.first), std::move(task), port);
}

Result<std::shared_ptr<ServerHandle>, ServerStartError> start_http_server(const boost::asio::any_io_executor& executor,
                                                                          HttpServerOptions options) {
    auto listener = bind_http_listener(executor, options.address, options.port);
    // Nothing has been spawned yet, and the control channel passed in the options is not stopped
    // on this path.
    if (!listener) return fail(listener.error());
    return serve_http(executor, std::move(*listener), std::move(options.state), std::move(options.folders),
                      std::move(options.control_channel), options.drain_limit, options.connection_bound);
}

boost::asio::awaitable<void> stop_http_server(std::shared_ptr<ServerHandle> handle) {
    std::optional<async::OneShot<async::JoinResult>::Receiver> task;
    {
        auto guard = co_await handle->task_lock.lock();
        // The exchange under the lock hands the receiver to exactly one caller, which does the
        // stop; later ones find it empty. The lock is released before the long wait, so they reach
        // their own wait without blocking on it.
        task = std::exchange(handle->http_task, std::nullopt);
    }
    if (!task) {
        // Another stop is doing the work: wait until it is done.
        const auto executor = co_await boost::asio::this_coro::executor;
        while (true) {
            // Subscribed before the flag is read: a notification sent between the check and the
            // wait would otherwise be missed, and this caller would wait forever.
            auto subscription = handle->stopped_notify.subscribe(executor);
            if (handle->stopped.load()) co_return;
            co_await subscription.wait();
        }
    }
    {
        auto guard = co_await handle->shutdown_lock.lock();
        if (handle->http_shutdown) {
            (void)handle->http_shutdown->send(std::monostate{});
            // The signal is used once. The result of sending is ignored, since the server may
            // already have ended by itself after a listener error.
            handle->http_shutdown.reset();
        }
    }
    // Empty when the task vanished without a result, otherwise its result or error. Either failure
    // is only logged, so the control channel is stopped regardless.
    const auto ended = co_await task->receive();
    if (!ended) {
        log::error(server_target, "Server task failed during shutdown", {{"error", "the task was destroyed before it ended"}});
    } else if (!*ended) {
        log::error(server_target, "Server task failed during shutdown", {{"error", ended->error()}});
    }
    if (handle->control_channel) co_await handle->control_channel->stop();
    // Set after both have stopped and before the notification, so that a woken waiter finds it
    // true and returns.
    handle->stopped.store(true);
    handle->stopped_notify.notify_waiters();
}

}  // namespace quorvane::server
