#pragma once

// Folders that only the user may enter.

#include <filesystem>
#include <system_error>

namespace quorvane {

// Creates the folder and every missing parent with mode 0700. Existing folders keep their mode;
// a path through something that is not a folder fails with not_a_directory.
[[nodiscard]] std::error_code create_private_directories(const std::filesystem::path& folder);

}  // namespace quorvane
