#pragma once

// The entry through which every text frame of a connection reaches the application. The loop
// hands it one frame at a time and acts on the outcome; what a frame that does not read means
// (a failure to log for a client, a report and a close for an editor or a plugin) is the
// dispatcher's decision.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "kit/result.hpp"
#include "server/messages/rejection_reason.hpp"
#include "server/plugin_auth.hpp"
#include "server/session/connection_id.hpp"

namespace quorvane::server {

// The admitted identity of a plugin or editor connection; clients have none.
using AuthenticatedPeer = std::variant<PluginIdentity, EditorIdentity>;

// A registration that waits for the user's answer.
struct PendingRegistration {
    std::string name;
    ConnectionId connection_id;
    // The clientUuid the device sent (one that names no client); a later registration with the
    // same one replaces this one's pending question.
    std::optional<std::string> client_uuid = std::nullopt;
};

namespace dispatch {
// Read the next frame.
struct Continue {};
// Send the client "connectionRejected" with the reason, then end gracefully.
struct Reject {
    RejectionReason reason = RejectionReason::Blocked;
};
// End gracefully, sending nothing first.
struct Close {};
// Ask the user, then finish the registration (or refuse it).
struct AwaitApproval {
    PendingRegistration registration;
};
}  // namespace dispatch

using DispatchOutcome = std::variant<dispatch::Continue, dispatch::Reject, dispatch::Close, dispatch::AwaitApproval>;

// A handler's failure: the loop logs its text and keeps the connection open.
struct HandlerFailure {
    std::string text;
};

class MessageDispatcher {
public:
    virtual ~MessageDispatcher() = default;

    // Handles one text frame of the connection.
    [[nodiscard]] virtual boost::asio::awaitable<Result<DispatchOutcome, HandlerFailure>> dispatch_ws_message(
        ConnectionId connection_id, std::string text, std::optional<AuthenticatedPeer> peer) = 0;
};

// What the loop needs of client registration around the approval wait and the connection's end.
class ClientRegistration {
public:
    virtual ~ClientRegistration() = default;

    // Creates the approved client and attaches it to its connection.
    [[nodiscard]] virtual boost::asio::awaitable<Result<void, HandlerFailure>> finalize_client_registration(
        PendingRegistration registration) = 0;
    // Announces that the set of connected clients changed.
    [[nodiscard]] virtual boost::asio::awaitable<void> notify_clients_changed() = 0;
};

}  // namespace quorvane::server
