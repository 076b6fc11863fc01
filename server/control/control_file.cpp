#include "server/control/control_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kit/json/writer.hpp"

namespace quorvane::server {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

Result<void, std::error_code> write_all(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return fail(last_error());
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Makes the rename itself durable; a folder that cannot be synced still holds the new file.
void sync_folder(const fs::path& folder) {
    const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    (void)::fsync(descriptor);
    ::close(descriptor);
}

}  // namespace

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
    const ControlFile record{.port = control_port, .app_version = std::string(app_version)};
    const fs::path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return fail(error);
    }
    const std::string bytes = serialize_control_file(record);
    // A file the user made read-only stays refused, as a plain overwrite would refuse it.
    if (::access(path.c_str(), W_OK) != 0 && errno != ENOENT) return fail(last_error());

    std::string temporary = path.string() + ".XXXXXX";
    // mkstemp creates the file 0600 and exclusively, so nothing planted under the name is reused.
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) return fail(last_error());
    auto written = write_all(descriptor, bytes);
    if (written && ::fsync(descriptor) != 0) written = fail(last_error());
    if (::close(descriptor) != 0 && written) written = fail(last_error());
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = fail(last_error());
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    sync_folder(folder);
    return {};
}

void remove_control_file(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace quorvane::server
