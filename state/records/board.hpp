#pragma once

// The stored records of the tables board, page, profile, layout and style.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/profile_look.hpp"

namespace quorvane::state {

// One page row: a board's position among its profile's pages. The key is the pair.
struct StoredPage {
    std::int32_t board_id = 0;
    std::int32_t position = 0;

    friend bool operator==(const StoredPage&, const StoredPage&) = default;
};

// One board row with one of its pages.
struct StoredBoard {
    std::int32_t id = 0;
    std::int32_t profile_id = 0;
    std::string uuid;  // unique only within its profile
    std::optional<std::string> name;
    std::optional<std::string> icon;
    std::optional<StoredPage> page;  // absent when the board has no page row

    friend bool operator==(const StoredBoard&, const StoredBoard&) = default;
};

struct NewBoard {
    std::int32_t profile_id = 0;
    std::string uuid;
    std::optional<std::string> name;
    std::optional<std::string> icon;
    std::optional<std::int32_t> position;  // the page position to give the new board

    friend bool operator==(const NewBoard&, const NewBoard&) = default;
};

// A profile's layout and look: the same fields as the editor's views.
using StoredLayout = domain::view::Layout;
using StoredStyle = domain::view::Style;

// One profile row with its layout and style rows when it has them.
struct StoredProfile {
    std::int32_t id = 0;
    std::string name;
    std::optional<StoredLayout> layout;
    std::optional<StoredStyle> style;

    friend bool operator==(const StoredProfile&, const StoredProfile&) = default;
};

}  // namespace quorvane::state
