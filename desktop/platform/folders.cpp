/*
 * Finds the per-user data folder and the resource folder, and creates private folders.
 * current_folder_environment collects the raw values; resolve_folders decides from those alone,
 * without reading the environment or the disk. Failures come back as text.
 */
#include "desktop/platform/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "kit/private_folder.hpp"

namespace quorvane::desktop {

namespace fs = std::filesystem;

namespace {
constexpr const char* application_folder_name = "quorvane";

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}
}  // namespace

FolderEnvironment current_folder_environment() {
    FolderEnvironment environment;
    environment.xdg_data_home = environment_value("XDG_DATA_HOME");
    environment.home = environment_value("HOME");
    std::error_code error;
    // A failed read gives an empty path, which resolve_folders reports as an error.
    environment.executable = fs::read_symlink("/proc/self/exe", error);
    return environment;
}

Result<Folders, std::string> resolve_folders(const FolderEnvironment& environment) {
    Folders folders;
    const fs::path xdg(environment.xdg_data_home);
    // With XDG_DATA_HOME "data" and HOME "/home/u", the relative value is passed over and the
    // result is /home/u/.local/share/quorvane.
    if (!environment.xdg_data_home.empty() && xdg.is_absolute()) {
        folders.application_data = xdg / application_folder_name;
    } else if (!environment.home.empty() && fs::path(environment.home).is_absolute()) {
        folders.application_data = fs::path(environment.home) / ".local" / "share" / application_folder_name;
    } else {
        return fail(std::string("cannot determine the application data folder: neither XDG_DATA_HOME nor HOME is an absolute path"));
    }
    if (environment.executable.empty()) {
        return fail(std::string("cannot determine the resource folder: the executable's path is unknown"));
    }
    // An executable at /opt/q/app gives /opt/q/resources.
    folders.resources = environment.executable.parent_path() / "resources";
    return folders;
}

Result<void, std::string> create_private_folder(const fs::path& folder) {
    if (const std::error_code error = create_private_directories(folder)) {
        return fail("cannot create folder " + folder.string() + ": " + error.message());
    }
    // Creation alone does not tighten a folder that already existed, so the mode is set in either
    // case.
    if (::chmod(folder.c_str(), S_IRWXU) != 0) {
        return fail("cannot make folder private " + folder.string() + ": " + std::strerror(errno));
    }
    return {};
}

}  // namespace quorvane::desktop
