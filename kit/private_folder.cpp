#include "kit/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace quorvane {

std::error_code create_private_directories(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (std::filesystem::path current = folder; !current.empty(); current = current.parent_path()) {
        const auto status = std::filesystem::status(current, error);
        if (status.type() == std::filesystem::file_type::not_found) {
            missing.push_back(current);
            if (current == current.parent_path()) break;
            continue;
        }
        if (error) return error;
        if (!std::filesystem::is_directory(status)) return std::make_error_code(std::errc::not_a_directory);
        break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    }
    return {};
}

}  // namespace quorvane
