#pragma once

// The life of one admitted WebSocket connection: admission into the session registry and the
// grant store, the writer, reading and dispatching frames one at a time, the approval wait of a
// registering client, and the teardown in a fixed order.

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "server/plugin_auth.hpp"
#include "server/session/connection_channels.hpp"
#include "server/session/server_state.hpp"
#include "server/socket/websocket.hpp"

namespace quorvane::server {

// Lets the server's stop reach a connection: called once, with the connection's control
// channel, as soon as the connection has one.
using StopHook = std::function<void(WeakControlSender)>;

// Runs the connection until it has ended and everything it held is released. At most one of
// the identities is present (none for clients). The coroutine runs on the socket's executor, which
// runs one handler at a time: the loop's one thread in the application (a strand of the
// connection's own where a larger pool serves).
[[nodiscard]] boost::asio::awaitable<void> run_socket_connection(std::shared_ptr<WebSocket> socket,
                                                                 std::optional<PluginIdentity> plugin_identity,
                                                                 std::optional<EditorIdentity> editor_identity,
                                                                 std::shared_ptr<ServerState> state,
                                                                 ConnectionRole role, StopHook stop_hook = {});

}  // namespace quorvane::server
