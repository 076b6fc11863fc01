#pragma once

// The editor's form of one action with the actions nested below it, as an item save or an event
// save sends it. An action that is already stored carries its id; a new one carries none.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::application {

// "uuid", "type", "group", "children", "enabled", "id", "settings"
struct SetActionDto {
    std::string uuid;
    std::string type;   // the action's kind ("open-board", a plugin's action, ...)
    std::string group;  // "system" for the built-in kinds, else the plugin's id
    // The nested lists by role ("then", "else", "actions"); a role with an empty list keeps its
    // (empty) list, a role left out loses it.
    std::map<std::string, std::vector<SetActionDto>> children;
    bool enabled = true;
    std::optional<std::int32_t> id;
    std::optional<std::string> settings;  // JSON text, never parsed here

    friend bool operator==(const SetActionDto&, const SetActionDto&) = default;
};

}  // namespace quorvane::application
