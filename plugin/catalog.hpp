#pragma once

// The application's one list of the plugins it knows: the built-in folder (the resource
// folder's "plugins"), the installed folder and the Development Links. Bad plugin folders never
// fail anything; they become issues. Synchronous and safe to call from any thread: entries,
// links and link statuses each sit behind their own reader-writer lock, never two at once.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "application/ports/development_link_store.hpp"
#include "application/ports/plugin_catalog_port.hpp"
#include "kit/sync/poisoned.hpp"
#include "plugin/manifest.hpp"

namespace quorvane::plugin {

using application::CatalogEntry;
using application::CatalogIssue;
using application::DevelopmentLinkStatus;
using application::IssueCode;
using application::LinkRequest;
using application::LinkState;
using application::PluginOrigin;

// The only id the catalog reserves for the application's own actions and sources.
inline constexpr std::string_view reserved_plugin_id = "system";
inline constexpr std::uint32_t supported_api_version = 1;

// A larger "manifest.json" is left out with an issue, unread.
inline constexpr std::size_t manifest_size_limit = 1024 * 1024;

// A manifest read from one plugin folder of a root.
struct ScannedManifest {
    RawManifest manifest;
    std::string folder;
};

// One result of a root scan: a read manifest or the issue that keeps the folder out.
using ScanResult = std::variant<ScannedManifest, CatalogIssue>;

// The direct subfolders holding a regular "manifest.json", by folder name. A root that cannot be
// listed gives nothing; unreadable manifests are skipped.
[[nodiscard]] std::vector<ScanResult> scan_plugin_root(const std::filesystem::path& root);

// The issue or manifest for the text of one folder's "manifest.json"; a text over the size limit
// or an id that is not a plain name is an issue.
[[nodiscard]] ScanResult read_scanned_manifest(std::string_view text, std::string folder);

// A single plain path component: not empty, not "." or "..", no slash or backslash, no drive.
[[nodiscard]] bool is_valid_package_id(std::string_view id);

// The manifest of a Built Plugin Folder whose assets all lie inside it, or why not.
[[nodiscard]] Result<RawManifest, std::string> load_built_manifest(const std::filesystem::path& folder);

// What one refresh computes from the folders and the links; touches nothing on disk.
struct CatalogSnapshot {
    std::vector<CatalogEntry> entries;
    std::vector<CatalogIssue> issues;
    std::vector<DevelopmentLinkStatus> statuses;  // sorted by package id
};

struct CatalogFolders {
    std::filesystem::path built_in;
    std::filesystem::path installed;
    // Holds the mounts of the active links; the catalog deletes anything else in it.
    std::filesystem::path development;
};

[[nodiscard]] CatalogSnapshot refresh_catalog(const CatalogFolders& folders,
                                              const std::map<std::string, domain::DevelopmentLink>& links);

class PluginCatalog final : public application::PluginCatalogPort {
public:
    // Reads the stored links (skipping any whose package id is not a plain name), refreshes and
    // mounts. Never fails.
    PluginCatalog(CatalogFolders folders, std::shared_ptr<application::DevelopmentLinkStore> link_store);

    Result<std::vector<CatalogEntry>, domain::DomainError> list_entries() const override;
    Result<std::optional<CatalogEntry>, domain::DomainError> find_entry(
        std::string_view plugin_id) const override;
    bool declares_action(std::string_view plugin_id, std::string_view type) const override;
    bool declares_variable_source(std::string_view plugin_id, std::string_view key) const override;
    bool declares_query_source(std::string_view plugin_id, std::string_view key) const override;
    bool source_requires_item(std::string_view plugin_id, std::string_view key) const override;
    bool declares_options(std::string_view plugin_id, std::string_view options) const override;
    bool declares_event(std::string_view plugin_id, std::string_view type) const override;
    Result<std::vector<CatalogIssue>, domain::DomainError> issues() const override;
    std::vector<DevelopmentLinkStatus> development_links() const override;
    Result<DevelopmentLinkStatus, domain::DomainError> create_development_link(LinkRequest request) override;
    Result<DevelopmentLinkStatus, domain::DomainError> remove_development_link(
        std::string_view package_id) override;

    // Re-reads the folders and links and rebuilds the mounts; after a package change.
    void reload_catalog();

    [[nodiscard]] const std::filesystem::path& installed_folder() const { return folders_.installed; }
    [[nodiscard]] const std::filesystem::path& development_folder() const { return folders_.development; }

private:
    struct Listing {
        std::vector<CatalogEntry> entries;
        std::vector<CatalogIssue> issues;
    };
    using LinkMap = std::map<std::string, domain::DevelopmentLink>;

    [[nodiscard]] std::vector<CatalogEntry> entries_or_none() const;
    [[nodiscard]] std::vector<domain::DevelopmentLink> collect_links() const;
    void sync_development_link_mounts();

    CatalogFolders folders_;
    std::shared_ptr<application::DevelopmentLinkStore> link_store_;
    sync::SharedMutex<Listing> listing_;
    sync::SharedMutex<LinkMap> links_;
    sync::SharedMutex<std::vector<DevelopmentLinkStatus>> statuses_;
};

}  // namespace quorvane::plugin
