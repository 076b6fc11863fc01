#pragma once

// What runs once an upgrade has switched the connection: the client loop at once; for plugins
// and editors a second check of the grant (it may have been revoked, or expired, since the
// handler answered) before the loop; for rejected upgrades the close frame the handler chose.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/session/server_state.hpp"
#include "server/socket/connection.hpp"
#include "server/socket/websocket.hpp"

namespace quorvane::server {

[[nodiscard]] boost::asio::awaitable<void> on_client_upgrade(std::shared_ptr<WebSocket> socket,
                                                             std::shared_ptr<ServerState> state,
                                                             StopHook stop_hook = {});
[[nodiscard]] boost::asio::awaitable<void> on_plugin_upgrade(std::shared_ptr<WebSocket> socket,
                                                             std::shared_ptr<ServerState> state, std::string token,
                                                             std::uint32_t api_version, StopHook stop_hook = {});
[[nodiscard]] boost::asio::awaitable<void> on_editor_upgrade(std::shared_ptr<WebSocket> socket,
                                                             std::shared_ptr<ServerState> state, std::string token,
                                                             std::uint32_t api_version, StopHook stop_hook = {});
[[nodiscard]] boost::asio::awaitable<void> on_rejected_upgrade(std::shared_ptr<WebSocket> socket, std::uint16_t code,
                                                               std::string reason);

}  // namespace quorvane::server
