#pragma once

// The pieces of a package installation that need no task: the choice of the release to install
// from the registry's catalogue, and the failure an archive error is reported as. The task itself
// is PluginService::run_installation (package_installation.cpp).

#include <optional>
#include <string_view>

#include "application/ports/package_installer.hpp"
#include "application/ports/registry_client.hpp"
#include "domain/error.hpp"
#include "domain/views_installation.hpp"

namespace quorvane::application {

// The first package named `package_id`, its recommended version, and the first version entry of
// that text, which must carry an artifact; nothing when any of these is missing. Later packages
// or versions of the same name are never considered.
[[nodiscard]] std::optional<InstallRequest> select_install_target(const RegistryCatalogue& catalogue,
                                                                  std::string_view package_id);

// checksumMismatch or rejectedArchive, with the error's text.
[[nodiscard]] domain::InstallationFailure archive_failure(const domain::ArchiveError& error);

}  // namespace quorvane::application
