#pragma once

// The icon packs the editor offers for state icons: each folder under "icons" in the base folder
// (the application data folder) is a pack, and the pictures in its own "icons" folder are listed.
// Entries are judged by name only, nothing is opened, and the listing keeps the file system's
// order. A missing root "icons" folder is created.

#include <filesystem>
#include <string_view>
#include <vector>

#include "domain/error.hpp"
#include "domain/views.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

// Whether a file name is listed as a picture: its extension (after the last dot, that dot not
// being the first character) is one of svg, png, jpg, jpeg, webp and gif in any ASCII case, and
// the name is valid UTF-8.
[[nodiscard]] bool is_picture_name(std::string_view file_name);

// Every pack with its picture file names (extensions svg, png, jpg, jpeg, webp and gif in any
// ASCII case). Names that are not valid UTF-8 are skipped; any file system failure ends the
// listing with Infrastructure and no partial list.
[[nodiscard]] Result<std::vector<domain::view::IconFolder>, domain::DomainError> list_icons(
    const std::filesystem::path& base_folder);

// The icon listing over the application data folder, fixed when the services are built.
class IconService {
public:
    explicit IconService(std::filesystem::path base_folder) : base_folder_(std::move(base_folder)) {}

    [[nodiscard]] Result<std::vector<domain::view::IconFolder>, domain::DomainError> list_icons() const {
        return application::list_icons(base_folder_);
    }

private:
    std::filesystem::path base_folder_;
};

}  // namespace quorvane::application
