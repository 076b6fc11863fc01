#pragma once

// The two shared states the window layer keeps for the application: the services (`AppServices`)
// and the shell's own runtime objects (`AppRuntime`). Built once by the bootstrap and handed to
// the IPC commands, the window handlers and the start-up task; never rebuilt.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kit/async/async_mutex.hpp"

namespace quorvane::application {
class BoardService;
class ClientService;
class ClientStateService;
class EventGroupService;
class EventService;
class FileService;
class IconService;
class ItemService;
class Notifier;
class PluginCatalogPort;
class PluginOptionsPort;
class PluginService;
class PluginSettingsService;
class ProfileService;
class QueueService;
class RegistryClient;
class SettingsService;
class SourceOptionsService;
class TransferService;
struct LockedActionService;
struct LockedVariableService;
}  // namespace quorvane::application

namespace quorvane::domain {
class VariableStore;
}

namespace quorvane::server {
class GrantStore;
class PendingApprovals;
class LiveSessionRegistry;
}  // namespace quorvane::server

namespace quorvane::desktop {

class HttpPortRecord;
class Lifecycle;

// A service behind its own fair async lock, held by a caller for one whole service operation.
template <typename Service>
struct Locked {
    template <typename... Args>
    explicit Locked(Args&&... args) : service(std::forward<Args>(args)...) {}

    async::AsyncMutex lock;
    Service service;
};

// The composition root of the application services.
struct AppServices {
    std::shared_ptr<Locked<application::ItemService>> items;
    std::shared_ptr<Locked<application::FileService>> files;
    std::shared_ptr<Locked<application::IconService>> icons;
    std::shared_ptr<Locked<application::ProfileService>> profiles;
    std::shared_ptr<Locked<application::ClientService>> clients;
    std::shared_ptr<Locked<application::BoardService>> boards;
    // Shared with the profile, client and board services; it guards itself.
    std::shared_ptr<application::ClientStateService> client_state;
    std::shared_ptr<application::LockedActionService> actions;
    std::shared_ptr<Locked<application::EventService>> events;
    std::shared_ptr<Locked<application::EventGroupService>> event_groups;
    std::shared_ptr<Locked<application::QueueService>> queues;
    std::shared_ptr<application::LockedVariableService> variables;
    std::shared_ptr<Locked<application::PluginSettingsService>> plugin_settings;
    // Profile export and import; one at a time.
    std::shared_ptr<Locked<application::TransferService>> transfers;
    // The plugins' option lists for the editor's source parameters; it takes no lock.
    std::shared_ptr<application::SourceOptionsService> source_options;
    // Has its own read-write lock.
    std::shared_ptr<domain::VariableStore> variable_store;
    // The services' one way to announce changes, shared with the server's handlers.
    std::shared_ptr<const application::Notifier> notifier;
};

// What the marketplace commands need besides the plugin service.
struct MarketplaceContext {
    std::string app_version;
    std::shared_ptr<application::PluginCatalogPort> catalog;
    std::shared_ptr<application::RegistryClient> registry;
};

// The display text of the error that stopped the servers' start; none when they started.
class ServerStartErrorSlot {
public:
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    [[nodiscard]] std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

// The shell's own shared objects.
struct AppRuntime {
    std::shared_ptr<application::PluginService> plugin_service;
    std::shared_ptr<MarketplaceContext> marketplace;
    std::shared_ptr<application::SettingsService> settings;
    // The same record the lifecycle holds.
    std::shared_ptr<HttpPortRecord> http_port;
    std::shared_ptr<ServerStartErrorSlot> server_start_error;
    std::shared_ptr<Lifecycle> lifecycle;
    // Answered by the editor's connection-approval command.
    std::shared_ptr<server::PendingApprovals> approvals;
    std::shared_ptr<server::GrantStore> plugin_auth;
    std::shared_ptr<server::LiveSessionRegistry> sessions;
};

}  // namespace quorvane::desktop
