#pragma once

// The server side of one WebSocket connection, and the limits every such stream carries.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "server/session/connection_id.hpp"
#include "server/socket/frame_watch.hpp"

namespace quorvane::server {

using WebSocket = boost::beast::websocket::stream<WatchedStream>;

// The largest text message a route reads; a larger one closes the connection with 1009. A
// client's messages are a few hundred bytes, and every one of them is parsed on the loop.
inline constexpr std::size_t client_message_limit = 64 * 1024;
inline constexpr std::size_t editor_message_limit = 1024 * 1024;
inline constexpr std::size_t plugin_message_limit = 16 * 1024 * 1024;

// How long the opening and closing handshakes may take. Open connections have no idle limit.
inline constexpr std::chrono::seconds websocket_handshake_limit{10};

// Sets the server-side timeouts, the message limit and the time a begun frame has to arrive
// whole; called before the upgrade is accepted.
void configure_server_stream(WebSocket& socket, std::size_t message_limit,
                             std::chrono::milliseconds frame_limit = std::chrono::seconds{30});

// Whether the stream sends each message as one frame and compresses none, as
// configure_server_stream leaves it. Only then may the connection writer frame texts itself.
[[nodiscard]] bool sends_whole_plain_frames(WebSocket& socket);

// A close frame's code and reason text.
struct CloseFrame {
    std::uint16_t code = 0;
    std::string reason;
};

// The close frame a close instruction produces.
[[nodiscard]] CloseFrame close_frame_for(CloseReason reason);

}  // namespace quorvane::server
