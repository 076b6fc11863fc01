#include "kit/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// The folder itself must be a real directory, never a symbolic link to one: a link could lead the
// private files anywhere. Its parents may be reached through links (a linked home folder).
fs::file_status status_of(const fs::path& path, bool is_folder, std::error_code& error) {
    return is_folder ? fs::symlink_status(path, error) : fs::status(path, error);
}

std::error_code check_directory(const fs::path& path, bool is_folder) {
    std::error_code error;
    const fs::file_status status = status_of(path, is_folder, error);
    if (error) return error;
    if (status.type() != fs::file_type::directory) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

}  // namespace

std::error_code create_private_directories(const fs::path& folder) {
    // "a/b/" names "a/b"; with the separator kept, a link named b would be followed.
    fs::path target = folder;
    while (!target.has_filename() && target.has_relative_path()) target = target.parent_path();

    std::vector<fs::path> missing;
    for (fs::path current = target; !current.empty(); current = current.parent_path()) {
        std::error_code error;
        const fs::file_status status = status_of(current, current == target, error);
        if (status.type() == fs::file_type::not_found) {
            missing.push_back(current);
            if (current == current.parent_path()) break;
            continue;
        }
        if (error) return error;
        if (status.type() != fs::file_type::directory) return std::make_error_code(std::errc::not_a_directory);
        break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return {errno, std::generic_category()};
        // Made by someone else meanwhile (or a dangling link): it must be what was asked for.
        if (const std::error_code error = check_directory(*it, *it == target)) return error;
    }
    return {};
}

}  // namespace quorvane
