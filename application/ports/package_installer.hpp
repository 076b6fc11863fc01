#pragma once

// The folder work of installing a marketplace package: checksum, staging, activation in place of
// the previous version, removal. The plugin catalog implements it. Every operation is
// synchronous and blocking; the plugin service runs them on the blocking pool.

#include <filesystem>
#include <string>
#include <vector>

#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

// The release to install, as chosen from the registry catalogue.
struct InstallRequest {
    std::string package_id;
    std::string version;
    // The expected SHA-256 digest as hexadecimal text.
    std::string checksum;

    friend bool operator==(const InstallRequest&, const InstallRequest&) = default;
};

// An extracted archive waiting under the staging folder.
struct StagedPackage {
    std::string package_id;
    std::filesystem::path path;
};

class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;

    // The digest of the bytes against the request's checksum, ASCII case ignored.
    [[nodiscard]] virtual Result<void, domain::ArchiveError> verify_checksum(
        const InstallRequest& request, const std::vector<std::uint8_t>& archive) = 0;
    [[nodiscard]] virtual Result<StagedPackage, domain::ArchiveError> stage(
        const InstallRequest& request, std::vector<std::uint8_t> archive) = 0;
    // Moves the previous version aside, the staged folder into place, deletes the previous version
    // and reloads the catalog, so that the next listing shows the new version. A failure leaves
    // the installed folder as it was and the staged folder where it is.
    [[nodiscard]] virtual Result<void, domain::DomainError> activate(StagedPackage staged) = 0;
    // Deletes the staged folder; failures are ignored.
    virtual void discard(StagedPackage staged) = 0;
    [[nodiscard]] virtual Result<void, domain::DomainError> uninstall(const std::string& package_id) = 0;
};

}  // namespace quorvane::application
