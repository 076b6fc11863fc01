/*
 * Carries calls from the services to the editor as named events with JSON text payloads, and
 * answers which status a plugin last had and which clients are connected. The plugin status map is
 * the one piece of state changed here: publish writes it and status reads it, both under its lock.
 * Emission failures end here, so callers carry on as if the event had gone out.
 */
#include "desktop/adapters/notification_adapters.hpp"

#include <stdexcept>
#include <utility>

#include "domain/views_installation.hpp"
#include "kit/json/writer.hpp"
#include "kit/log/log.hpp"
#include "server/session/live_session_registry.hpp"

namespace quorvane::desktop {

namespace {

constexpr std::string_view status_target = "desktop_lib::adapters::plugin_status";
constexpr std::string_view installation_target = "desktop_lib::adapters::installation_notifier";

// A status map left half-changed by a failed update cannot be trusted again.
[[noreturn]] void status_store_poisoned() { throw std::logic_error("Plugin status store lock poisoned"); }

}  // namespace

void ClientApprovalAdapter::notify(const std::string& request_id, const std::string& client_name) {
    std::string payload = "{\"uuid\":";
    json::append_string(payload, request_id);
    payload += ",\"name\":";
    json::append_string(payload, client_name);
    payload += '}';
    // Nobody to ask: the question stays pending and the editor lists it when it opens.
    (void)app_.emit("client-connection-request", std::move(payload));
}

// Returns a copy, so the caller holds nothing of the map once it is unlocked. An unknown plugin
// gets a default entry, and asking for it adds none to the map.
application::PluginStatusEntry PluginStatusAdapter::status(std::string_view plugin_id) const {
    auto statuses = statuses_.lock();
    if (!statuses) status_store_poisoned();
    const auto found = (*statuses)->find(std::string(plugin_id));
    return found == (*statuses)->end() ? application::PluginStatusEntry{} : found->second;
}

void PluginStatusAdapter::publish(std::string_view plugin_id, application::PluginRuntimeStatus status,
                                  std::optional<std::string> code, std::optional<std::string> message) {
    application::PluginStatusEntry entry{
        .status = status, .error_code = std::move(code), .error_message = std::move(message)};
    // Stays true for a plugin's first entry, so that one is announced even when it equals the
    // default.
    bool changed = true;
    {
        auto statuses = statuses_.lock();
        if (!statuses) status_store_poisoned();
        // The entry is passed as a copy, which leaves it intact for the comparison and the move
        // below when the plugin already has a slot.
        auto [slot, inserted] = (*statuses)->try_emplace(std::string(plugin_id), entry);
        if (!inserted) {
            changed = !(slot->second == entry);
            slot->second = std::move(entry);
        }
    }
    if (!changed) return;
    // The event names neither plugin nor status.
    auto emitted = app_.emit("plugin:status-updated", "null");
    if (!emitted) log::warn(status_target, "Failed to emit Plugin status update", {{"error", emitted.error()}});
}

void InstallationNotifierAdapter::notify_phase(std::string_view package_id, const domain::InstallationPhase& phase) {
    auto emitted = app_.emit("marketplace:installation-phase", domain::installation_phase_event_json(package_id, phase));
    if (!emitted) {
        log::error(installation_target, "Failed to emit marketplace:installation-phase to frontend",
                   {{"error", emitted.error()}});
    }
}

std::unordered_set<std::string> ClientPresenceAdapter::connected_client_uuids() const {
    return sessions_->read([](const server::SessionMaps& maps) { return maps.connected_client_uuids(); });
}

}  // namespace quorvane::desktop
