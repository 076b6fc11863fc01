#pragma once

// The records of the action family that need nothing of the domain model: the child-list link,
// the new action row and an action's changed columns. action.hpp adds the records that hold actions.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::state {

struct NewAction {
    std::string uuid;
    std::int32_t action_list_id = 0;
    std::string kind;  // the type column
    std::string group;
    std::int32_t position = 0;
    std::optional<std::string> settings;  // absent leaves the column out of the insert
    bool enabled = true;

    friend bool operator==(const NewAction&, const NewAction&) = default;
};

// The changed columns of one action row; only present values are written.
struct ActionChanges {
    std::int32_t id = 0;
    std::optional<std::string> uuid;
    std::optional<std::int32_t> action_list_id;
    std::optional<std::string> kind;
    std::optional<std::string> group;
    std::optional<std::int32_t> position;
    // Absent: leave the column; present and empty: set NULL; present text: set it.
    std::optional<std::optional<std::string>> settings;
    std::optional<bool> enabled;

    friend bool operator==(const ActionChanges&, const ActionChanges&) = default;
};

// The link from an action to one of its nested lists.
struct ActionChildList {
    std::int32_t id = 0;
    std::int32_t action_id = 0;
    std::int32_t action_list_id = 0;
    std::string role;  // the name under which the parent action keeps the nested list

    friend bool operator==(const ActionChildList&, const ActionChildList&) = default;
};

}  // namespace quorvane::state
