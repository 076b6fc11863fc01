#pragma once

// Routes each text frame by its connection's role: client registration, presses and board
// changes; plugin events, requests and responses; editor relays and settings. Keeps no state
// between frames but the count of the presses' runs in flight.

#include "server/handlers/handler_context.hpp"
#include "server/handlers/message_dispatcher.hpp"

namespace quorvane::server {

class SessionDispatcher final : public MessageDispatcher {
public:
    explicit SessionDispatcher(HandlerContext context);

    boost::asio::awaitable<Result<DispatchOutcome, HandlerFailure>> dispatch_ws_message(
        ConnectionId connection_id, std::string text, std::optional<AuthenticatedPeer> peer) override;

private:
    boost::asio::awaitable<Result<DispatchOutcome, HandlerFailure>> client_message(const ConnectionId& connection_id,
                                                                                   const std::string& text);
    boost::asio::awaitable<Result<DispatchOutcome, HandlerFailure>> plugin_message(const ConnectionId& connection_id,
                                                                                   const std::string& text,
                                                                                   const PluginIdentity& peer);
    boost::asio::awaitable<Result<DispatchOutcome, HandlerFailure>> editor_message(const ConnectionId& connection_id,
                                                                                   const std::string& text,
                                                                                   const EditorIdentity& peer);

    HandlerContext context_;
};

}  // namespace quorvane::server
