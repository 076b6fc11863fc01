#pragma once

// The only files the transfer commands touch: those the editor host's dialogs hand out, directly
// inside its private export folder (save dialog) or upload folder (open dialog).

#include <filesystem>
#include <string>
#include <string_view>

#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::desktop {

// The path when it names a file directly inside `folder`: absolute, no "." or ".." parts, not a
// symbolic link, and `folder` itself a real folder. Otherwise the refusal's text.
[[nodiscard]] Result<std::filesystem::path, std::string> dialog_file(std::string_view sent,
                                                                     const std::filesystem::path& folder);

// The application data folder, as the platform layer tells it.
[[nodiscard]] Result<std::filesystem::path, domain::DomainError> application_data_folder();

}  // namespace quorvane::desktop
