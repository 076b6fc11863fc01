/*
 * Writes and deletes the small JSON record that tells where the control channel listens. Writing
 * stops at the first step that fails and returns its error code, while removal ignores errors.
 */
#include "server/control/control_file.hpp"

#include <unistd.h>

#include <cerrno>

#include "kit/json/writer.hpp"
#include "kit/private_file.hpp"

namespace quorvane::server {

namespace fs = std::filesystem;

// Strings go through json::quote, so a quote or backslash in the version still gives valid JSON;
// the numbers need no quoting.
std::string serialize_control_file(const ControlFile& file) {
    std::string text = "{\n";
    text += "  \"protocol\": " + std::to_string(file.protocol) + ",\n";
    text += "  \"host\": " + json::quote(file.host) + ",\n";
    text += "  \"port\": " + std::to_string(file.port) + ",\n";
    text += "  \"basePath\": " + json::quote(file.base_path) + ",\n";
    text += "  \"appVersion\": " + json::quote(file.app_version) + "\n";
    text += "}";
    return text;
}

Result<void, std::error_code> write_control_file(const fs::path& path, std::uint16_t control_port,
                                                 std::string_view app_version) {
    // The fields not named here keep the defaults of ControlFile.
    const ControlFile record{.port = control_port, .app_version = std::string(app_version)};
    const fs::path folder = path.parent_path();
    // A bare file name has no parent folder to create; a folder that already exists is not an
    // error.
    if (!folder.empty()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return fail(error);
    }
    const std::string bytes = serialize_control_file(record);
    // A file the user made read-only stays refused, as a plain overwrite would refuse it.
    if (::access(path.c_str(), W_OK) != 0 && errno != ENOENT)
        return fail(std::error_code(errno, std::system_category()));

    // Removed when the channel stops: it need not outlast a crash.
    if (auto replaced = replace_private_file(path, bytes, Lasting::WhileTheProcessRuns); !replaced)
        return fail(replaced.error().code);
    return {};
}

void remove_control_file(const fs::path& path) noexcept {
    std::error_code ignored;
    // With the error code overload a missing file is no failure and nothing is thrown, which
    // noexcept relies on.
    fs::remove(path, ignored);
}

}  // namespace quorvane::server
