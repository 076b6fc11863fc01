/*
 * Maps a request path to a canonical file path in two stages. The text is first decoded and split
 * into segments, with suspicious ones refused. The segments are then joined to the canonical
 * folder, links are resolved, and the result is checked again, because a harmless-looking name can
 * link to somewhere else.
 */
#include "server/http/static_folder.hpp"

#include <system_error>
#include <utility>

#include "kit/request_path.hpp"

namespace quorvane::server {
namespace fs = std::filesystem;
namespace {

// The leading-dot test covers ".", ".." and dot-files at once. A '/' is not looked for here, so
// callers holding unsplit text must check for it themselves.
bool is_servable_segment(std::string_view segment) {
    if (segment.empty() || segment.front() == '.') return false;
    return segment.find('\0') == std::string_view::npos && segment.find('\\') == std::string_view::npos;
}

// The components of `path` below `base`; `path` must lie inside it.
std::vector<std::string> components_below(const fs::path& base, const fs::path& path) {
    std::vector<std::string> components;
    auto path_part = path.begin();
    // Steps over as many components as the base has: with base "/srv/files" that is three ("/",
    // "srv", "files"), so "/srv/files/a/b.txt" yields "a" and "b.txt".
    for (auto base_part = base.begin(); base_part != base.end(); ++base_part) ++path_part;
    for (; path_part != path.end(); ++path_part) components.push_back(path_part->string());
    return components;
}

// Canonicalising needs an existing path, so a missing file also comes back as nothing.
std::optional<fs::path> canonical_or_nothing(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    if (error) return std::nullopt;
    return result;
}

bool names_directory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool names_regular_file(const fs::path& path) {
    std::error_code error;
    // Does not follow links: the path is already canonical, so a link found here was put in place
    // afterwards and is refused.
    return fs::is_regular_file(fs::symlink_status(path, error)) && !error;
}

}  // namespace

std::optional<std::vector<std::string>> split_request_path(std::string_view path_below_mount) {
    const auto query = path_below_mount.find('?');
    if (query != std::string_view::npos) path_below_mount = path_below_mount.substr(0, query);
    if (path_below_mount.empty()) return std::vector<std::string>{};
    if (path_below_mount.front() != '/') return std::nullopt;
    path_below_mount.remove_prefix(1);

    // Decoding comes before splitting, so an encoded slash separates too: "/a%2Fb" gives "a" and
    // "b", and "/%2E%2E/x" is refused for its "..".
    auto decoded = percent_decode(path_below_mount);
    if (!decoded) return std::nullopt;
    std::string_view rest = *decoded;
    // A trailing slash names a folder; it is not an empty last segment.
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

    std::vector<std::string> segments;
    if (rest.empty()) return segments;
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (!is_servable_segment(segment)) return std::nullopt;
        segments.emplace_back(segment);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return segments;
}

std::optional<fs::path> find_static_file(const fs::path& folder, const std::vector<std::string>& segments,
                                         FolderLayout layout) {
    for (const auto& segment : segments) {
        // Repeated for callers that built the segments themselves. A segment starting with '/'
        // would be an absolute path, and appending it would replace the folder instead of
        // extending it.
        if (!is_servable_segment(segment) || segment.find('/') != std::string::npos) return std::nullopt;
    }
    const auto folder_root = canonical_or_nothing(folder);
    if (!folder_root || !names_directory(*folder_root)) return std::nullopt;

    fs::path base = *folder_root;
    auto first_below_base = segments.begin();
    if (layout == FolderLayout::PerPlugin) {
        if (segments.empty()) return std::nullopt;
        // The plugin's own folder, or the folder its link points to.
        const auto plugin_root = canonical_or_nothing(*folder_root / segments.front());
        if (!plugin_root || !names_directory(*plugin_root)) return std::nullopt;
        // The plugin's resolved folder becomes the boundary, since a linked plugin may lie wholly
        // outside the plugins folder.
        base = *plugin_root;
        ++first_below_base;
    }

    fs::path candidate = base;
    for (auto segment = first_below_base; segment != segments.end(); ++segment) candidate /= *segment;
    auto found = canonical_or_nothing(candidate);
    if (!found) return std::nullopt;
    if (names_directory(*found)) {
        // Resolved again, because index.html may itself be a link; the checks below then apply to
        // its target.
        found = canonical_or_nothing(*found / "index.html");
        if (!found) return std::nullopt;
    }
    // Links may point anywhere; what they lead to must still be inside, and servable.
    if (!lies_below(base, *found) || !names_regular_file(*found)) return std::nullopt;
    // Only the part below the base is tested, so a dot-folder above it does no harm.
    const auto below = components_below(base, *found);
    for (const auto& component : below) {
        if (!is_servable_segment(component)) return std::nullopt;
    }
    // Tested on the resolved path, so a link with another name that leads into "logs" is refused
    // as well.
    if (layout == FolderLayout::PerPlugin && !below.empty() && below.front() == "logs") return std::nullopt;
    return found;
}

std::optional<fs::path> resolve_static_path(const fs::path& folder, std::string_view path_below_mount,
                                            FolderLayout layout) {
    const auto segments = split_request_path(path_below_mount);
    if (!segments) return std::nullopt;
    return find_static_file(folder, *segments, layout);
}

}  // namespace quorvane::server
