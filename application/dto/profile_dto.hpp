#pragma once

// The editor's arguments for writing a profile's layout and style. Every value but the profile id
// may be absent; an absent value is stored as NULL (nothing falls back to a default).

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::application {

// "profileId", "rows", "cols"
struct GetLayoutDto {
    std::int32_t profile_id = 0;
    std::optional<std::int32_t> rows;
    std::optional<std::int32_t> cols;

    friend bool operator==(const GetLayoutDto&, const GetLayoutDto&) = default;
};

// "profileId" and the eight values of the style view
struct GetStyleDto {
    std::int32_t profile_id = 0;
    std::optional<std::int32_t> spacing;
    std::optional<std::int32_t> item_border;
    std::optional<std::string> item_border_color;
    std::optional<std::int32_t> item_border_radius;
    std::optional<std::string> item_background_color;
    std::optional<std::string> item_background_image;
    std::optional<std::string> background_image;
    std::optional<std::string> background_color;

    friend bool operator==(const GetStyleDto&, const GetStyleDto&) = default;
};

}  // namespace quorvane::application
