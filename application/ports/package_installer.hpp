#pragma once

// The folder work of installing a marketplace package: checksum, staging, activation in place of
// the previous version, removal. The plugin catalog implements it. Every operation is
// synchronous and blocking; the plugin service runs them on the blocking pool.

#include <filesystem>
#include <optional>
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

// A package moved into place. The previous version, when there was one, is kept aside until the
// caller finishes the activation (deletes it) or restores it.
struct ActivatedPackage {
    std::string package_id;
    std::optional<std::filesystem::path> displaced;
};

class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;

    // The digest of the bytes against the request's checksum, ASCII case ignored.
    [[nodiscard]] virtual Result<void, domain::ArchiveError> verify_checksum(const InstallRequest& request,
                                                                             const std::vector<std::uint8_t>& archive) = 0;
    [[nodiscard]] virtual Result<StagedPackage, domain::ArchiveError> stage(const InstallRequest& request,
                                                                            std::vector<std::uint8_t> archive) = 0;
    // Moves the previous version aside, the staged folder into place and reloads the catalog, so
    // that the next listing shows the new version. A failure leaves the installed folder as it
    // was and the staged folder where it is.
    [[nodiscard]] virtual Result<ActivatedPackage, domain::DomainError> activate(StagedPackage staged) = 0;
    // Deletes the displaced previous version; failures are ignored.
    virtual void finish_activation(ActivatedPackage activated) = 0;
    // Puts the previous version back in place of the new one (or removes the new one when there
    // was none) and reloads the catalog.
    [[nodiscard]] virtual Result<void, domain::DomainError> restore_previous(ActivatedPackage activated) = 0;
    // Deletes the staged folder; failures are ignored.
    virtual void discard(StagedPackage staged) = 0;
    [[nodiscard]] virtual Result<void, domain::DomainError> uninstall(const std::string& package_id) = 0;
};

}  // namespace quorvane::application
