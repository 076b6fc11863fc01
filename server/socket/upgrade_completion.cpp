/*
 * These coroutines take over a socket once it is upgraded and either run the connection loop on it
 * under a role or close it with a code and reason. The plugin and editor paths ask state->grants
 * about the token first, and without an identity they close the socket and never enter the loop.
 * Ownership of the socket moves along with each handover, so it must not be used afterwards.
 */
#include "server/socket/upgrade_completion.hpp"

#include "kit/log/log.hpp"
#include "server/socket/connection_writer.hpp"

namespace quorvane::server {
namespace {

constexpr auto http_target = "server::http";

boost::asio::awaitable<void> close_revoked(std::shared_ptr<WebSocket> socket) {
    // The frame is a local of this coroutine, so its reason stays alive while the close is
    // awaited.
    const CloseFrame frame = close_frame_for(CloseReason::RevokedGrant);
    co_await close_upgraded_socket(std::move(socket), frame.code, frame.reason);
}

}  // namespace

boost::asio::awaitable<void> on_client_upgrade(std::shared_ptr<WebSocket> socket, std::shared_ptr<ServerState> state,
                                               StopHook stop_hook) {
    // The second argument carries a plugin's identity and the third an editor's; a client has
    // neither.
    co_await run_socket_connection(std::move(socket), std::nullopt, std::nullopt, std::move(state),
                                   ConnectionRole::Client, std::move(stop_hook));
}

boost::asio::awaitable<void> on_plugin_upgrade(std::shared_ptr<WebSocket> socket, std::shared_ptr<ServerState> state,
                                               std::string token, std::uint32_t api_version, StopHook stop_hook) {
    log::info(http_target, "Plugin WS upgrade completed");
    // The state is moved only into the loop below: until then this coroutine's shared_ptr keeps
    // the grants alive while the check is suspended.
    auto identity = co_await state->grants->validate_plugin_token(std::move(token), api_version);
    if (!identity) {
        log::warn(http_target, "Plugin grant was revoked before the WebSocket became active");
        co_await close_revoked(std::move(socket));
        co_return;
    }
    co_await run_socket_connection(std::move(socket), std::move(identity), std::nullopt, std::move(state),
                                   ConnectionRole::Plugin, std::move(stop_hook));
}

boost::asio::awaitable<void> on_editor_upgrade(std::shared_ptr<WebSocket> socket, std::shared_ptr<ServerState> state,
                                               std::string token, std::uint32_t api_version, StopHook stop_hook) {
    auto identity = co_await state->grants->check_editor_grant(std::move(token), api_version);
    if (!identity) {
        co_await close_revoked(std::move(socket));
        co_return;
    }
    co_await run_socket_connection(std::move(socket), std::nullopt, std::move(identity), std::move(state),
                                   ConnectionRole::Editor, std::move(stop_hook));
}

boost::asio::awaitable<void> on_rejected_upgrade(std::shared_ptr<WebSocket> socket, std::uint16_t code,
                                                 std::string reason) {
    co_await close_upgraded_socket(std::move(socket), code, std::move(reason));
}

}  // namespace quorvane::server
