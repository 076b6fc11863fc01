#pragma once

// What the marketplace tab shows of the registry: one view per registry package with its
// compatibility and install state, and one update record per installed package with its yanked
// state. Builders are pure and never fail; JSON members are written in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "application/ports/plugin_catalog_port.hpp"
#include "application/ports/registry_client.hpp"

namespace quorvane::plugin {

// The one plugin API version this application runs.
inline constexpr std::uint32_t supported_plugin_api_version = 1;

// Tagged by "kind": "compatible", "requiresNewerQuorvane" (with minAppVersion) or
// "unsupportedApiVersion" (with apiVersion).
struct Compatibility {
    enum class Kind : std::uint8_t { Compatible, RequiresNewerQuorvane, UnsupportedApiVersion };
    Kind kind = Kind::Compatible;
    std::string min_app_version;     // set for RequiresNewerQuorvane
    std::uint32_t api_version = 0;   // set for UnsupportedApiVersion

    friend bool operator==(const Compatibility&, const Compatibility&) = default;
};

// Tagged by "kind": "notInstalled", "upToDate" or "updateAvailable" (both with installedVersion).
struct InstallState {
    enum class Kind : std::uint8_t { NotInstalled, UpToDate, UpdateAvailable };
    Kind kind = Kind::NotInstalled;
    std::string installed_version;  // empty for NotInstalled

    friend bool operator==(const InstallState&, const InstallState&) = default;
};

struct PackageView {
    std::string name;
    std::string title;
    std::string description;
    std::optional<std::string> author;
    std::optional<std::string> license;
    std::optional<std::string> homepage;
    std::optional<std::string> repository;
    std::optional<std::string> recommended_version;
    // The registry's count, saturated to 2147483647 outside the 32-bit range.
    std::int32_t download_count = 0;
    Compatibility compatibility;
    InstallState install;
    // True when a working Development Link of the same id is mounted over the package.
    bool development_link_overlay = false;

    friend bool operator==(const PackageView&, const PackageView&) = default;
};

struct YankedInfo {
    std::optional<std::string> reason;
    std::optional<std::string> recommended_version;

    friend bool operator==(const YankedInfo&, const YankedInfo&) = default;
};

struct PackageUpdate {
    std::string package_id;
    std::string installed_version;
    std::optional<std::string> recommended_version;
    bool update_available = false;
    Compatibility compatibility;
    std::optional<YankedInfo> yanked;

    friend bool operator==(const PackageUpdate&, const PackageUpdate&) = default;
};

// The first match of: an apiVersion other than the supported one, an application version below a
// valid minAppVersion; otherwise compatible. Versions that do not parse never exclude a package.
[[nodiscard]] Compatibility assess_compatibility(std::optional<std::uint32_t> api_version,
                                                 const std::optional<std::string>& min_app_version,
                                                 std::string_view application_version);

[[nodiscard]] PackageView build_package_view(const application::RegistryPackage& package,
                                             const std::optional<std::string>& installed_version,
                                             bool development_link_overlay, std::string_view application_version);

[[nodiscard]] PackageUpdate build_package_update(const application::RegistryPackage& package,
                                                 std::string_view installed_version,
                                                 std::string_view application_version);

// One view per registry package in registry order: the installed version is that of the first
// catalog entry (any origin) of the same name; the overlay needs an active Development Link.
[[nodiscard]] std::vector<PackageView> build_package_views(const application::RegistryCatalogue& catalogue,
                                                           const std::vector<application::CatalogEntry>& entries,
                                                           const std::vector<application::DevelopmentLinkStatus>& links,
                                                           std::string_view application_version);

// One update per installed-origin entry in catalog order that the registry lists (its first
// package of that name); built-in and linked plugins are never compared.
[[nodiscard]] std::vector<PackageUpdate> build_package_updates(const application::RegistryCatalogue& catalogue,
                                                               const std::vector<application::CatalogEntry>& entries,
                                                               std::string_view application_version);

void append_json(std::string& out, const Compatibility& compatibility);
void append_json(std::string& out, const InstallState& install);
void append_json(std::string& out, const PackageView& view);
void append_json(std::string& out, const YankedInfo& yanked);
void append_json(std::string& out, const PackageUpdate& update);
[[nodiscard]] std::string to_json(const PackageView& view);
[[nodiscard]] std::string to_json(const PackageUpdate& update);
// JSON arrays of the views.
[[nodiscard]] std::string to_json(const std::vector<PackageView>& views);
[[nodiscard]] std::string to_json(const std::vector<PackageUpdate>& updates);

}  // namespace quorvane::plugin
