#pragma once

// The per-user application data folder and the resource folder, as the Linux platform layer
// defines them.

#include <filesystem>
#include <string>

#include "kit/result.hpp"

namespace quorvane::desktop {

struct Folders {
    std::filesystem::path application_data;  // $XDG_DATA_HOME/quorvane or ~/.local/share/quorvane
    std::filesystem::path resources;         // resources/ beside the executable
};

struct FolderEnvironment {
    std::string xdg_data_home;  // empty when unset
    std::string home;           // empty when unset
    std::filesystem::path executable;
};

// Reads XDG_DATA_HOME, HOME and /proc/self/exe.
[[nodiscard]] FolderEnvironment current_folder_environment();

// Resolves the folders; a relative XDG_DATA_HOME is ignored. Fails with a text when no per-user
// folder can be determined.
[[nodiscard]] Result<Folders, std::string> resolve_folders(const FolderEnvironment& environment);

// Creates the folder with its parents and makes it private (0700). An existing folder keeps its
// contents; only its mode is tightened.
[[nodiscard]] Result<void, std::string> create_private_folder(const std::filesystem::path& folder);

}  // namespace quorvane::desktop
