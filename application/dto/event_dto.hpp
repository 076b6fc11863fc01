#pragma once

// The editor's arguments for an event: its name and placement, its subscriptions and actions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/dto/action_dto.hpp"

namespace quorvane::application {

// One event source the event listens to: "group", "type", "id", "settings".
struct SetEventSubscriptionDto {
    std::string group;  // the plugin that emits the source event
    std::string type;   // the source event's type
    std::optional<std::int32_t> id;
    std::optional<std::string> settings;

    friend bool operator==(const SetEventSubscriptionDto&, const SetEventSubscriptionDto&) = default;
};

// A global event's name, group and queue: "id", "name", "eventGroupId", "queueId". An absent
// group or queue takes the event out of it.
struct SetEventDto {
    std::int32_t id = 0;
    std::string name;
    std::optional<std::int32_t> event_group_id;
    std::optional<std::int32_t> queue_id;

    friend bool operator==(const SetEventDto&, const SetEventDto&) = default;
};

// A global event's actions, subscriptions and settings: "actions", "subscriptions", "settings",
// "id" (required by the save, though the record lets it be absent).
struct SetEventActionsDto {
    std::vector<SetActionDto> actions;
    std::vector<SetEventSubscriptionDto> subscriptions;
    std::optional<std::string> settings;
    std::optional<std::int32_t> id;

    friend bool operator==(const SetEventActionsDto&, const SetEventActionsDto&) = default;
};

}  // namespace quorvane::application
