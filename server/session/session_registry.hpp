#pragma once

// What the connection loop asks of the session registry: the live connections, their roles and
// bindings. Each operation is one critical section of the registry's lock.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/session/connection_channels.hpp"
#include "server/session/connection_id.hpp"

namespace quorvane::server {

// The plugin process a plugin connection speaks for.
struct PluginBinding {
    std::string plugin_id;
    std::uint64_t spawn_generation = 0;
    friend bool operator==(const PluginBinding&, const PluginBinding&) = default;
};

// What removing a connection found.
struct RemovedConnection {
    // Present only when the connection was still the plugin's live connection.
    std::optional<PluginBinding> plugin;
    // The client uuid that named the connection.
    std::optional<std::string> client_uuid;
    std::optional<ConnectionRole> role;
};

// A connection entering the registry.
struct RegistryAdmission {
    ConnectionId connection_id;
    ConnectionChannels channels;
    ConnectionRole role = ConnectionRole::Client;
    // Editor peers: the plugin whose panel this is.
    std::optional<std::string> editor_plugin_id;
    // Plugin peers: the process the connection speaks for.
    std::optional<PluginBinding> plugin;
};

class SessionRegistry {
public:
    virtual ~SessionRegistry() = default;

    // Registers the connection with its channels and role and binds it to its plugin or editor
    // plugin, all under one write lock. Gives the plugin's previous live connection when the
    // binding replaced another one.
    [[nodiscard]] virtual boost::asio::awaitable<std::optional<ConnectionId>> admit(RegistryAdmission admission) = 0;
    // Puts the instruction into the connection's control channel; false when the connection is
    // unknown or its writer has finished.
    [[nodiscard]] virtual boost::asio::awaitable<bool> send_control(ConnectionId connection_id,
                                                                    CloseReason reason) = 0;
    // True once a client's registration has bound the connection.
    [[nodiscard]] virtual bool speaks_for_client(const ConnectionId& connection_id) const = 0;
    // Removes the connection from every map; its channels are dropped.
    [[nodiscard]] virtual boost::asio::awaitable<RemovedConnection> remove_connection(ConnectionId connection_id) = 0;
};

}  // namespace quorvane::server
