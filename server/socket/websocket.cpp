/*
 * Prepares a stream's timers, size limit and framing, and maps close reasons to close frames. The
 * two framing functions belong together: if configure_server_stream turned on fragmentation or
 * server compression, sends_whole_plain_frames would return false.
 */
#include "server/socket/websocket.hpp"

namespace quorvane::server {

void configure_server_stream(WebSocket& socket, std::size_t message_limit,
                             std::chrono::milliseconds frame_limit) {
    namespace websocket = boost::beast::websocket;
    // The websocket layer keeps its own timers; the TCP stream's own expiry would cut idle peers.
    boost::beast::get_lowest_layer(socket).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = websocket_handshake_limit;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    socket.set_option(timeouts);
    socket.read_message_max(message_limit);
    // The connection writer frames texts itself, whole and uncompressed (sends_whole_plain_frames).
    socket.auto_fragment(false);
    // A default permessage_deflate has server_enable false, so the handshake does not agree on
    // compression; set later, it would not change a finished handshake.
    socket.set_option(websocket::permessage_deflate{});
    socket.next_layer().set_frame_limit(frame_limit);
}

bool sends_whole_plain_frames(WebSocket& socket) {
    boost::beast::websocket::permessage_deflate deflate;
    socket.get_option(deflate);
    return !socket.auto_fragment() && !deflate.server_enable;
}

CloseFrame close_frame_for(CloseReason reason) {
    switch (reason) {
        case CloseReason::SessionReplaced: return {4001, "SessionReplaced"};
        case CloseReason::PolicyViolation: return {1008, "PolicyViolation"};
        case CloseReason::RevokedGrant: return {4004, "RevokedGrant"};
        case CloseReason::GoingAway: return {1001, "GoingAway"};
    }
    // A value that matches no case gets the same frame as PolicyViolation.
    return {1008, "PolicyViolation"};
}

}  // namespace quorvane::server
