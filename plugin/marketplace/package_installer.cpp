/*
 * Unpacks a package archive into a staging folder below the installed-plugins folder and swaps the
 * result into place by renaming. stage produces the StagedPackage that activate or discard later
 * consumes; activate and uninstall call the reload callback only after their work on disk has
 * succeeded. Package ids become folder names, so stage, activate and uninstall check them before
 * building a path.
 */
#include "plugin/marketplace/package_installer.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "kit/request_path.hpp"
#include "kit/uuid.hpp"

namespace quorvane::plugin {
namespace {

namespace fs = std::filesystem;
using application::StagedPackage;
using domain::DomainError;

DomainError file_failure(const std::error_code& error) {
    return DomainError::infrastructure(error.message());
}

bool exists_following_links(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::status(path, error));
}

}  // namespace

bool is_installable_package_id(std::string_view package_id) {
    if (package_id.empty() || package_id == "." || package_id == "..") return false;
    // The explicit length 3 keeps the NUL in the searched set; built from the literal alone, the
    // view would end before it.
    if (package_id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    const char first = package_id[0];
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    // An id such as "C:demo" is refused because on Windows joining it to the installed folder can
    // replace the left-hand path rather than extend it.
    return !(package_id.size() >= 2 && letter && package_id[1] == ':');
}

// staging_folder_ is built from the member installed_folder_, since the parameter has been moved
// from by then. This relies on installed_folder_ being declared first in the class, as members are
// initialised in declaration order.
FolderPackageInstaller::FolderPackageInstaller(fs::path installed_folder,
                                               std::function<void()> reload_catalog, ArchiveLimits limits)
    : installed_folder_(std::move(installed_folder)),
      staging_folder_(installed_folder_ / ".staging"),
      reload_catalog_(std::move(reload_catalog)),
      limits_(limits) {}

Result<void, domain::ArchiveError> FolderPackageInstaller::verify_checksum(
    const application::InstallRequest& request, const std::vector<std::uint8_t>& archive) {
    return verify_package_checksum(request, archive);
}

Result<StagedPackage, domain::ArchiveError> FolderPackageInstaller::stage(
    const application::InstallRequest& request, std::vector<std::uint8_t> archive) {
    using domain::ArchiveError;
    if (!is_installable_package_id(request.package_id)) {
        return fail(ArchiveError(
            ArchiveError::Rejected{"package id is not a single folder name: " + request.package_id}));
    }
    std::error_code error;
    fs::create_directories(staging_folder_, error);
    // The second test of the error code keeps a failed check's own message; not_a_directory is set
    // only when the check worked and found something else there.
    if (!error && !fs::is_directory(staging_folder_, error) && !error) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        return fail(ArchiveError(
            ArchiveError::Rejected{"failed to prepare the staging directory: " + error.message()}));
    }
    auto extracted = extract_package_archive(request, archive, staging_folder_, limits_);
    if (!extracted) return fail(std::move(extracted.error()));
    return StagedPackage{request.package_id, std::move(*extracted)};
}

Result<void, DomainError> FolderPackageInstaller::activate(StagedPackage staged) {
    if (!is_installable_package_id(staged.package_id))
        return fail(DomainError::PluginNotFound{staged.package_id});
    const fs::path target = installed_folder_ / staged.package_id;
    std::optional<fs::path> displaced;
    std::error_code error;
    if (exists_following_links(target)) {
        // The old version moves to a unique name in the staging folder, which frees the target
        // name and keeps the old content for putting back. For id "demo" the name is
        // "demo-displaced-" followed by a fresh UUID.
        displaced = staging_folder_ / (staged.package_id + "-displaced-" + new_uuid_v4());
        fs::rename(target, *displaced, error);
        if (error) return fail(file_failure(error));
    }
    fs::rename(staged.path, target, error);
    if (error) {
        // The new version did not get in, so the previous one is renamed back; the caller gets the
        // first error, whatever the rename back does.
        if (displaced) {
            std::error_code ignored;
            fs::rename(*displaced, target, ignored);
        }
        return fail(file_failure(error));
    }
    if (displaced) {
        // A leftover stays in the staging folder; it is never taken for a plugin.
        std::error_code ignored;
        fs::remove_all(*displaced, ignored);
    }
    reload_catalog_();
    return {};
}

void FolderPackageInstaller::discard(StagedPackage staged) {
    std::error_code ignored;
    fs::remove_all(staged.path, ignored);
}

Result<void, DomainError> FolderPackageInstaller::uninstall(const std::string& package_id) {
    if (!is_installable_package_id(package_id)) return fail(DomainError::PluginNotFound{package_id});
    const fs::path target = installed_folder_ / package_id;
    std::error_code error;
    // symlink_status looks at the entry itself rather than at what a link points to. When nothing
    // is there, the removal is skipped and the call still reloads and succeeds, so uninstalling
    // twice is not an error.
    if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
        // A folder that leads elsewhere (a link to a development folder, say) is not the
        // installed copy; nothing of it is deleted.
        std::error_code resolve_error;
        const fs::path resolved = fs::weakly_canonical(target, resolve_error);
        const fs::path base = fs::weakly_canonical(installed_folder_, resolve_error);
        if (resolve_error || !lies_below(base, resolved)) {
            return fail(DomainError::infrastructure("installed package folder lies outside the installed "
                                                    "packages folder: " +
                                                    target.string()));
        }
        fs::remove_all(target, error);
        if (error) return fail(file_failure(error));
    }
    reload_catalog_();
    return {};
}

}  // namespace quorvane::plugin
