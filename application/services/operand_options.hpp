#pragma once

// Two small formats that several parts exchange: a plugin's answer to an options request read as
// a list of operand options, and the JSON form of a board state (the "boardState" message and the
// boards of a client's state).

#include <string>
#include <string_view>
#include <vector>

#include "domain/condition.hpp"
#include "domain/views.hpp"
#include "kit/result.hpp"

namespace quorvane::json {
class Value;
}

namespace quorvane::application {

// What the options port logs when a reply does not decode; it then answers an empty list.
inline constexpr std::string_view options_reply_rejected =
    "Plugin Options reply was not a list of { value, label }; resolving empty list";

// The reply must be an array; each element an object with "value" (any JSON) and "label" (a
// string), extra members dropped, or the array [value, label]. One bad element fails the whole
// reply with the reading error's text; no partial list is given.
[[nodiscard]] Result<std::vector<domain::OperandOption>, std::string> decode_options_reply(
    const json::Value& payload);

// {"boardId":..,"uuid":..,"name":..,"icon":..,"page":{"boardId":..,"position":..},"items":[..]}
// with every member present: an absent name, icon or page is null.
[[nodiscard]] std::string board_state_json(const domain::view::Board& board);

}  // namespace quorvane::application
