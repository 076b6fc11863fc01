#pragma once

// The one writer of an admitted connection: texts become text frames, close instructions close
// frames. Before a writer exists, a connection that must be turned away is closed directly.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kit/result.hpp"
#include "server/session/connection_channels.hpp"
#include "server/socket/websocket.hpp"

namespace quorvane::server {

// Whether the writer is in the middle of a text frame. Touched only on the socket's executor (the
// loop's one thread), never from a sending thread.
struct WriterProgress {
    bool in_frame = false;
};

// Runs until a close frame was sent, a send failed, both channels ended (closing with 1008 when
// "PolicyViolation" was received), or the loop aborted it. "SessionReplaced", "RevokedGrant"
// and the server's stop close at once; texts still queued are not sent.
[[nodiscard]] boost::asio::awaitable<void> run_connection_writer(std::shared_ptr<WebSocket> socket, WriterInbox inbox,
                                                                 ConnectionId connection_id,
                                                                 std::shared_ptr<WriterProgress> progress = nullptr);

// The backlog's overflow hook for a connection. A writer that is idle closes with 1008 itself;
// one stuck in a frame that the peer does not read could wait for ever, so the socket is cut
// when the frame has not ended half a second later. Callable from any thread.
[[nodiscard]] std::function<void()> cut_stuck_writer(const std::shared_ptr<WebSocket>& socket,
                                                     std::shared_ptr<WriterProgress> progress,
                                                     ConnectionId connection_id);

// Sends one close frame on a connection that has no writer and drops it; the outcome of the
// send is ignored (a peer that is already gone is no failure).
[[nodiscard]] boost::asio::awaitable<void> close_upgraded_socket(std::shared_ptr<WebSocket> socket,
                                                                 std::uint16_t code, std::string reason);
// The same, as the connection loop calls it.
[[nodiscard]] boost::asio::awaitable<void> send_close_frame(std::shared_ptr<WebSocket> socket, std::uint16_t code,
                                                            std::string reason);

// The loop's own sending handle for the messages it writes itself.
class Connection {
public:
    explicit Connection(OutboundSender outbound) : outbound_(std::move(outbound)) {}

    // Queues a client message; a message that could not be written is logged and not sent.
    void send_client_message(const Result<std::string, std::string>& text) const;
    // Queues an already written text; dropped silently when the writer is gone.
    void send_text(std::string text) const { (void)outbound_.send(std::move(text)); }
    // Gives up the loop's sending end.
    void reset() { outbound_.reset(); }

private:
    OutboundSender outbound_;
};

}  // namespace quorvane::server
