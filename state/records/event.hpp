#pragma once

// The stored records of the table event.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/action.hpp"
#include "state/records/event_columns.hpp"

namespace quorvane::state {

// One event row with its sources.
struct StoredEvent {
    std::int32_t id = 0;
    std::int32_t action_list_id = 0;
    std::optional<std::int32_t> item_id;  // absent for a global event
    std::optional<std::int32_t> event_group_id;
    std::optional<std::int32_t> queue_id;
    std::string name;
    bool enabled = true;
    std::optional<std::string> settings;  // the stored text, not parsed
    std::vector<EventSource> sources;     // by ascending source id
    std::vector<domain::Action> actions;  // always empty as returned by the repository
};

}  // namespace quorvane::state
