#pragma once

// Folders that only the user may enter.

#include <filesystem>
#include <system_error>

namespace quorvane {

// Creates the folder and every missing parent with mode 0700. Existing folders keep their mode.
// An existing folder counts only when it is a real directory: a file, or a symbolic link (even
// one to a directory, even a dangling one), fails with not_a_directory; so does a parent that is
// not a directory (parents may be reached through links).
[[nodiscard]] std::error_code create_private_directories(const std::filesystem::path& folder);

}  // namespace quorvane
