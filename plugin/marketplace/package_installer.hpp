#pragma once

// The installed-plugins folder's side of a marketplace installation: checksum, staging under
// ".staging", activation in place of the previous version (which is deleted once the new one is in
// place), and removal. Every change to the installed folder ends with a catalog reload.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/package_installer.hpp"
#include "plugin/marketplace/package_archive.hpp"

namespace quorvane::plugin {

// True when the id can name a folder of its own: not empty, not "." or "..", no separator, no
// NUL, no drive prefix.
[[nodiscard]] bool is_installable_package_id(std::string_view package_id);

class FolderPackageInstaller final : public application::PackageInstaller {
public:
    // `reload_catalog` rescans the catalog after every change to `installed_folder`.
    FolderPackageInstaller(std::filesystem::path installed_folder, std::function<void()> reload_catalog,
                           ArchiveLimits limits = {});

    [[nodiscard]] Result<void, domain::ArchiveError> verify_checksum(
        const application::InstallRequest& request, const std::vector<std::uint8_t>& archive) override;
    [[nodiscard]] Result<application::StagedPackage, domain::ArchiveError> stage(
        const application::InstallRequest& request, std::vector<std::uint8_t> archive) override;
    [[nodiscard]] Result<void, domain::DomainError> activate(application::StagedPackage staged) override;
    void discard(application::StagedPackage staged) override;
    [[nodiscard]] Result<void, domain::DomainError> uninstall(const std::string& package_id) override;

    [[nodiscard]] const std::filesystem::path& staging_folder() const { return staging_folder_; }

private:
    std::filesystem::path installed_folder_;
    std::filesystem::path staging_folder_;
    std::function<void()> reload_catalog_;
    ArchiveLimits limits_;
};

}  // namespace quorvane::plugin
