#pragma once

// Running the LAN server: binding its listener, serving the router until told to stop, and the
// stop, which also stops the developer control channel. Stopping closes every WebSocket with
// 1001 and waits at most a few seconds for the connections before closing what is left.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kit/async/async_mutex.hpp"
#include "kit/async/notify.hpp"
#include "kit/async/one_shot.hpp"
#include "kit/async/spawn.hpp"
#include "kit/result.hpp"
#include "server/http/http_folders.hpp"
#include "server/session/server_state.hpp"

namespace quorvane::server {

// Why the servers could not start.
struct ServerStartError {
    struct Bind {
        std::uint16_t port = 0;
        std::string error;
    };
    struct ControlChannel {
        std::string error;
    };
    std::variant<Bind, ControlChannel> reason;

    // "could not bind server to port 8723: Address already in use", or
    // "could not start the Developer Control Channel: ...".
    [[nodiscard]] std::string text() const;
};

// The developer control channel as the server's stop sees it.
class ControlChannelHandle {
public:
    virtual ~ControlChannelHandle() = default;
    // Stops the channel and waits for it; never fails.
    [[nodiscard]] virtual boost::asio::awaitable<void> stop() = 0;
};

// A bound, listening TCP socket.
class HttpListener {
public:
    HttpListener(HttpListener&& other) noexcept;
    HttpListener& operator=(HttpListener&& other) noexcept;
    ~HttpListener();

    // The port it listens on (the system's choice when bound to port 0).
    [[nodiscard]] std::uint16_t port() const;

    struct Impl;
    explicit HttpListener(std::unique_ptr<Impl> impl);
    [[nodiscard]] Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Binds an IPv4 listener (0.0.0.0 for the LAN server) on the port; 0 lets the system choose.
[[nodiscard]] Result<HttpListener, ServerStartError> bind_http_listener(const boost::asio::any_io_executor& executor,
                                                                        const std::string& address, std::uint16_t port);

class RequestRoutes;

// Serves `routes` on `pool` over the listener until `shutdown` fires or its sender is dropped,
// then stops accepting and lets the open connections finish (closing those still open after
// `drain_limit`). Gives the error when the listener itself broke.
[[nodiscard]] boost::asio::awaitable<std::optional<std::string>> serve_listener(
    HttpListener listener, boost::asio::any_io_executor pool, std::shared_ptr<const RequestRoutes> routes,
    async::OneShot<std::monostate>::Receiver shutdown, std::chrono::milliseconds drain_limit);

// What the start-up keeps of the running server; shared by the start-up and the shutdown.
struct ServerHandle {
    ServerHandle(std::shared_ptr<ControlChannelHandle> control_channel,
                 async::OneShot<std::monostate>::Sender shutdown_sender,
                 async::OneShot<async::JoinResult>::Receiver server_task, std::uint16_t bound_port);

    std::shared_ptr<ControlChannelHandle> control_channel;
    async::AsyncMutex shutdown_lock;
    std::optional<async::OneShot<std::monostate>::Sender> http_shutdown;
    async::AsyncMutex task_lock;
    std::optional<async::OneShot<async::JoinResult>::Receiver> http_task;
    async::Notify stopped_notify;
    std::atomic<bool> stopped{false};
    std::uint16_t port = 0;
};

// How long the stop waits for open connections before it closes them.
inline constexpr std::chrono::milliseconds connection_drain_limit{5000};

// Serves the router over the listener on `executor` (the task pool) until stopped. At most
// `connection_bound` connections are held at once; 0 takes the bound from the descriptor limit
// in force now (see lan_connection_bound).
[[nodiscard]] std::shared_ptr<ServerHandle> serve_http(const boost::asio::any_io_executor& executor,
                                                       HttpListener listener, std::shared_ptr<ServerState> state,
                                                       HttpFolders folders,
                                                       std::shared_ptr<ControlChannelHandle> control_channel,
                                                       std::chrono::milliseconds drain_limit = connection_drain_limit,
                                                       std::size_t connection_bound = 0);

struct HttpServerOptions {
    std::string address = "0.0.0.0";
    std::uint16_t port = 8723;
    HttpFolders folders;
    std::shared_ptr<ServerState> state;
    // Stopped after the HTTP server; none when the caller runs no control channel.
    std::shared_ptr<ControlChannelHandle> control_channel;
    std::chrono::milliseconds drain_limit = connection_drain_limit;
    // Connections held at once; 0 for the bound the descriptor limit gives.
    std::size_t connection_bound = 0;
};

// Binds and serves in one step.
[[nodiscard]] Result<std::shared_ptr<ServerHandle>, ServerStartError> start_http_server(
    const boost::asio::any_io_executor& executor, HttpServerOptions options);

// Stops the HTTP server, then the control channel; returns when both have stopped. A second or
// concurrent call waits until the first has finished.
[[nodiscard]] boost::asio::awaitable<void> stop_http_server(std::shared_ptr<ServerHandle> handle);

}  // namespace quorvane::server
