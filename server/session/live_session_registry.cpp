/*
 * Records which connection stands for which client, editor or plugin, and finds the channels to
 * reach it. Each kind of peer has a map from its name to connections and one from the connection
 * back, and the bind methods and `remove_connection` change both sides together. Channels are kept
 * apart from these bindings, so lookups that need a sender give nothing when a binding has no
 * registered channels. `LiveSessionRegistry` runs these methods inside its `read` and `write`
 * calls, which keeps a change of several maps in one step.
 */
#include "server/session/live_session_registry.hpp"

#include <utility>

namespace quorvane::server {

// A client link carries its own copy of the outbound sender. Registering an id again must replace
// that copy too, or the link would go on sending to the old channel and hold it open. The copy is
// taken before `channels` is moved from.
void SessionMaps::register_connection(const ConnectionId& connection_id, ConnectionChannels channels) {
    if (const auto link = client_links_.find(connection_id); link != client_links_.end())
        link->second.outbound = channels.outbound;
    connections_.insert_or_assign(connection_id, std::move(channels));
}

void SessionMaps::set_role(const ConnectionId& connection_id, ConnectionRole role) {
    connection_roles_.insert_or_assign(connection_id, role);
}

// The newest connection wins a uuid. If U belongs to A and B binds U, U now names B and A's link
// is corrected by `relink_client`. One connection may hold several uuids; its link names the one
// bound last.
void SessionMaps::bind_client(const std::string& client_uuid, const ConnectionId& connection_id) {
    const auto [bound, added] = client_connections_.try_emplace(client_uuid, connection_id);
    if (!added && bound->second != connection_id) {
        // The map must name the new connection before the relink, whose scan would otherwise find
        // the lost uuid still pointing at the previous one.
        const ConnectionId previous = std::exchange(bound->second, connection_id);
        relink_client(previous, client_uuid);
    }
    ClientLink& link = client_links_[connection_id];
    link.client_uuid = client_uuid;
    // A client bound before its channels are registered gets its sender later, in
    // `register_connection`.
    if (const auto channels = connections_.find(connection_id); channels != connections_.end())
        link.outbound = channels->second.outbound;
    set_role(connection_id, ConnectionRole::Client);
}

// Repairs the link of a connection that has just lost a uuid. Say A bound U1 and then U2, so its
// link names U2: losing U2 turns the link back to U1, while losing U1 changes nothing. With no
// uuid left the link goes, and its sender copy with it.
void SessionMaps::relink_client(const ConnectionId& connection_id, const std::string& lost_uuid) {
    const auto link = client_links_.find(connection_id);
    if (link == client_links_.end() || link->second.client_uuid != lost_uuid) return;
    // The connection may still stand for another uuid it registered under.
    for (const auto& [uuid, id] : client_connections_) {
        if (id == connection_id) {
            link->second.client_uuid = uuid;
            return;
        }
    }
    client_links_.erase(link);
}

// A plugin may have several editors at once, hence a set on this side; binding the same pair again
// leaves it unchanged.
void SessionMaps::bind_editor(const std::string& plugin_id, const ConnectionId& connection_id) {
    editor_connections_[plugin_id].insert(connection_id);
    editor_bindings_.insert_or_assign(connection_id, plugin_id);
    set_role(connection_id, ConnectionRole::Editor);
}

// A plugin has one live connection, and the one displaced is returned to the caller. The displaced
// connection loses its plugin binding but keeps its channels and role until `remove_connection`,
// so it can still be sent a close instruction.
std::optional<ConnectionId> SessionMaps::bind_plugin(const std::string& plugin_id, const ConnectionId& connection_id,
                                                     std::uint64_t spawn_generation) {
    std::optional<ConnectionId> previous;
    if (const auto found = plugin_connections_.find(plugin_id); found != plugin_connections_.end()) {
        previous = found->second;
        found->second = connection_id;
    } else {
        plugin_connections_.emplace(plugin_id, connection_id);
    }
    // Erased before the insertion, because both can concern the same connection: the other order
    // would delete the new binding.
    if (previous) plugin_bindings_.erase(*previous);
    plugin_bindings_.insert_or_assign(connection_id, PluginBinding{plugin_id, spawn_generation});
    set_role(connection_id, ConnectionRole::Plugin);
    // Binding the same connection again only renews its generation; nothing was displaced.
    if (previous && *previous == connection_id) return std::nullopt;
    return previous;
}

// Forgets the connection in every map and reports what it stood for. An unknown id gives an empty
// result, so removing twice is harmless.
RemovedConnection SessionMaps::remove_connection(const ConnectionId& connection_id) {
    RemovedConnection removed;
    connections_.erase(connection_id);
    client_links_.erase(connection_id);
    if (const auto found = connection_roles_.find(connection_id); found != connection_roles_.end()) {
        removed.role = found->second;
        connection_roles_.erase(found);
    }
    if (const auto found = plugin_bindings_.find(connection_id); found != plugin_bindings_.end()) {
        PluginBinding binding = std::move(found->second);
        plugin_bindings_.erase(found);
        const auto live = plugin_connections_.find(binding.plugin_id);
        // `removed.plugin` is set only if this was the plugin's live connection. After B has
        // replaced A, removing A leaves B in place and reports no plugin.
        if (live != plugin_connections_.end() && live->second == connection_id) {
            plugin_connections_.erase(live);
            removed.plugin = std::move(binding);
        }
    }
    if (const auto found = editor_bindings_.find(connection_id); found != editor_bindings_.end()) {
        const auto set = editor_connections_.find(found->second);
        if (set != editor_connections_.end()) {
            set->second.erase(connection_id);
            if (set->second.empty()) editor_connections_.erase(set);
        }
        // Erased last, since the plugin id it holds is the key for the lookup above.
        editor_bindings_.erase(found);
    }
    // The whole map is walked because a connection can hold several uuids. A uuid already taken
    // over by a newer connection no longer points here and stays.
    for (auto entry = client_connections_.begin(); entry != client_connections_.end();) {
        if (entry->second == connection_id) {
            removed.client_uuid = entry->first;
            entry = client_connections_.erase(entry);
        } else {
            ++entry;
        }
    }
    return removed;
}

// False both for an unknown connection and for one whose writer is gone.
bool SessionMaps::send_control(const ConnectionId& connection_id, CloseReason reason) const {
    const auto found = connections_.find(connection_id);
    return found != connections_.end() && found->second.control.send(reason);
}

// The returned sender is a counted copy: it keeps the outbound channel open until the caller drops
// it.
std::optional<std::pair<ConnectionId, OutboundSender>> SessionMaps::client_outbound(
    const std::string& client_uuid) const {
    const auto client = client_connections_.find(client_uuid);
    if (client == client_connections_.end()) return std::nullopt;
    const auto channels = connections_.find(client->second);
    if (channels == connections_.end()) return std::nullopt;
    return std::pair{client->second, channels->second.outbound};
}

// Goes by uuid, so a connection bound under two uuids appears twice.
std::vector<std::pair<ConnectionId, OutboundSender>> SessionMaps::client_outbounds() const {
    std::vector<std::pair<ConnectionId, OutboundSender>> result;
    result.reserve(4);
    for (const auto& [uuid, connection_id] : client_connections_) {
        const auto channels = connections_.find(connection_id);
        if (channels != connections_.end()) result.emplace_back(connection_id, channels->second.outbound);
    }
    return result;
}

std::vector<std::pair<ConnectionId, OutboundSender>> SessionMaps::editor_outbounds(const std::string& plugin_id) const {
    std::vector<std::pair<ConnectionId, OutboundSender>> result;
    const auto set = editor_connections_.find(plugin_id);
    if (set == editor_connections_.end()) return result;
    for (const auto& connection_id : set->second) {
        const auto channels = connections_.find(connection_id);
        if (channels != connections_.end()) result.emplace_back(connection_id, channels->second.outbound);
    }
    return result;
}

// Gives a route only when the live entry, the binding and the channels are all present, so the
// sender and the generation belong to the same connection.
std::optional<PluginRoute> SessionMaps::plugin_route(const std::string& plugin_id) const {
    const auto live = plugin_connections_.find(plugin_id);
    if (live == plugin_connections_.end()) return std::nullopt;
    const auto binding = plugin_bindings_.find(live->second);
    if (binding == plugin_bindings_.end()) return std::nullopt;
    const auto channels = connections_.find(live->second);
    if (channels == connections_.end()) return std::nullopt;
    return PluginRoute{channels->second.outbound, live->second, binding->second.spawn_generation};
}

std::optional<OutboundSender> SessionMaps::plugin_outbound(const std::string& plugin_id) const {
    const auto live = plugin_connections_.find(plugin_id);
    if (live == plugin_connections_.end()) return std::nullopt;
    return connection_outbound(live->second);
}

// A binding counts only while the plugin's live entry points back at this connection.
std::optional<PluginBinding> SessionMaps::live_plugin_binding(const ConnectionId& connection_id) const {
    const auto binding = plugin_bindings_.find(connection_id);
    if (binding == plugin_bindings_.end()) return std::nullopt;
    const auto live = plugin_connections_.find(binding->second.plugin_id);
    if (live == plugin_connections_.end() || live->second != connection_id) return std::nullopt;
    return binding->second;
}

// Includes clients whose channels are not registered, unlike `client_outbounds`.
std::unordered_set<std::string> SessionMaps::connected_client_uuids() const {
    std::unordered_set<std::string> result;
    for (const auto& [uuid, connection_id] : client_connections_) result.insert(uuid);
    return result;
}

std::optional<OutboundSender> SessionMaps::connection_outbound(const ConnectionId& connection_id) const {
    const auto channels = connections_.find(connection_id);
    if (channels == connections_.end()) return std::nullopt;
    return channels->second.outbound;
}

std::optional<ConnectionRole> SessionMaps::connection_role(const ConnectionId& connection_id) const {
    const auto found = connection_roles_.find(connection_id);
    if (found == connection_roles_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> SessionMaps::editor_binding(const ConnectionId& connection_id) const {
    const auto found = editor_bindings_.find(connection_id);
    if (found == editor_bindings_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> SessionMaps::client_of_connection(const ConnectionId& connection_id) const {
    const auto link = client_links_.find(connection_id);
    if (link == client_links_.end()) return std::nullopt;
    return link->second.client_uuid;
}

// Everything happens in one `write`, so no reader sees a connection with channels but without its
// role or binding. The bind calls come after `set_role` and set the role that fits them. The
// result is the plugin connection displaced, if there was one.
boost::asio::awaitable<std::optional<ConnectionId>> LiveSessionRegistry::admit(RegistryAdmission admission) {
    co_return write([&](SessionMaps& maps) -> std::optional<ConnectionId> {
        maps.register_connection(admission.connection_id, std::move(admission.channels));
        maps.set_role(admission.connection_id, admission.role);
        if (admission.editor_plugin_id) maps.bind_editor(*admission.editor_plugin_id, admission.connection_id);
        if (admission.plugin) {
            return maps.bind_plugin(admission.plugin->plugin_id, admission.connection_id,
                                    admission.plugin->spawn_generation);
        }
        return std::nullopt;
    });
}

// `read` is enough: the instruction goes into the connection's own queue, which has its own mutex,
// and the maps stay as they are.
boost::asio::awaitable<bool> LiveSessionRegistry::send_control(ConnectionId connection_id, CloseReason reason) {
    co_return read([&](const SessionMaps& maps) { return maps.send_control(connection_id, reason); });
}

boost::asio::awaitable<RemovedConnection> LiveSessionRegistry::remove_connection(ConnectionId connection_id) {
    // The dropped channels release their connection's writer outside the lock.
    co_return write([&](SessionMaps& maps) { return maps.remove_connection(connection_id); });
}

}  // namespace quorvane::server
