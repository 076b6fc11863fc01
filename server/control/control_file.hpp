#pragma once

// The control file: tells development tools on this machine where the developer control channel
// listens. The channel writes it once it serves and removes it when it stops.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "kit/result.hpp"

namespace quorvane::server {

// "quorvane-control.json", directly in the application data folder.
inline constexpr std::string_view control_file_name = "quorvane-control.json";

struct ControlFile {
    std::uint32_t protocol = 1;
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string base_path = "/control";
    std::string app_version;
};

// The file's exact bytes: pretty-printed with two-space indents, no newline after the last brace.
[[nodiscard]] std::string serialize_control_file(const ControlFile& file);

// Creates the missing parent folders, then replaces the file atomically (a private temporary file
// beside it, renamed over it), so a tool never reads half a file. Mode 0600. It is not flushed to
// disk: it lives only as long as the process.
[[nodiscard]] Result<void, std::error_code> write_control_file(const std::filesystem::path& path,
                                                               std::uint16_t control_port,
                                                               std::string_view app_version);

// Deletes the file; a missing file or a failure is ignored.
void remove_control_file(const std::filesystem::path& path) noexcept;

}  // namespace quorvane::server
