#pragma once

// The in-memory record of the live connections: channels, roles, and which client, plugin
// process or editor panel each one speaks for. One read-write lock guards every map, so an
// operation over several maps is atomic. Nothing waits while the lock is held: a caller looks
// up under it and sends (never waiting) or copies what it needs out of it.

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "server/session/session_registry.hpp"

namespace quorvane::server {

// The plugin's live connection as a request to it needs it.
struct PluginRoute {
    OutboundSender outbound;
    ConnectionId connection_id;
    std::uint64_t spawn_generation = 0;
};

// The seven maps and their operations; the lock lives in `LiveSessionRegistry`.
class SessionMaps {
public:
    // Write mode.
    void register_connection(const ConnectionId& connection_id, ConnectionChannels channels);
    void set_role(const ConnectionId& connection_id, ConnectionRole role);
    void bind_client(const std::string& client_uuid, const ConnectionId& connection_id);
    void bind_editor(const std::string& plugin_id, const ConnectionId& connection_id);
    // The plugin's previous live connection, when it was another one.
    [[nodiscard]] std::optional<ConnectionId> bind_plugin(const std::string& plugin_id,
                                                          const ConnectionId& connection_id,
                                                          std::uint64_t spawn_generation);
    [[nodiscard]] RemovedConnection remove_connection(const ConnectionId& connection_id);

    // Read mode.
    [[nodiscard]] bool send_control(const ConnectionId& connection_id, CloseReason reason) const;
    [[nodiscard]] std::optional<std::pair<ConnectionId, OutboundSender>> client_outbound(
        const std::string& client_uuid) const;
    [[nodiscard]] std::vector<std::pair<ConnectionId, OutboundSender>> client_outbounds() const;
    // Calls `visit(connection_id, outbound)` for each registered client's connection, the
    // connection named `first` before the others when it is one of them. Copies nothing.
    template <typename Visit>
    void visit_client_outbounds(const ConnectionId* first, Visit&& visit) const {
        const ClientLink* first_link = nullptr;
        if (first != nullptr) {
            if (const auto found = client_links_.find(*first); found != client_links_.end() && found->second.outbound) {
                first_link = &found->second;
                visit(found->first, *first_link->outbound);
            }
        }
        for (const auto& [connection_id, link] : client_links_) {
            if (link.outbound && &link != first_link) visit(connection_id, *link.outbound);
        }
    }
    [[nodiscard]] std::vector<std::pair<ConnectionId, OutboundSender>> editor_outbounds(
        const std::string& plugin_id) const;
    [[nodiscard]] std::optional<PluginRoute> plugin_route(const std::string& plugin_id) const;
    [[nodiscard]] std::optional<OutboundSender> plugin_outbound(const std::string& plugin_id) const;
    [[nodiscard]] std::optional<PluginBinding> live_plugin_binding(const ConnectionId& connection_id) const;
    [[nodiscard]] std::unordered_set<std::string> connected_client_uuids() const;
    [[nodiscard]] std::optional<OutboundSender> connection_outbound(const ConnectionId& connection_id) const;
    [[nodiscard]] std::optional<ConnectionRole> connection_role(const ConnectionId& connection_id) const;
    [[nodiscard]] std::optional<std::string> editor_binding(const ConnectionId& connection_id) const;
    [[nodiscard]] std::optional<std::string> client_of_connection(const ConnectionId& connection_id) const;

private:
    // After `lost_uuid` moved to another connection: the link `connection_id` keeps, if any.
    void relink_client(const ConnectionId& connection_id, const std::string& lost_uuid);

    std::unordered_map<std::string, std::unordered_set<ConnectionId>> editor_connections_;
    std::unordered_map<std::string, ConnectionId> plugin_connections_;
    std::unordered_map<std::string, ConnectionId> client_connections_;
    // A client connection's uuid and sending end, so that a broadcast or a message's sender
    // check finds them without a search; a connection under two uuids is sent to once.
    struct ClientLink {
        std::string client_uuid;
        std::optional<OutboundSender> outbound;
    };
    std::unordered_map<ConnectionId, ClientLink> client_links_;
    std::unordered_map<ConnectionId, ConnectionChannels> connections_;
    std::unordered_map<ConnectionId, ConnectionRole> connection_roles_;
    std::unordered_map<ConnectionId, PluginBinding> plugin_bindings_;
    std::unordered_map<ConnectionId, std::string> editor_bindings_;
};

class LiveSessionRegistry final : public SessionRegistry {
public:
    // Runs `reader` with the maps under the shared lock.
    template <typename Reader>
    auto read(Reader&& reader) const {
        std::shared_lock lock(mutex_);
        return reader(static_cast<const SessionMaps&>(maps_));
    }
    // Runs `writer` with the maps under the exclusive lock.
    template <typename Writer>
    auto write(Writer&& writer) {
        std::unique_lock lock(mutex_);
        return writer(maps_);
    }

    boost::asio::awaitable<std::optional<ConnectionId>> admit(RegistryAdmission admission) override;
    boost::asio::awaitable<bool> send_control(ConnectionId connection_id, CloseReason reason) override;
    boost::asio::awaitable<RemovedConnection> remove_connection(ConnectionId connection_id) override;
    [[nodiscard]] bool speaks_for_client(const ConnectionId& connection_id) const override {
        return read([&](const SessionMaps& maps) { return maps.client_of_connection(connection_id).has_value(); });
    }

private:
    mutable std::shared_mutex mutex_;
    SessionMaps maps_;
};

}  // namespace quorvane::server
