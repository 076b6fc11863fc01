/*
 * Builds the plugin catalog from built-in folders, installed folders and development links, and
 * keeps it for lookups. reload_catalog copies the links, lets refresh_catalog scan the disk into a
 * snapshot, swaps that into the guarded lists and then brings the mounts on disk in line with the
 * link statuses. A changed link goes into the link map, then into the store, and leads to a reload
 * only when the store accepted it; otherwise the map is put back. Links, listing and statuses have
 * separate locks, and none is held during the disk work.
 */
#include "plugin/catalog.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "kit/json/reader.hpp"
#include "kit/log/log.hpp"
#include "kit/utf8.hpp"

namespace quorvane::plugin {
namespace fs = std::filesystem;
using domain::DomainError;

namespace {

constexpr std::string_view log_target = "plugin::catalog";

// A failed holder of a catalog lock may have left its data half-changed: that is a bug, not input.
template <typename Guard>
Guard must_lock(Result<Guard, sync::Poisoned> guard) {
    if (!guard) throw std::logic_error(std::string("plugin catalog: ") + std::string(sync::poisoned_text));
    return std::move(*guard);
}

std::string path_text(const fs::path& path) {
    return utf8::to_valid(path.string());
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream text;
    text << stream.rdbuf();
    // An empty file comes back as an empty string, not as nothing: inserting no characters marks
    // the output stream as failed, while only the input is checked here.
    if (stream.bad()) return std::nullopt;
    return std::move(text).str();
}

bool is_file_at(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool is_folder_at(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// A path the manifest names stays inside its plugin folder: relative, without "..".
bool stays_inside(const fs::path& path) {
    // On Windows "C:x" and "\x" are not absolute but still lead out of the folder, hence the two
    // extra root tests.
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
    // The parts are judged as written: "a/../b" is refused although it would end inside, while
    // "a..b" is one ordinary part and passes.
    return std::none_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Relative to the server's plugin route: "folder/path" when the file is there.
std::optional<std::string> asset_address(const fs::path& plugin_folder, const std::string& folder,
                                         const std::optional<std::string>& path) {
    // A path that is absent, leads out or names no file gives no address, and a scanned plugin is
    // still listed without that asset. Folder "clock" and path "ui/icon.svg" give
    // "clock/ui/icon.svg".
    if (!path || !stays_inside(fs::path(*path))) return std::nullopt;
    if (!is_file_at(plugin_folder / *path)) return std::nullopt;
    return folder + "/" + *path;
}

// `plugin_folder` is where assets are looked for, `folder` is the name they are addressed by. For
// a link these differ: the files lie in the built folder, but the address uses the package id,
// which is also the name of its mount.
CatalogEntry build_catalog_entry(const fs::path& plugin_folder, const std::string& folder,
                                 const RawManifest& manifest, PluginOrigin origin, const fs::path& root) {
    CatalogEntry entry;
    entry.name = manifest.name;
    entry.title = manifest.title;
    entry.version = manifest.version;
    entry.description = manifest.description;
    for (const auto& action : manifest.actions) {
        entry.actions.push_back({.name = action.name,
                                 .type = action.type,
                                 .produces = action.produces,
                                 .editor = asset_address(plugin_folder, folder, action.editor),
                                 .icon = asset_address(plugin_folder, folder, action.icon),
                                 .standalone = !is_item_context(action.context)});
    }
    for (const auto& source : manifest.sources) {
        entry.sources.push_back({.key = source.key,
                                 .name = source.name,
                                 .type = source.type,
                                 .params = source.params,
                                 .operand = source.operand,
                                 .standalone = !is_item_context(source.context),
                                 .query = is_query_source(source)});
    }
    for (const auto& event : manifest.events) {
        entry.events.push_back({.type = event.type, .name = event.name, .fields = event.fields});
    }
    entry.folder = folder;
    entry.main = manifest.main;
    entry.icon = asset_address(plugin_folder, folder, manifest.icon);
    entry.editor = asset_address(plugin_folder, folder, manifest.editor);
    // Both callers admit only supported_api_version, so the fallback of 0 does not reach an entry.
    entry.api_version = manifest.api_version.value_or(0);
    entry.navigation = is_navigation_placement(manifest.editor_placement);
    entry.origin = origin;
    entry.root = path_text(root);
    return entry;
}

std::string optional_number_text(const std::optional<std::uint32_t>& value) {
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

DomainError invalid_link(std::string reason) {
    return DomainError::InvalidDevelopmentLink{std::move(reason)};
}

// canonical needs an existing path and resolves links and "..", so the result does not depend on
// the working directory. An empty path is reported as not found without asking the file system.
// `label` opens the message, as in "source package path is not accessible".
Result<fs::path, DomainError> resolve_link_path(const std::string& path, std::string_view label) {
    std::error_code error;
    fs::path canonical = path.empty() ? fs::path() : fs::canonical(fs::path(path), error);
    if (path.empty()) error = std::make_error_code(std::errc::no_such_file_or_directory);
    if (error) {
        return fail(
            invalid_link(std::string(label) + " path is not accessible: " + path + ": " + error.message()));
    }
    return canonical;
}

// Clears one name in the development folder: a real folder goes with its content, anything else as
// a single entry. A failure is logged and not returned, so callers carry on with the next mount.
void remove_mount(const fs::path& path) {
    std::error_code error;
    // symlink_status looks at the link itself. With status, a link whose target is gone would read
    // as not found and stay in the way of a new mount.
    const auto status = fs::symlink_status(path, error);
    if (error || status.type() == fs::file_type::not_found) return;
    if (status.type() != fs::file_type::directory) {
        // A link is removed as itself, never its target.
        fs::remove(path, error);
    } else {
        fs::remove_all(path, error);
    }
    if (error) {
        log::warn(log_target, "Failed to remove stale Development Link mount",
                  {{"path", path_text(path)}, {"error", error.message()}});
    }
}

}  // namespace

// Judges one manifest text by size, then by parsing, then by its id; the first test that fails
// decides the issue. `folder` is moved away only on success, as the issue paths still need it.
ScanResult read_scanned_manifest(std::string_view text, std::string folder) {
    // scan_plugin_root tests the size before reading; this also covers a failed size query and a
    // file that grew in between.
    if (text.size() > manifest_size_limit) {
        return CatalogIssue{
            .plugin_id = folder,
            .message = "manifest.json is larger than " + std::to_string(manifest_size_limit) + " bytes",
            .code = IssueCode::InvalidJson};
    }
    auto manifest = parse_manifest(text);
    if (manifest && !is_valid_package_id(manifest->name)) {
        // The id names folders and files (logs, mounts): it must be one plain name.
        return CatalogIssue{
            .plugin_id = folder,
            .message = "Plugin in folder '" + folder + "' declares an id that is not a plain name",
            .code = IssueCode::MissingField};
    }
    if (manifest) return ScannedManifest{std::move(*manifest), std::move(folder)};
    std::string plugin_id = folder;
    json::ReadOptions options;
    options.duplicate_keys = json::DuplicateKeys::Keep;
    // The manifest was rejected, so the text is parsed again as plain JSON just to find a better
    // name for the issue: a rejected {"name": "clock"} is reported as "clock", broken JSON under
    // its folder name.
    if (const auto value = json::parse(text, options); value && value->if_object() != nullptr) {
        if (const auto* name = value->if_object()->find("name");
            name != nullptr && name->if_string() != nullptr) {
            plugin_id = *name->if_string();
        }
    }
    const IssueCode code =
        manifest.error().kind == ManifestErrorKind::Data ? IssueCode::MissingField : IssueCode::InvalidJson;
    return CatalogIssue{
        .plugin_id = std::move(plugin_id), .message = manifest.error().issue_text(), .code = code};
}

// Lists and sorts the direct subfolders that hold a manifest.json, then reads them. A root that
// cannot be listed gives an empty result, so an absent folder is not an error.
std::vector<ScanResult> scan_plugin_root(const fs::path& root) {
    std::vector<fs::path> folders;
    std::error_code error;
    fs::directory_iterator listing(root, error);
    if (error) return {};
    for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(error)) {
        if (error) break;
        if (is_folder_at(it->path()) && is_file_at(it->path() / "manifest.json"))
            folders.push_back(it->path());
    }
    // The listing order of the file system is arbitrary; sorting makes the first of two
    // duplicates the same on every start.
    std::sort(folders.begin(), folders.end());
    std::vector<ScanResult> results;
    for (const auto& folder : folders) {
        // A huge manifest is not read at all: its size alone keeps it out.
        std::error_code size_error;
        const auto size = fs::file_size(folder / "manifest.json", size_error);
        if (!size_error && size > manifest_size_limit) {
            results.push_back(CatalogIssue{
                .plugin_id = path_text(folder.filename()),
                .message = "manifest.json is larger than " + std::to_string(manifest_size_limit) + " bytes",
                .code = IssueCode::InvalidJson});
            continue;
        }
        const auto text = read_file(folder / "manifest.json");
        // A manifest that cannot be read leaves neither an entry nor an issue.
        if (!text) continue;
        results.push_back(read_scanned_manifest(*text, path_text(folder.filename())));
    }
    return results;
}

// Accepts one path component, whatever the platform's own separator. The id is appended to the
// development folder and remove_mount deletes what it finds there, so a name that leads elsewhere
// must not get through. "C:tool" is refused for its drive prefix, "tool:x" passes.
bool is_valid_package_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos) return false;
    // A drive name ("C:") is not a plain name either.
    if (id.size() >= 2 && id[1] == ':' && ((id[0] >= 'A' && id[0] <= 'Z') || (id[0] >= 'a' && id[0] <= 'z')))
        return false;
    // File system calls end a path at a NUL, so the rest of such a name would be lost.
    return id.find('\0') == std::string_view::npos;
}

// Stricter than the scan: the version must match and each collected asset must exist, where a
// scanned plugin with a lost icon is still listed. The first failure is returned as text, to which
// callers add their context. Comparing the manifest's name with the package id is also left to
// them.
Result<RawManifest, std::string> load_built_manifest(const fs::path& folder) {
    if (!is_folder_at(folder)) return fail("Built Plugin Folder does not exist: " + path_text(folder));
    const fs::path manifest_path = folder / "manifest.json";
    // On failure file_size returns its largest value, which exceeds the limit too; the error test
    // leaves an absent file to the read message below.
    if (std::error_code size_error;
        fs::file_size(manifest_path, size_error) > manifest_size_limit && !size_error) {
        return fail("manifest.json is larger than " + std::to_string(manifest_size_limit) + " bytes");
    }
    std::ifstream stream(manifest_path, std::ios::binary);
    std::ostringstream text;
    if (stream) text << stream.rdbuf();
    if (!stream || stream.bad()) {
        const std::error_code error(errno != 0 ? errno : EIO, std::generic_category());
        return fail("cannot read " + path_text(manifest_path) + ": " + error.message());
    }
    auto manifest = parse_manifest(text.str());
    if (!manifest) return fail("invalid manifest.json: " + manifest.error().text());
    // An absent version is unequal too and shows as "None" in the message.
    if (manifest->api_version != supported_api_version) {
        return fail("manifest apiVersion must be " + std::to_string(supported_api_version) + ", got " +
                    optional_number_text(manifest->api_version));
    }
    std::vector<std::string> assets;
    const auto collect = [&](const std::optional<std::string>& path) {
        if (path) assets.push_back(*path);
    };
    collect(manifest->main);
    collect(manifest->icon);
    collect(manifest->editor);
    for (const auto& action : manifest->actions) {
        collect(action.icon);
        collect(action.editor);
    }
    for (const auto& asset : assets) {
        if (!stays_inside(fs::path(asset)))
            return fail("manifest asset path escapes the Built Plugin Folder: " + asset);
        if (!is_file_at(folder / asset)) return fail("manifest asset does not exist: " + asset);
    }
    return std::move(*manifest);
}

// Works from the disk and the given links and touches no catalog state. Built-in plugins are
// admitted first, so they win an id over installed ones; links are judged last. Each link gets a
// status, broken or not, while a plugin that is turned down leaves an issue.
CatalogSnapshot refresh_catalog(const CatalogFolders& folders,
                                const std::map<std::string, domain::DevelopmentLink>& links) {
    const auto built_in = scan_plugin_root(folders.built_in);
    const auto installed = scan_plugin_root(folders.installed);

    // Taken from the installed manifests before one is skipped for its link, so a link's status
    // can tell that an installed copy exists.
    std::set<std::string> installed_ids;
    for (const auto& result : installed) {
        if (const auto* scanned = std::get_if<ScannedManifest>(&result))
            installed_ids.insert(scanned->manifest.name);
    }
    std::map<std::string, std::string> claimed;
    CatalogSnapshot snapshot;

    const auto admit = [&](const std::vector<ScanResult>& results, PluginOrigin origin,
                           const fs::path& root) {
        for (const auto& result : results) {
            if (const auto* issue = std::get_if<CatalogIssue>(&result)) {
                snapshot.issues.push_back(*issue);
                continue;
            }
            const auto& [manifest, folder] = std::get<ScannedManifest>(result);
            const std::string& id = manifest.name;
            if (origin == PluginOrigin::Installed) {
                // The Development Link takes its place.
                if (links.contains(id)) continue;
                if (id == reserved_plugin_id) {
                    snapshot.issues.push_back({id, "User plugin '" + id + "' shadows a built-in plugin id",
                                               IssueCode::BuiltinIdShadowed});
                    continue;
                }
            }
            if (const auto claim = claimed.find(id); claim != claimed.end()) {
                snapshot.issues.push_back(
                    {folder, "Duplicate plugin id '" + id + "': conflicts with '" + claim->second + "'",
                     IssueCode::DuplicateId});
                continue;
            }
            // The id is claimed before the version is judged: a first plugin with an unsupported
            // version still makes a second one with the same id a duplicate.
            claimed.emplace(id, folder);
            if (manifest.api_version == supported_api_version) {
                snapshot.entries.push_back(
                    build_catalog_entry(root / folder, folder, manifest, origin, root));
            } else if (manifest.api_version) {
                snapshot.issues.push_back({id,
                                           "Plugin '" + id + "' declares unsupported apiVersion " +
                                               std::to_string(*manifest.api_version) + "; only version " +
                                               std::to_string(supported_api_version) + " is supported",
                                           IssueCode::UnsupportedApiVersion});
            } else {
                snapshot.issues.push_back({id, "Plugin '" + id + "' is missing required field 'apiVersion'",
                                           IssueCode::MissingField});
            }
        }
    };
    admit(built_in, PluginOrigin::BuiltIn, folders.built_in);
    admit(installed, PluginOrigin::Installed, folders.installed);

    // The map is ordered by package id, byte by byte, so the statuses come out sorted.
    for (const auto& [package_id, link] : links) {
        DevelopmentLinkStatus status{.link = link,
                                     .error = std::nullopt,
                                     .shadowing = false,
                                     .installed = installed_ids.contains(package_id),
                                     .state = LinkState::Broken};
        std::optional<std::string> reason;
        // The built folder is read again at each refresh, so a link breaks or recovers with what
        // is on disk.
        auto manifest = load_built_manifest(fs::path(link.built_path));
        if (!manifest) {
            reason = manifest.error();
        } else if (manifest->name != package_id) {
            reason = "built manifest name '" + manifest->name + "' does not match linked package id '" +
                     package_id + "'";
        } else if (package_id == reserved_plugin_id) {
            reason = "Development Link '" + package_id + "' cannot shadow a built-in Plugin";
        } else {
            snapshot.entries.push_back(build_catalog_entry(fs::path(link.built_path), package_id, *manifest,
                                                           PluginOrigin::Linked, folders.development));
            status.state = LinkState::Active;
            status.shadowing = status.installed;
        }
        if (reason) {
            // The issue puts a prefix before the reason; the status keeps the bare text, which is
            // moved only after this use.
            snapshot.issues.push_back(
                {package_id, "Development Link is broken: " + *reason, IssueCode::DevelopmentLinkBroken});
            status.error = std::move(reason);
        }
        snapshot.statuses.push_back(std::move(status));
    }
    return snapshot;
}

PluginCatalog::PluginCatalog(CatalogFolders folders,
                             std::shared_ptr<application::DevelopmentLinkStore> link_store)
    : folders_(std::move(folders)), link_store_(std::move(link_store)) {
    LinkMap links;
    for (auto& link : link_store_->get()) {
        // The stored list is outside input too: a package id that is not a plain name would
        // point the mount outside the development folder.
        if (!is_valid_package_id(link.package_id)) {
            log::warn(log_target, "Skipping a stored Development Link with an invalid package id",
                      {{"plugin", utf8::to_valid(link.package_id)}});
            continue;
        }
        // The key is copied first because the link is moved in the same call. When an id is stored
        // twice, the later link wins.
        std::string key = link.package_id;
        links.insert_or_assign(std::move(key), std::move(link));
    }
    *must_lock(links_.write()) = std::move(links);
    // Reads links_, so the map has to be filled first.
    reload_catalog();
}

void PluginCatalog::reload_catalog() {
    // A copy, so the scan below runs without the lock and a slow disk holds up no one who needs
    // the links.
    const LinkMap links = *must_lock(links_.read());
    auto snapshot = refresh_catalog(folders_, links);
    {
        // Entries and issues change under one lock, so a reader holding it sees both from the same
        // refresh.
        auto listing = must_lock(listing_.write());
        listing->entries = std::move(snapshot.entries);
        listing->issues = std::move(snapshot.issues);
    }
    *must_lock(statuses_.write()) = std::move(snapshot.statuses);
    // Works from statuses_, so it has to come after the swap.
    sync_development_link_mounts();
}

std::vector<CatalogEntry> PluginCatalog::entries_or_none() const {
    // Copied while the guard lives, so a later reload does not change the caller's list.
    return must_lock(listing_.read())->entries;
}

Result<std::vector<CatalogEntry>, DomainError> PluginCatalog::list_entries() const {
    return entries_or_none();
}

Result<std::optional<CatalogEntry>, DomainError> PluginCatalog::find_entry(std::string_view plugin_id) const {
    const auto listing = must_lock(listing_.read());
    const auto found = std::find_if(listing->entries.begin(), listing->entries.end(),
                                    [&](const CatalogEntry& entry) { return entry.name == plugin_id; });
    // An unknown id is a success with nothing in it, not a DomainError.
    if (found == listing->entries.end()) return std::optional<CatalogEntry>();
    return std::optional<CatalogEntry>(*found);
}

// The lookups read the entries under the read lock instead of copying them.
bool PluginCatalog::declares_action(std::string_view plugin_id, std::string_view type) const {
    // The temporary guard lives to the end of the full expression, so the lock is held for the
    // whole call. The lookups below rely on the same.
    return application::catalog_lookup::declares_action(must_lock(listing_.read())->entries, plugin_id, type);
}
bool PluginCatalog::declares_variable_source(std::string_view plugin_id, std::string_view key) const {
    return application::catalog_lookup::declares_variable_source(must_lock(listing_.read())->entries,
                                                                 plugin_id, key);
}
bool PluginCatalog::declares_query_source(std::string_view plugin_id, std::string_view key) const {
    return application::catalog_lookup::declares_query_source(must_lock(listing_.read())->entries, plugin_id,
                                                              key);
}
bool PluginCatalog::source_requires_item(std::string_view plugin_id, std::string_view key) const {
    return application::catalog_lookup::source_requires_item(must_lock(listing_.read())->entries, plugin_id,
                                                             key);
}
bool PluginCatalog::declares_options(std::string_view plugin_id, std::string_view options) const {
    return application::catalog_lookup::declares_options(must_lock(listing_.read())->entries, plugin_id,
                                                         options);
}
bool PluginCatalog::declares_event(std::string_view plugin_id, std::string_view type) const {
    return application::catalog_lookup::declares_event(must_lock(listing_.read())->entries, plugin_id, type);
}

Result<std::vector<CatalogIssue>, DomainError> PluginCatalog::issues() const {
    return must_lock(listing_.read())->issues;
}

std::vector<DevelopmentLinkStatus> PluginCatalog::development_links() const {
    return *must_lock(statuses_.read());
}

// Gives the links in package id order for the store. It takes the read lock itself, so a caller
// must not hold the write lock of links_.
std::vector<domain::DevelopmentLink> PluginCatalog::collect_links() const {
    std::vector<domain::DevelopmentLink> links;
    for (const auto& [id, link] : *must_lock(links_.read())) links.push_back(link);
    return links;
}

// Checks the id, both paths, the source folder and the built manifest before it changes anything.
// The link then goes to the map, the store and the catalog, in that order. An existing link with
// the same id is replaced.
Result<DevelopmentLinkStatus, DomainError> PluginCatalog::create_development_link(LinkRequest request) {
    const std::string package_id(utf8::trim_white_space(request.package_id));
    if (!is_valid_package_id(package_id))
        return fail(invalid_link("package id must be a single non-empty path component"));
    auto source = resolve_link_path(request.source_path, "source package");
    if (!source) return fail(source.error());
    auto built = resolve_link_path(request.built_path, "Built Plugin Folder");
    if (!built) return fail(built.error());
    if (!is_folder_at(*source))
        return fail(invalid_link("source package is not a directory: " + path_text(*source)));
    auto manifest = load_built_manifest(*built);
    if (!manifest) return fail(invalid_link(manifest.error()));
    if (manifest->name != package_id) {
        return fail(invalid_link("built manifest name '" + manifest->name + "' does not match package id '" +
                                 package_id + "'"));
    }

    domain::DevelopmentLink link{package_id, path_text(*source), path_text(*built)};
    // Kept so that a failed store can be undone; empty means the id was new.
    std::optional<domain::DevelopmentLink> replaced;
    {
        auto links = must_lock(links_.write());
        if (const auto found = links->find(package_id); found != links->end()) replaced = found->second;
        links->insert_or_assign(package_id, link);
    }
    // collect_links locks links_ again, so the block above has to end first. If the store fails,
    // the map gets its earlier link back, or none, and this call does not reload the catalog.
    if (auto stored = link_store_->set(collect_links()); !stored) {
        auto links = must_lock(links_.write());
        if (replaced) {
            links->insert_or_assign(package_id, *replaced);
        } else {
            links->erase(package_id);
        }
        return fail(stored.error());
    }
    reload_catalog();
    for (const auto& status : *must_lock(statuses_.read())) {
        // The status can be Broken and is still returned as a success: a link for
        // reserved_plugin_id passes the checks above and is turned down by refresh_catalog.
        if (status.link.package_id == package_id) return status;
    }
    return fail(invalid_link("link disappeared during catalog refresh"));
}

Result<DevelopmentLinkStatus, DomainError> PluginCatalog::remove_development_link(
    std::string_view package_id) {
    domain::DevelopmentLink removed;
    {
        auto links = must_lock(links_.write());
        const auto found = links->find(std::string(package_id));
        if (found == links->end())
            return fail(DomainError(DomainError::DevelopmentLinkNotFound{std::string(package_id)}));
        // Kept for the rollback and for the returned status, since the reload drops the link from
        // statuses_.
        removed = found->second;
        links->erase(found);
    }
    if (auto stored = link_store_->set(collect_links()); !stored) {
        must_lock(links_.write())->insert_or_assign(removed.package_id, removed);
        return fail(stored.error());
    }
    reload_catalog();
    bool installed = false;
    {
        const auto listing = must_lock(listing_.read());
        // Looked up after the reload, when an installed plugin that the link had hidden is listed
        // again. Only entries count, so one with an unsupported version gives false.
        installed = std::any_of(listing->entries.begin(), listing->entries.end(),
                                [&](const CatalogEntry& entry) { return entry.name == package_id; });
    }
    return DevelopmentLinkStatus{.link = removed,
                                 .error = std::nullopt,
                                 .shadowing = false,
                                 .installed = installed,
                                 .state = LinkState::Inactive};
}

// Brings the development folder to one directory link for each active Development Link. Failures
// are only logged: lookups go on working, and a status stays Active even if its mount could not be
// made.
void PluginCatalog::sync_development_link_mounts() {
    std::error_code error;
    fs::create_directories(folders_.development, error);
    if (error) {
        log::warn(log_target, "Failed to create Development Link mount directory",
                  {{"error", error.message()}});
        return;
    }
    const auto statuses = *must_lock(statuses_.read());
    std::set<std::string> active;
    for (const auto& status : statuses) {
        if (status.state == LinkState::Active) active.insert(status.link.package_id);
    }
    // Gathered first and removed afterwards, so the folder does not change while it is being
    // listed. Mounts of broken links are among them.
    std::vector<fs::path> stale;
    fs::directory_iterator listing(folders_.development, error);
    if (!error) {
        for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(error)) {
            if (error) break;
            if (!active.contains(path_text(it->path().filename()))) stale.push_back(it->path());
        }
    }
    for (const auto& path : stale) remove_mount(path);
    for (const auto& status : statuses) {
        const fs::path mount = folders_.development / status.link.package_id;
        // Creating a link fails when the name is taken, so the old mount goes even for an active
        // link; the new one then follows a changed built folder.
        remove_mount(mount);
        if (status.state != LinkState::Active) continue;
        fs::create_directory_symlink(fs::path(status.link.built_path), mount, error);
        if (error) {
            log::warn(log_target, "Failed to mount Development Link",
                      {{"plugin", status.link.package_id}, {"error", error.message()}});
        }
    }
}

}  // namespace quorvane::plugin
