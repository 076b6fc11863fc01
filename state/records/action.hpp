#pragma once

// The stored records of the tables action, action_list and trigger.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/action.hpp"
#include "domain/trigger_type.hpp"
#include "state/records/action_columns.hpp"

namespace quorvane::state {

// A new action list: its id and its (always empty) actions.
struct ActionList {
    std::int32_t id = 0;
    std::vector<domain::Action> actions;
};

// One trigger row. A stored type text that is none of the names reads as Every.
struct StoredTrigger {
    std::int32_t id = 0;
    std::int32_t action_list_id = 0;
    std::int32_t item_id = 0;
    domain::TriggerType type;
    std::vector<domain::Action> actions;  // always empty as returned by the repository
};

}  // namespace quorvane::state
