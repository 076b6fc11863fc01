#pragma once

// The editor's form of a whole item: its cell, its states with their title, icon and color, its
// triggers with their action trees and the events bound to it. Records that are already stored
// carry their ids; new ones carry none. The lists are the item's complete lists after the save.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/dto/action_dto.hpp"
#include "application/dto/event_dto.hpp"
#include "domain/text_align.hpp"

namespace quorvane::application {

// "value", "font", "size", "align", "color"
struct SetTitleDto {
    std::optional<std::string> value;
    std::optional<std::string> font;
    std::optional<std::int32_t> size;
    std::optional<domain::TextAlign> align;
    std::optional<std::string> color;

    friend bool operator==(const SetTitleDto&, const SetTitleDto&) = default;
};

// "path", "version", "id", "color", "scale", "mode"
struct SetIconDto {
    std::string path;  // the file to claim for the state; empty for none
    std::int32_t version = 0;
    std::optional<std::int32_t> id;
    std::optional<std::string> color;
    std::optional<std::int32_t> scale;
    std::optional<std::string> mode;

    friend bool operator==(const SetIconDto&, const SetIconDto&) = default;
};

// "value"
struct SetColorDto {
    std::optional<std::string> value;

    friend bool operator==(const SetColorDto&, const SetColorDto&) = default;
};

// "uuid", "title", "id", "name", "color", "icon"
struct SetStateDto {
    std::string uuid;
    std::optional<SetTitleDto> title;
    std::optional<std::int32_t> id;
    std::optional<std::string> name;
    std::optional<SetColorDto> color;
    std::optional<SetIconDto> icon;

    friend bool operator==(const SetStateDto&, const SetStateDto&) = default;
};

// "type" (a trigger type's text, parsed by the save), "actions", "id"
struct SetTriggerDto {
    std::string type;
    std::vector<SetActionDto> actions;
    std::optional<std::int32_t> id;

    friend bool operator==(const SetTriggerDto&, const SetTriggerDto&) = default;
};

// An event bound to the item: "name", "actions", "subscriptions", "id", "settings".
struct ReconcileEventDto {
    std::string name;
    std::vector<SetActionDto> actions;
    std::vector<SetEventSubscriptionDto> subscriptions;
    std::optional<std::int32_t> id;
    std::optional<std::string> settings;

    friend bool operator==(const ReconcileEventDto&, const ReconcileEventDto&) = default;
};

// "boardId", "row", "col", "states", "triggers", "events", "id" (absent for a new item)
struct SetItemDto {
    std::int32_t board_id = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;
    std::vector<SetStateDto> states;
    std::vector<SetTriggerDto> triggers;
    std::vector<ReconcileEventDto> events;
    std::optional<std::int32_t> id;

    friend bool operator==(const SetItemDto&, const SetItemDto&) = default;
};

}  // namespace quorvane::application
