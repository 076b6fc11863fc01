#pragma once

// The one entry point to the plugin host: the plugin list with live statuses and the catalog
// issues, starting and stopping plugin processes, the Development Links, the plugin socket's
// process bookkeeping, and package installation. The service has no lock around the ports (each
// guards its own state); it keeps only the set of packages whose installation task runs.
//
// Installation (package_installation.cpp) runs one background task per package id; its blocking
// folder work runs on the blocking pool. The service must be owned by a shared_ptr (`create`),
// because each installation task keeps it alive.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/ports/installation_notifier.hpp"
#include "application/ports/package_installer.hpp"
#include "application/ports/plugin_catalog_port.hpp"
#include "application/ports/plugin_runtime_port.hpp"
#include "application/ports/registry_client.hpp"
#include "application/views_plugins.hpp"
#include "domain/error.hpp"
#include "kit/async/executors.hpp"
#include "kit/result.hpp"

namespace quorvane::async {
class BlockingPool;
}

namespace quorvane::application {

// Why a plugin connection failed after its token was accepted.
struct PluginAuthFailure {
    std::string code;
    std::string message;

    friend bool operator==(const PluginAuthFailure&, const PluginAuthFailure&) = default;
};

// "VERSION_MISMATCH": the plugin presented an API version other than the supported one.
[[nodiscard]] PluginAuthFailure version_mismatch_failure(std::uint32_t supported_version);

// The log target of the service and of its installation tasks.
inline constexpr std::string_view plugin_service_log_target = "application::services::plugin_service";

class PluginService : public std::enable_shared_from_this<PluginService> {
public:
    template <typename T>
    using Outcome = boost::asio::awaitable<Result<T, domain::DomainError>>;

    // The ports, then where installation tasks run: `executor` is the task pool's (each task gets
    // a strand of its own), `blocking` runs the installer's folder work and must outlive every task.
    [[nodiscard]] static std::shared_ptr<PluginService> create(std::shared_ptr<PluginCatalogPort> catalog,
                                                               std::shared_ptr<PluginRuntimePort> runtime,
                                                               std::shared_ptr<RegistryClient> registry,
                                                               std::shared_ptr<PackageInstaller> installer,
                                                               std::shared_ptr<InstallationNotifier> notifier,
                                                               async::PoolExecutor executor,
                                                               async::BlockingPool& blocking);
    PluginService(const PluginService&) = delete;
    PluginService& operator=(const PluginService&) = delete;

    // One view per catalog entry in catalog order, each with the runtime's status.
    [[nodiscard]] Result<std::vector<PluginInfo>, domain::DomainError> list_plugins() const;
    [[nodiscard]] Result<std::vector<PluginError>, domain::DomainError> plugin_errors() const;
    // The first entry whose id equals `plugin_id` byte for byte; PluginNotFound otherwise.
    [[nodiscard]] Result<CatalogEntry, domain::DomainError> find_catalog_entry(
        std::string_view plugin_id) const;
    // Available with no texts for an entry without a script, whatever the runtime holds.
    [[nodiscard]] Result<PluginStatusSnapshot, domain::DomainError> plugin_status(
        std::string_view plugin_id) const;

    // Each gives the plugin's status once the runtime is done; an entry without a script is
    // available and the runtime is not asked.
    [[nodiscard]] Outcome<PluginStatusSnapshot> start_plugin(std::string plugin_id);
    [[nodiscard]] Outcome<PluginStatusSnapshot> stop_plugin(std::string plugin_id);
    // A failed stop is logged and the start goes on.
    [[nodiscard]] Outcome<PluginStatusSnapshot> restart_plugin(std::string plugin_id);

    [[nodiscard]] std::vector<DevelopmentLinkStatus> development_links() const;
    // Records the link; starts and stops nothing.
    [[nodiscard]] Result<DevelopmentLinkStatus, domain::DomainError> development_link(LinkRequest request);
    // Stops the linked plugin and removes the link; an installed package of the same id is started
    // again when the plugin was running.
    [[nodiscard]] Outcome<DevelopmentLinkStatus> remove_development_link(std::string package_id);

    // Removes an installed or linked package: PluginNotFound for an unknown id,
    // CannotRemoveBuiltInPackage for a built-in one, InstallationAlreadyInProgress while an
    // installation or another removal of it runs (it holds the id against installations itself).
    // The plugin is stopped (its grants revoked and its process ended) before its folder goes; a
    // failed stop deletes nothing. A linked package is only stopped: the installed folder its link
    // shadows is left alone.
    [[nodiscard]] Outcome<void> remove_package(std::string package_id);

    [[nodiscard]] Outcome<void> start_all();
    [[nodiscard]] Outcome<void> stop_all();

    // The plugin socket's reports; a generation that is not the live process's is only logged.
    [[nodiscard]] boost::asio::awaitable<void> plugin_connected(std::string plugin_id,
                                                                std::uint64_t generation);
    [[nodiscard]] boost::asio::awaitable<void> plugin_disconnected(std::string plugin_id,
                                                                   std::uint64_t generation);
    [[nodiscard]] boost::asio::awaitable<void> record_auth_failure(std::string plugin_id,
                                                                   std::uint64_t generation,
                                                                   PluginAuthFailure failure);

    // Accepts the request and starts its task; InstallationAlreadyInProgress while a task for the
    // same package runs, its last phase announcement included.
    [[nodiscard]] Result<void, domain::DomainError> install_package_spawn(std::string package_id);
    // The body of one installation task; announces its phases and returns nothing. Ends by
    // releasing the package id that install_package_spawn admitted.
    static boost::asio::awaitable<void> run_installation(std::shared_ptr<PluginService> service,
                                                         std::string package_id);

private:
    PluginService(std::shared_ptr<PluginCatalogPort> catalog, std::shared_ptr<PluginRuntimePort> runtime,
                  std::shared_ptr<RegistryClient> registry, std::shared_ptr<PackageInstaller> installer,
                  std::shared_ptr<InstallationNotifier> notifier, async::PoolExecutor executor,
                  async::BlockingPool& blocking);

    // The installation task's steps up to the final announcement (package_installation.cpp).
    boost::asio::awaitable<domain::InstallationPhase> install(std::string package_id);
    void release_installation(const std::string& package_id);
    // Announces the outcome and gives the id back under one lock: a request refused as in
    // progress was refused before the page could see the outcome, and one that the page sends
    // after seeing it finds the id free. The lock is recursive for a notifier that asks again
    // from inside the announcement: that request is still refused.
    void finish_installation(const std::string& package_id, const domain::InstallationPhase& outcome);
    // The message of the catalog's first issue about the plugin id, if it has one.
    [[nodiscard]] std::optional<std::string> catalog_issue_text(std::string_view plugin_id) const;

    std::shared_ptr<PluginCatalogPort> catalog_;
    std::shared_ptr<PluginRuntimePort> runtime_;
    std::shared_ptr<RegistryClient> registry_;
    std::shared_ptr<PackageInstaller> installer_;
    std::shared_ptr<InstallationNotifier> notifier_;
    async::PoolExecutor executor_;
    async::BlockingPool& blocking_;
    std::recursive_mutex installations_mutex_;
    std::set<std::string, std::less<>> installations_;
};

}  // namespace quorvane::application
