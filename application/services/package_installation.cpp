/*
 * Installs or updates one package as a coroutine, from a fresh catalogue through download,
 * checksum, staging and activation to a start of the plugin. run_installation wraps install:
 * install announces the intermediate phases and returns the final one, which finish_installation
 * announces while giving the package id back. Network calls are awaited, and folder work goes to
 * the blocking pool in closures that own their data. Up to activation a failure simply ends the
 * task with a failed phase; after a refused activation the staged package is discarded and a
 * previously running plugin started again.
 */
#include "application/services/package_installation.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "application/services/plugin_service.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"

namespace quorvane::application {

using domain::InstallationFailure;
using domain::InstallationFailureCategory;
using domain::InstallationPhase;

namespace {

InstallationPhase failed(InstallationFailureCategory category, std::string message) {
    return InstallationPhase::failed(InstallationFailure{category, std::move(message)});
}

// The failure text is kept behind a fixed prefix, so "disk full" becomes "installation task
// panicked: disk full".
InstallationPhase panicked(const std::string& failure) {
    return failed(InstallationFailureCategory::Internal, "installation task panicked: " + failure);
}

// Why a start left the plugin without a process: the start's error, or the error it recorded.
std::optional<std::string> start_failure(const Result<PluginStatusSnapshot, domain::DomainError>& started) {
    // Checked from the most to the least specific: a failed call gives its own text, and a call
    // that succeeded still counts as a failed start when the snapshot says Error. A snapshot with
    // no message but the code "E1" gives "E1"; with neither, the fixed sentence is used.
    if (!started) return started.error().text();
    if (started->status != PluginRuntimeStatus::Error) return std::nullopt;
    if (started->error_message) return *started->error_message;
    if (started->error_code) return *started->error_code;
    return std::string("Plugin failed to start");
}

// Gives the package id back to install_package_spawn however the task ends, a task destroyed
// with its stopped pool included.
class InstallationRelease {
public:
    explicit InstallationRelease(std::function<void()> release) : release_(std::move(release)) {}
    // Two copies would release the id twice, and the second release could drop a hold that a newer
    // task has taken since.
    InstallationRelease(const InstallationRelease&) = delete;
    InstallationRelease& operator=(const InstallationRelease&) = delete;
    ~InstallationRelease() {
        // Empty after dismiss; calling an empty std::function throws, and a throw out of a
        // destructor ends the process.
        if (release_) release_();
    }
    // The caller gives the id back itself.
    void dismiss() { release_ = nullptr; }

private:
    std::function<void()> release_;
};

}  // namespace

std::optional<InstallRequest> select_install_target(const RegistryCatalogue& catalogue,
                                                    std::string_view package_id) {
    const auto package = std::find_if(catalogue.packages.begin(), catalogue.packages.end(),
                                      [&](const RegistryPackage& entry) { return entry.name == package_id; });
    // The recommended version is matched as exact text: "1.1" does not find an entry "1.1.0", and
    // no other version is tried in its place.
    if (package == catalogue.packages.end() || !package->recommended_version) return std::nullopt;
    const std::string& recommended = *package->recommended_version;
    const auto version =
        std::find_if(package->versions.begin(), package->versions.end(),
                     [&](const RegistryVersion& entry) { return entry.version == recommended; });
    if (version == package->versions.end() || !version->artifact) return std::nullopt;
    return InstallRequest{std::string(package_id), version->version, version->artifact->checksum};
}

InstallationFailure archive_failure(const domain::ArchiveError& error) {
    // Errors from both verify_checksum and stage arrive here; whatever is not a checksum mismatch
    // counts as a rejected archive.
    const auto category = error.is<domain::ArchiveError::ChecksumMismatch>()
                              ? InstallationFailureCategory::ChecksumMismatch
                              : InstallationFailureCategory::RejectedArchive;
    return InstallationFailure{category, error.text()};
}

boost::asio::awaitable<void> PluginService::run_installation(std::shared_ptr<PluginService> service,
                                                             std::string package_id) {
    // The guard captures the service and the id by value, so it can still release the id while the
    // coroutine's frame is being destroyed, or when install ends by an exception.
    InstallationRelease release([service, package_id] { service->release_installation(package_id); });
    const InstallationPhase outcome = co_await service->install(package_id);
    // Must come before finish_installation, which erases the id itself. A guard still armed would
    // erase it a second time after the lock is gone, when a new request for the same package may
    // already have been admitted.
    release.dismiss();
    service->finish_installation(package_id, outcome);
}

// Returns the final phase instead of announcing it, so that the announcement and the release of
// the id can happen under one lock in finish_installation.
boost::asio::awaitable<InstallationPhase> PluginService::install(std::string package_id) {
    notifier_->notify_phase(package_id, InstallationPhase::downloading());

    // Fetched anew for every installation: the registry may have moved on since the last listing.
    auto catalogue = co_await registry_->list_plugins();
    if (!catalogue) co_return failed(InstallationFailureCategory::Network, catalogue.error().text());
    auto target = select_install_target(*catalogue, package_id);
    if (!target) {
        co_return failed(InstallationFailureCategory::Internal,
                         "package '" + package_id + "' has no installable version on the Registry");
    }
    // Only copies are moved into the call: package_id is needed to the end of the coroutine, and
    // the target, with its checksum, moves into the prepare step below.
    std::string download_id = package_id;
    std::string download_version = target->version;
    auto archive = co_await registry_->download_package(std::move(download_id), std::move(download_version));
    if (!archive) co_return failed(InstallationFailureCategory::Network, archive.error().text());

    // The closure owns the request and the bytes and shares the installer and notifier, so it
    // touches no local of the coroutine while it runs on the blocking pool. It is mutable because
    // the bytes are moved out of it into stage. The notifier is therefore also called from that
    // pool.
    auto prepare = [installer = installer_, notifier = notifier_, request = std::move(*target),
                    bytes = std::move(*archive)]() mutable -> Result<StagedPackage, domain::ArchiveError> {
        notifier->notify_phase(request.package_id, InstallationPhase::verifying());
        // Verified before staging, so an archive with the wrong checksum is never unpacked.
        if (auto verified = installer->verify_checksum(request, bytes); !verified) {
            return fail(std::move(verified.error()));
        }
        notifier->notify_phase(request.package_id, InstallationPhase::extracting());
        return installer->stage(request, std::move(bytes));
    };
    // Two results are nested here: the outer one fails when the closure itself broke off, the
    // inner one carries the archive error. Hence the two checks, and the double dereference to
    // reach the staged package.
    auto prepared = co_await blocking_.run_catching(std::move(prepare));
    if (!prepared) co_return panicked(prepared.error());
    if (!*prepared) co_return InstallationPhase::failed(archive_failure(prepared->error()));
    StagedPackage staged = std::move(**prepared);

    notifier_->notify_phase(package_id, InstallationPhase::activating());
    // Read before the stop, because afterwards the status no longer tells whether the plugin had
    // been running.
    const bool was_running = counts_as_running(runtime_->status(package_id).status);
    std::string stop_id = package_id;
    // A plugin that will not stop must not keep the folder from moving; the activation tells.
    (void)co_await runtime_->stop(std::move(stop_id));

    // Takes a copy of the staged package: if activation fails, the original is still needed for
    // the discard.
    auto activate = [installer = installer_, package = staged]() mutable {
        return installer->activate(std::move(package));
    };
    auto activated = co_await blocking_.run_catching(std::move(activate));
    if (!activated) co_return panicked(activated.error());

    if (!*activated) {
        // This text is what the task reports in the end; a failed discard or restart below is
        // logged and does not replace it.
        const std::string activation_error = activated->error().text();
        auto discard = [installer = installer_, package = std::move(staged)]() mutable {
            installer->discard(std::move(package));
        };
        if (auto discarded = co_await blocking_.run_catching(std::move(discard)); !discarded) {
            log::warn(plugin_service_log_target, "Failed to discard the staged package",
                      {{"package_id", package_id}, {"error", discarded.error()}});
        }
        // A plugin that was not running before the update stays stopped after a failed one.
        if (was_running) {
            std::string restart_id = package_id;
            // The version still in place is the previous one.
            if (auto restarted = co_await start_plugin(std::move(restart_id)); !restarted) {
                log::warn(plugin_service_log_target,
                          "Failed to restart the previous version after a failed update",
                          {{"package_id", package_id}, {"restart_error", restarted.error().text()}});
            }
        }
        co_return failed(InstallationFailureCategory::Internal, activation_error);
    }

    // Whatever the new version does next, the installation has succeeded: the previous version is
    // gone, and the plugin's status tells how the new one fares.
    std::string start_id = package_id;
    // Done whether or not the plugin ran before. start_plugin looks the id up in the catalog
    // again, so it starts from the entry listed now, not from one read before the activation.
    auto started = co_await start_plugin(std::move(start_id));
    if (std::optional<std::string> not_started = start_failure(started)) {
        // Not found says little about a package that was just activated, so the catalog's issue
        // text is preferred; without one, the start's own error is logged.
        if (!started && started.error().is<domain::DomainError::PluginNotFound>()) {
            // The catalog left the package out; its issue says why.
            if (auto reason = catalog_issue_text(package_id)) not_started = std::move(reason);
        }
        log::warn(plugin_service_log_target, "Installed package's process failed to start",
                  {{"package_id", package_id}, {"error", *not_started}});
    }
    co_return InstallationPhase::completed();
}

}  // namespace quorvane::application
