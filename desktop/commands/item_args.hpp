#pragma once

// Reading the item editor's "item" argument: the item with its states (title, icon, color), its
// triggers with their action trees and the events bound to it, each record read as record_args.hpp
// describes. Action lists nest no deeper than the domain allows, so nothing reaches the save that
// could not be loaded back.

#include <string>
#include <vector>

#include "application/dto/item_dto.hpp"
#include "kit/result.hpp"

namespace quorvane::json {
class Value;
}

namespace quorvane::desktop {

[[nodiscard]] Result<application::SetItemDto, std::string> read_set_item_dto(const json::Value& value);
// The action and subscription records, shared with the event arguments.
[[nodiscard]] Result<application::SetActionDto, std::string> read_set_action_dto(const json::Value& value);
// A trigger's or an event's own action list, its trees bounded like an item's.
[[nodiscard]] Result<std::vector<application::SetActionDto>, std::string> read_set_action_list(
    const json::Value& value);
[[nodiscard]] Result<application::SetEventSubscriptionDto, std::string> read_set_event_subscription_dto(
    const json::Value& value);

// The refusal of an action tree nested past the limit.
[[nodiscard]] std::string too_deep_action_lists();

}  // namespace quorvane::desktop
