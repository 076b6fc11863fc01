/*
 * Writes board lists and icon folders as JSON text. The append functions add one object to the end
 * of a string the caller owns, and `array_json` strings such objects together, so a single element
 * and a list share the same layout.
 */
#include "desktop/commands/views.hpp"

#include "kit/json/object_writer.hpp"

namespace quorvane::desktop::views {
namespace {

// `append(out, value)` must add exactly one complete JSON value, since the commas are placed
// around it: three values give `[x,y,z]`, none gives `[]`.
template <typename T, typename Append>
std::string array_json(const std::vector<T>& values, Append append) {
    std::string out = "[";
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index > 0) out += ',';
        append(out, values[index]);
    }
    out += ']';
    return out;
}

}  // namespace

void append_board_info(std::string& out, const state::StoredBoard& board) {
    json::ObjectWriter writer(out);
    writer.integer("id", board.id);
    writer.text("uuid", board.uuid);
    writer.optional_text("name", board.name);
    writer.optional_text("icon", board.icon);
    // `key` hands back the string that the value is appended to, so both branches must write one
    // value; without the `null` the key would stand alone.
    std::string& page = writer.key("page");
    if (board.page) {
        domain::view::append_json(page, domain::view::Page{board.page->board_id, board.page->position});
    } else {
        page += "null";
    }
}

std::string board_infos_json(const std::vector<state::StoredBoard>& boards) {
    return array_json(boards, &append_board_info);
}

void append_icon_folder(std::string& out, const domain::view::IconFolder& folder) {
    json::ObjectWriter writer(out);
    writer.text("name", folder.name);
    std::string& icons = writer.key("icons");
    icons += array_json(folder.icons, [](std::string& into, const std::string& icon) {
        json::ObjectWriter file(into);
        file.text("name", icon);
    });
}

std::string icon_folders_json(const std::vector<domain::view::IconFolder>& folders) {
    return array_json(folders, &append_icon_folder);
}

std::string board_json(const std::optional<domain::view::Board>& board) {
    return domain::view::to_json(board);
}

}  // namespace quorvane::desktop::views
