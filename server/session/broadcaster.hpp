#pragma once

// Pushing server-to-client messages to the registered clients, and the texts of outbound
// messages for the handlers. A connection whose channel has closed is removed from the registry
// by a cleanup task of its own.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kit/async/executors.hpp"
#include "kit/async/task_executor.hpp"
#include "kit/json/value.hpp"
#include "kit/result.hpp"
#include "server/session/connection_id.hpp"

namespace quorvane::server {

struct ClientOutboundMessage;
struct OutboundWriteError;
class LiveSessionRegistry;

class SessionBroadcaster {
public:
    // `executor`, the loop the connections run on, runs the stale-connection cleanups.
    SessionBroadcaster(std::shared_ptr<LiveSessionRegistry> registry, async::LoopExecutor executor);

    // To every registered client; never fails towards the caller. One serialized text, shared
    // by all; the connection `first` names (a connection id's text, such as the pressing
    // surface's) gets it before the others.
    boost::asio::awaitable<void> broadcast_to_clients(ClientOutboundMessage message,
                                                      std::optional<std::string> first = std::nullopt) const;
    // To the connection of that client, if it has one.
    boost::asio::awaitable<void> send_to_client(std::string client_uuid, ClientOutboundMessage message) const;

private:
    void spawn_cleanup(std::vector<ConnectionId> stale) const;

    std::shared_ptr<LiveSessionRegistry> registry_;
    async::Executor executor_;
};

// The JSON text of the message; a failure is logged and gives nothing.
[[nodiscard]] std::optional<std::string> serialize_client_message(const ClientOutboundMessage& message);
// The same without logging.
[[nodiscard]] Result<std::string, std::string> client_message_text(const ClientOutboundMessage& message);
// The "response" message in the outbound form of the peer's role.
[[nodiscard]] Result<std::string, std::string> response_text_for_role(ConnectionRole role,
                                                                      const std::string& request_id,
                                                                      json::Value payload);

}  // namespace quorvane::server
