#pragma once

// The board list and icon library views of the editor's commands, written as compact JSON with
// every key in its fixed order and null for an absent value. A board with its items is the
// domain's `Board` view.

#include <optional>
#include <string>
#include <vector>

#include "domain/views.hpp"
#include "state/records/board.hpp"

namespace quorvane::desktop::views {

// "id", "uuid", "name", "icon", "page" (the domain's `Page` view or null); no items.
void append_board_info(std::string& out, const state::StoredBoard& board);
[[nodiscard]] std::string board_infos_json(const std::vector<state::StoredBoard>& boards);

// "name", "icons": each icon file an object {"name": <file name>}.
void append_icon_folder(std::string& out, const domain::view::IconFolder& folder);
[[nodiscard]] std::string icon_folders_json(const std::vector<domain::view::IconFolder>& folders);

// The domain's `Board` view, or null.
[[nodiscard]] std::string board_json(const std::optional<domain::view::Board>& board);

}  // namespace quorvane::desktop::views
