#pragma once

// The receive side of a connection: the next text frame (binary frames are skipped; pings and
// pongs are answered by the stream), and, while a client waits for approval, the user's
// decision. One read is in flight at a time, so a peer is read no faster than its frames are
// handled; a read stays in flight across the approval wait instead of being cancelled.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "server/approval/approval_registry.hpp"
#include "server/socket/websocket.hpp"

#include "server/socket/peer_failure_budget.hpp"

namespace quorvane::server {

class FrameReader {
public:
    // A text frame's text, or nothing once reading is over (close frame, end of stream, error).
    using Frame = std::optional<std::string>;
    using Event = std::variant<Frame, ApprovalDecision>;

    // Lives on the socket's executor (the loop's one thread), as the socket does. With
    // `error_lines`, its receive error is logged only when that allows a line for the peer's address.
    explicit FrameReader(std::shared_ptr<WebSocket> socket, std::shared_ptr<PeerFailureBudget> error_lines = nullptr);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // The next text frame, or nothing. A receive error is logged at ERROR.
    [[nodiscard]] boost::asio::awaitable<Frame> next_text_frame();
    // The next frame, or the decision for the latest `decision_sink`; a frame that is ready is
    // returned before a decision that is.
    [[nodiscard]] boost::asio::awaitable<Event> next_frame_or_decision();
    // A function that hands the user's decision to the reader, from any thread. Decisions for an
    // earlier sink (a withdrawn question answered late) are dropped.
    [[nodiscard]] std::function<void(ApprovalDecision)> decision_sink();
    // What the read buffer holds allocated now; a large message's is given back once it is taken.
    [[nodiscard]] std::size_t buffer_capacity() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorvane::server
