#pragma once

// What the transport asks of the plugin request broker.

#include "server/session/connection_id.hpp"

namespace quorvane::server {

class PluginRequestBroker {
public:
    virtual ~PluginRequestBroker() = default;

    // Ends the pending requests sent on this connection: their waiters see the reply closed.
    virtual void cancel_for_connection(const ConnectionId& connection_id) = 0;
};

}  // namespace quorvane::server
