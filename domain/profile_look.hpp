#pragma once

// A profile's layout and style: the rows of their tables and the editor's views of them.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::domain::view {

// "profileId", "rows", "cols"
struct Layout {
    std::int32_t profile_id = 0;
    std::optional<std::int32_t> rows;
    std::optional<std::int32_t> cols;

    friend bool operator==(const Layout&, const Layout&) = default;
};

// "profileId", "spacing", "itemBorder", "itemBorderColor", "itemBorderRadius",
// "itemBackgroundColor", "itemBackgroundImage", "backgroundImage", "backgroundColor"
struct Style {
    std::int32_t profile_id = 0;
    std::optional<std::int32_t> spacing;
    std::optional<std::int32_t> item_border;
    std::optional<std::string> item_border_color;
    std::optional<std::int32_t> item_border_radius;
    std::optional<std::string> item_background_color;
    std::optional<std::string> item_background_image;
    std::optional<std::string> background_image;
    std::optional<std::string> background_color;

    friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace quorvane::domain::view
