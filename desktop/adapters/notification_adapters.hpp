#pragma once

// The small adapters through which the server, the plugin runtime and the plugin service reach
// the editor, and the services learn which surfaces are connected:
// - ClientApprovalAdapter: "client-connection-request" when a new device asks to connect;
// - PluginStatusAdapter: the last status of every plugin, "plugin:status-updated" on a change;
// - InstallationNotifierAdapter: "marketplace:installation-phase" for each installation phase;
// - ClientPresenceAdapter: the clients with a live session.
// None of them reports a failed emission to its caller.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "application/ports/client_presence.hpp"
#include "application/ports/installation_notifier.hpp"
#include "desktop/window/window_layer.hpp"
#include "kit/sync/poisoned.hpp"
#include "plugin/status_publisher.hpp"
#include "server/approval/approval_registry.hpp"

namespace quorvane::server {
class LiveSessionRegistry;
}

namespace quorvane::desktop {

// The editor's question is answered through the approval registry with the same request id, so
// the payload's "uuid" is that id (the registering client has no uuid of its own yet).
class ClientApprovalAdapter final : public server::ClientApprovalNotifier {
public:
    explicit ClientApprovalAdapter(AppHandle app) : app_(std::move(app)) {}
    // Emits {"uuid": request id, "name": client name}; a failed emission is dropped unlogged.
    void notify(const std::string& request_id, const std::string& client_name) override;

private:
    AppHandle app_;
};

// Entries are never removed. A failed emission is logged at WARN.
class PluginStatusAdapter final : public plugin::PluginStatusPublisher {
public:
    explicit PluginStatusAdapter(AppHandle app) : app_(std::move(app)) {}

    [[nodiscard]] application::PluginStatusEntry status(std::string_view plugin_id) const override;
    // Emits "plugin:status-updated" (payload null) unless status, code and message all equal the
    // plugin's previous entry; the emission happens after the map is unlocked.
    void publish(std::string_view plugin_id, application::PluginRuntimeStatus status,
                 std::optional<std::string> code, std::optional<std::string> message) override;

private:
    using StatusMap = std::unordered_map<std::string, application::PluginStatusEntry>;

    AppHandle app_;
    // A failure in the middle of an update poisons it for good ("Plugin status store lock poisoned").
    mutable sync::Mutex<StatusMap> statuses_;
};

// Emits {"packageId", "phase"}; a failed emission is logged at ERROR.
class InstallationNotifierAdapter final : public application::InstallationNotifier {
public:
    explicit InstallationNotifierAdapter(AppHandle app) : app_(std::move(app)) {}
    void notify_phase(std::string_view package_id, const domain::InstallationPhase& phase) override;

private:
    AppHandle app_;
};

// Reads the session registry's client map under its read lock, copying only the keys.
class ClientPresenceAdapter final : public application::ClientPresence {
public:
    explicit ClientPresenceAdapter(std::shared_ptr<const server::LiveSessionRegistry> sessions)
        : sessions_(std::move(sessions)) {}
    [[nodiscard]] std::unordered_set<std::string> connected_client_uuids() const override;

private:
    std::shared_ptr<const server::LiveSessionRegistry> sessions_;
};

}  // namespace quorvane::desktop
