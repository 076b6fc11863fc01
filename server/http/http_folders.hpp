#pragma once

// The folders the HTTP router serves, as the start-up finds them.

#include <filesystem>

namespace quorvane::server {

struct HttpFolders {
    // The "client" folder under the resource folder.
    std::filesystem::path client;
    // The application data folder; "plugins", "files" and "icons" are taken under it.
    std::filesystem::path app_data;
    // The "plugins" folder under the resource folder.
    std::filesystem::path builtin_plugins;
    // The "development-plugins" folder under the application data folder.
    std::filesystem::path development_plugins;
};

}  // namespace quorvane::server
