/*
 * Answers plugin requests by looking the id up in the catalog and then asking the runtime, with
 * the installer and notifier brought in for removals and installations. The start, stop and
 * restart calls share one path: an unknown id fails, an entry without an entry point is reported
 * available, and otherwise the runtime acts and its status is read afterwards. Installations and
 * removals share the set of held package ids, changed only under the mutex, so one package has at
 * most one of them at work. The socket's reports have no caller to answer to, so their failures
 * are logged.
 */
#include "application/services/plugin_service.hpp"

#include <algorithm>
#include <utility>

#include "kit/async/spawn.hpp"
#include "kit/log/log.hpp"

namespace quorvane::application {

using domain::DomainError;

namespace {

// The default-constructed snapshot is the answer for an entry that has no process to ask about.
PluginStatusSnapshot available() {
    return PluginStatusSnapshot{};
}

}  // namespace

// With a supported version of 2 the message ends in "(expected 2)"; the version that the plugin
// presented is not part of it.
PluginAuthFailure version_mismatch_failure(std::uint32_t supported_version) {
    return PluginAuthFailure{"VERSION_MISMATCH", "Plugin presented an unsupported API version (expected " +
                                                     std::to_string(supported_version) + ")"};
}

std::shared_ptr<PluginService> PluginService::create(
    std::shared_ptr<PluginCatalogPort> catalog, std::shared_ptr<PluginRuntimePort> runtime,
    std::shared_ptr<RegistryClient> registry, std::shared_ptr<PackageInstaller> installer,
    std::shared_ptr<InstallationNotifier> notifier, async::PoolExecutor executor, async::BlockingPool& blocking) {
    // Uses plain new because the constructor is private and std::make_shared could not reach it.
    // The shared_ptr made here is also what lets shared_from_this work in install_package_spawn.
    return std::shared_ptr<PluginService>(
        new PluginService(std::move(catalog), std::move(runtime), std::move(registry), std::move(installer),
                          std::move(notifier), std::move(executor), blocking));
}

PluginService::PluginService(std::shared_ptr<PluginCatalogPort> catalog,
                             std::shared_ptr<PluginRuntimePort> runtime,
                             std::shared_ptr<RegistryClient> registry,
                             std::shared_ptr<PackageInstaller> installer,
                             std::shared_ptr<InstallationNotifier> notifier, async::PoolExecutor executor,
                             async::BlockingPool& blocking)
    : catalog_(std::move(catalog)),
      runtime_(std::move(runtime)),
      registry_(std::move(registry)),
      installer_(std::move(installer)),
      notifier_(std::move(notifier)),
      executor_(std::move(executor)),
      blocking_(blocking) {}

Result<std::vector<PluginInfo>, DomainError> PluginService::list_plugins() const {
    auto entries = catalog_->list_entries();
    if (!entries) return fail(std::move(entries.error()));
    std::vector<PluginInfo> plugins;
    plugins.reserve(entries->size());
    // Statuses are read one by one while the list grows, so it is not a single moment's picture: a
    // plugin that changes state meanwhile may appear with either state.
    for (const CatalogEntry& entry : *entries)
        plugins.push_back(to_plugin_info(entry, runtime_->status(entry.name)));
    return plugins;
}

Result<std::vector<PluginError>, DomainError> PluginService::plugin_errors() const {
    auto issues = catalog_->issues();
    if (!issues) return fail(std::move(issues.error()));
    std::vector<PluginError> errors;
    errors.reserve(issues->size());
    for (const CatalogIssue& issue : *issues) errors.push_back(to_plugin_error(issue));
    return errors;
}

// Keeps a catalog that could not be read apart from one that has no such entry: the first passes
// its error on, the second becomes PluginNotFound. The caller gets an entry of its own, which the
// coroutines below can hold across a suspension.
Result<CatalogEntry, DomainError> PluginService::find_catalog_entry(std::string_view plugin_id) const {
    auto found = catalog_->find_entry(plugin_id);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail(DomainError(DomainError::PluginNotFound{std::string(plugin_id)}));
    return std::move(**found);
}

std::optional<std::string> PluginService::catalog_issue_text(std::string_view plugin_id) const {
    auto issues = catalog_->issues();
    // An unreadable issue list counts as no reason found; the installation task then keeps the
    // start error it already has.
    if (!issues) return std::nullopt;
    for (const CatalogIssue& issue : *issues) {
        if (issue.plugin_id == plugin_id) return issue.message;
    }
    return std::nullopt;
}

Result<PluginStatusSnapshot, DomainError> PluginService::plugin_status(std::string_view plugin_id) const {
    auto entry = find_catalog_entry(plugin_id);
    // The lookup comes first, so an id the catalog does not know fails here and never reaches the
    // runtime.
    if (!entry) return fail(std::move(entry.error()));
    if (!has_entry_point(*entry)) return available();
    return runtime_->status(plugin_id);
}

PluginService::Outcome<PluginStatusSnapshot> PluginService::start_plugin(std::string plugin_id) {
    auto entry = find_catalog_entry(plugin_id);
    if (!entry) co_return fail(std::move(entry.error()));
    if (!has_entry_point(*entry)) co_return available();
    auto started = co_await runtime_->start(std::move(*entry));
    if (!started) co_return fail(std::move(started.error()));
    // A start that returned without error can still leave the status at Error, so callers must
    // look at the snapshot as well as the result; start_failure does both.
    co_return runtime_->status(plugin_id);
}

PluginService::Outcome<PluginStatusSnapshot> PluginService::stop_plugin(std::string plugin_id) {
    auto entry = find_catalog_entry(plugin_id);
    if (!entry) co_return fail(std::move(entry.error()));
    if (!has_entry_point(*entry)) co_return available();
    // The copy is moved into the call because plugin_id is needed again for the status below.
    std::string id = plugin_id;
    auto stopped = co_await runtime_->stop(std::move(id));
    if (!stopped) co_return fail(std::move(stopped.error()));
    co_return runtime_->status(plugin_id);
}

PluginService::Outcome<PluginStatusSnapshot> PluginService::restart_plugin(std::string plugin_id) {
    // Looked up once, before the stop: the process is started from the entry as the catalog had it
    // at this point.
    auto entry = find_catalog_entry(plugin_id);
    if (!entry) co_return fail(std::move(entry.error()));
    if (!has_entry_point(*entry)) co_return available();
    std::string id = plugin_id;
    if (auto stopped = co_await runtime_->stop(std::move(id)); !stopped) {
        log::warn(plugin_service_log_target, "Failed to stop Plugin during restart",
                  {{"plugin", plugin_id}, {"error", stopped.error().text()}});
    }
    auto started = co_await runtime_->start(std::move(*entry));
    if (!started) co_return fail(std::move(started.error()));
    co_return runtime_->status(plugin_id);
}

std::vector<DevelopmentLinkStatus> PluginService::development_links() const {
    return catalog_->development_links();
}

Result<DevelopmentLinkStatus, DomainError> PluginService::development_link(LinkRequest request) {
    return catalog_->create_development_link(std::move(request));
}

PluginService::Outcome<DevelopmentLinkStatus> PluginService::remove_development_link(std::string package_id) {
    const auto links = catalog_->development_links();
    const bool linked = std::any_of(links.begin(), links.end(), [&](const DevelopmentLinkStatus& status) {
        return status.link.package_id == package_id;
    });
    // Refused before anything is stopped; otherwise an id without a link would stop the installed
    // plugin of that name.
    if (!linked) co_return fail(DomainError(DomainError::DevelopmentLinkNotFound{package_id}));

    // Must be read before the stop, which changes the status that decides on the restart below.
    const bool was_running = counts_as_running(runtime_->status(package_id).status);
    std::string id = package_id;
    // The link goes whether or not its process would stop.
    (void)co_await runtime_->stop(std::move(id));
    auto removed = catalog_->remove_development_link(package_id);
    if (!removed) co_return fail(std::move(removed.error()));

    // Both must hold: a plugin that was stopped stays stopped, and without an installed package
    // there is nothing to go back to. The link is already gone here, so an error returned from
    // this block does not mean that it is still in place.
    if (was_running && removed->installed) {
        // Listed again after the removal, so that the id is looked up among the entries as they
        // stand without the link.
        auto entries = catalog_->list_entries();
        if (!entries) co_return fail(std::move(entries.error()));
        const auto installed = std::find_if(entries->begin(), entries->end(), [&](const CatalogEntry& entry) {
            return entry.name == package_id;
        });
        if (installed != entries->end() && has_entry_point(*installed)) {
            // Moved into a local of the coroutine before the start is awaited; the entry list is
            // not used again.
            CatalogEntry entry = std::move(*installed);
            auto started = co_await runtime_->start(std::move(entry));
            if (!started) co_return fail(std::move(started.error()));
        }
    }
    co_return std::move(*removed);
}

PluginService::Outcome<void> PluginService::remove_package(std::string package_id) {
    auto entry = find_catalog_entry(package_id);
    if (!entry) co_return fail(std::move(entry.error()));
    // Checked before the id is held, so a refused built-in package leaves the set untouched.
    if (entry->origin == PluginOrigin::BuiltIn) {
        co_return fail(DomainError(DomainError::CannotRemoveBuiltInPackage{package_id}));
    }
    // The removal holds the package id like an installation does, so that neither can replace the
    // folder while the other works on it.
    {
        // The block ends the lock before the first co_await. A mutex must be unlocked by the
        // thread that locked it, and a coroutine may resume on another one.
        std::lock_guard lock(installations_mutex_);
        if (!installations_.insert(package_id).second) {
            co_return fail(DomainError(DomainError::InstallationAlreadyInProgress{package_id}));
        }
    }
    // Gives the id back on every way out, early returns and a destroyed coroutine included. It is
    // declared only after the insert succeeded, so a refused request cannot release the hold of
    // the task that refused it.
    struct Release {
        PluginService& service;
        const std::string& id;
        ~Release() { service.release_installation(id); }
    } release{*this, package_id};

    // The guard refers to package_id itself and erases by its text, so package_id must never be
    // moved from; the stop gets a copy.
    std::string stop_id = package_id;
    // A process whose folder went first could no longer be found to be stopped.
    if (auto stopped = co_await runtime_->stop(std::move(stop_id)); !stopped)
        co_return fail(std::move(stopped.error()));
    // A linked package goes on the same way: its installed copy goes, its link stays.
    auto uninstall = [installer = installer_, id = package_id] { return installer->uninstall(id); };
    auto removed = co_await blocking_.run_catching(std::move(uninstall));
    // A closure that broke off becomes an infrastructure error, while an error that uninstall
    // returned is passed on unchanged below.
    if (!removed) co_return fail(DomainError::infrastructure(removed.error()));
    co_return std::move(*removed);
}

PluginService::Outcome<void> PluginService::start_all() {
    co_return co_await runtime_->start_all();
}

PluginService::Outcome<void> PluginService::stop_all() {
    co_return co_await runtime_->stop_all();
}

boost::asio::awaitable<void> PluginService::plugin_connected(std::string plugin_id,
                                                             std::uint64_t generation) {
    std::string id = plugin_id;
    // The caller learns nothing of a failed mark: the coroutine returns void and the log entry is
    // the only trace.
    if (auto marked = co_await runtime_->mark_connected(std::move(id), generation); !marked) {
        log::warn(
            plugin_service_log_target, "Authenticated Plugin connection did not match a live process",
            {{"plugin", plugin_id}, {"spawn_generation", generation}, {"error", marked.error().text()}});
    }
}

boost::asio::awaitable<void> PluginService::plugin_disconnected(std::string plugin_id,
                                                                std::uint64_t generation) {
    std::string id = plugin_id;
    // The generation tells processes of the same plugin apart. If the connection of generation 3
    // closes after generation 4 has started, the report does not match the live process and ends
    // as a warning.
    if (auto marked = co_await runtime_->mark_disconnected(std::move(id), generation); !marked) {
        log::warn(
            plugin_service_log_target, "Plugin connection cleanup did not match a live process",
            {{"plugin", plugin_id}, {"spawn_generation", generation}, {"error", marked.error().text()}});
    }
}

boost::asio::awaitable<void> PluginService::record_auth_failure(std::string plugin_id,
                                                                std::uint64_t generation,
                                                                PluginAuthFailure failure) {
    std::string id = plugin_id;
    // The failure's code and message are moved into the call, so the warning below can name only
    // the plugin, the generation and the runtime's own error.
    if (auto recorded = co_await runtime_->stop_after_connection_failure(
            std::move(id), generation, std::move(failure.code), std::move(failure.message));
        !recorded) {
        log::warn(
            plugin_service_log_target, "Failed to record Plugin authentication failure",
            {{"plugin", plugin_id}, {"spawn_generation", generation}, {"error", recorded.error().text()}});
    }
}

// Success means only that the task was accepted; how the installation went is told through the
// notifier.
Result<void, DomainError> PluginService::install_package_spawn(std::string package_id) {
    {
        std::lock_guard lock(installations_mutex_);
        // The insert is both test and claim in one step under the lock: of two simultaneous
        // requests for one package, exactly one sees the id as new.
        if (!installations_.insert(package_id).second) {
            return fail(DomainError(DomainError::InstallationAlreadyInProgress{package_id}));
        }
    }
    // A separate copy, because package_id is also read for the task's name in the same call. The
    // order in which arguments are evaluated is not fixed, so moving package_id there could leave
    // the name without its id.
    std::string task_package = package_id;
    // The shared pointer passed here keeps the service alive until the task ends, even if its
    // other owners let go.
    async::spawn(executor_, run_installation(shared_from_this(), std::move(task_package)),
                 "plugin installation " + package_id);
    return {};
}

void PluginService::release_installation(const std::string& package_id) {
    std::lock_guard lock(installations_mutex_);
    // Erasing an id that is not in the set does nothing.
    installations_.erase(package_id);
}

void PluginService::finish_installation(const std::string& package_id, const domain::InstallationPhase& outcome) {
    std::lock_guard lock(installations_mutex_);
    // Runs with the mutex held, and that mutex serves all packages: until the notifier returns,
    // requests from other threads wait, whatever package they name. One for this package is
    // admitted once the id is erased.
    notifier_->notify_phase(package_id, outcome);
    installations_.erase(package_id);
}

}  // namespace quorvane::application
