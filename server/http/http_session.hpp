#pragma once

// Serving one accepted TCP connection: HTTP requests one after another (keep-alive), until one
// of them upgrades to a WebSocket, which then runs on the same task until it ends.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/http/connection_tracker.hpp"
#include "server/http/router.hpp"

namespace quorvane::server {

// The socket's executor is the connection's strand; the coroutine must run on it too. The
// connection is listed in the tracker by the call itself, before the coroutine first runs.
[[nodiscard]] boost::asio::awaitable<void> serve_http_connection(boost::asio::ip::tcp::socket socket,
                                                                 std::shared_ptr<const RequestRoutes> router,
                                                                 std::shared_ptr<ConnectionTracker> tracker);

}  // namespace quorvane::server
