#pragma once

// The Content-Type a served file gets, by its extension: one table for every server.

#include <filesystem>
#include <string_view>

namespace quorvane {

inline constexpr std::string_view opaque_content_type = "application/octet-stream";

// The type for the file's extension, compared without case; `opaque_content_type` when none fits.
[[nodiscard]] std::string_view content_type_for(const std::filesystem::path& file);

// The same for pictures only: any other file is `opaque_content_type`, so a server that shows
// stored pictures never hands out a page, a script or a style sheet of someone else's making.
[[nodiscard]] std::string_view picture_content_type_for(const std::filesystem::path& file);

}  // namespace quorvane
