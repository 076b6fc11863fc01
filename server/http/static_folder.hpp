#pragma once

// Finding the file that a static-folder route serves. A request path is decoded once and split
// into segments; a segment that is empty, ".", "..", a dot-file, or holds NUL or "\" is refused.
// Only regular files inside the folder's canonical root are found (on the plugin route, inside
// the canonical root of the plugin's own folder or link), never a dot-file, never a plugin's
// "logs" folder. Whatever is refused is simply not found.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::server {

enum class FolderLayout {
    // The files lie anywhere below the folder.
    Plain,
    // The folder holds one folder (or link) per plugin; the first segment names it.
    PerPlugin,
};

// The segments of the path below a route's mount point ("" or "/..." with an optional query),
// or nothing when the path is refused. A bare or trailing "/" names a folder.
[[nodiscard]] std::optional<std::vector<std::string>> split_request_path(std::string_view path_below_mount);

// The canonical path of the file to send, or nothing when the folder does not hold it. A path
// naming a directory finds that directory's "index.html".
[[nodiscard]] std::optional<std::filesystem::path> find_static_file(const std::filesystem::path& folder,
                                                                    const std::vector<std::string>& segments,
                                                                    FolderLayout layout);

// Both steps at once.
[[nodiscard]] std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& folder,
                                                                       std::string_view path_below_mount,
                                                                       FolderLayout layout);

}  // namespace quorvane::server
