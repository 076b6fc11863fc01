#pragma once

// The server's shared state: the handles that the upgrade handlers, the upgrade completions and
// the connection loop use. Built once at start-up and shared by every connection.

#include <chrono>
#include <memory>

#include "server/approval/approval_registry.hpp"
#include "server/handlers/message_dispatcher.hpp"
#include "server/plugin_auth.hpp"
#include "server/plugin_request.hpp"
#include "server/session/plugin_lifecycle.hpp"
#include "server/session/session_registry.hpp"
#include "server/socket/peer_failure_budget.hpp"

namespace quorvane::server {

// Time bounds on a WebSocket peer. An open connection has no idle limit, but a frame it has
// begun must arrive whole, and a client must send its first message (its registration) soon
// after the upgrade; otherwise one peer could hold descriptors without end.
struct ConnectionLimits {
    std::chrono::milliseconds frame{30'000};
    std::chrono::milliseconds first_message{30'000};
    // What a client may have parsed on the loop: a burst of this many bytes, refilled at this
    // many a second. A peer sending maximal messages as fast as it can is read no faster than
    // this, so it cannot hold the loop. A frame's first `client_frame_allowance` bytes are not
    // counted: a surface's press is a few hundred bytes, costs no more to parse than its turn
    // on the loop, and a surface pressing fast must not be slowed to the large frames' pace.
    std::size_t client_read_burst = 64 * 1024;
    std::size_t client_read_rate = 64 * 1024;
    std::size_t client_frame_allowance = 1024;
};

struct ServerState {
    std::shared_ptr<SessionRegistry> registry;
    // The grant store.
    std::shared_ptr<PluginAuth> grants;
    std::shared_ptr<PluginLifecycle> plugins;
    std::shared_ptr<PluginRequestBroker> broker;
    std::shared_ptr<ApprovalRegistry> approvals;
    std::shared_ptr<ClientRegistration> registration;
    std::shared_ptr<MessageDispatcher> dispatcher;
    ConnectionLimits limits;
    // Shared by every connection of the server: lines about failing messages per peer address.
    std::shared_ptr<PeerFailureBudget> failure_lines = std::make_shared<PeerFailureBudget>();
    // Lines about refused upgrades per peer address: any peer can ask as fast as it can send.
    std::shared_ptr<PeerFailureBudget> upgrade_lines = std::make_shared<PeerFailureBudget>();
    // The lines of each connection's start and end per peer address, for a peer that churns them.
    std::shared_ptr<PeerFailureBudget> connection_lines = std::make_shared<PeerFailureBudget>();
};

}  // namespace quorvane::server
