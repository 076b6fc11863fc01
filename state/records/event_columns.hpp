#pragma once

// The records of the event family that need nothing of the domain model: sources, groups, the
// per-queue event count and the new event row. event.hpp adds the records that hold actions.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::state {

// One event_source row: a group and type the event listens to.
struct EventSource {
    std::int32_t id = 0;
    std::int32_t event_id = 0;
    std::string group;
    std::string type;
    std::optional<std::string> settings;

    friend bool operator==(const EventSource&, const EventSource&) = default;
};

struct NewEventSource {
    std::int32_t event_id = 0;
    std::string group;
    std::string type;
    std::optional<std::string> settings;

    friend bool operator==(const NewEventSource&, const NewEventSource&) = default;
};

// One event_group row.
struct EventGroup {
    std::int32_t id = 0;
    std::string name;
    bool enabled = true;

    friend bool operator==(const EventGroup&, const EventGroup&) = default;
};

// How many global events use one queue.
struct QueueEventCount {
    std::optional<std::int32_t> queue_id;  // always present in practice: the filter asks for it
    std::int64_t count = 0;

    friend bool operator==(const QueueEventCount&, const QueueEventCount&) = default;
};

struct NewEvent {
    std::int32_t action_list_id = 0;
    std::optional<std::int32_t> item_id;
    std::optional<std::int32_t> event_group_id;
    std::optional<std::int32_t> queue_id;
    std::string name;  // always written, as is enabled: the schema's defaults are not relied on
    bool enabled = true;
    std::optional<std::string> settings;

    friend bool operator==(const NewEvent&, const NewEvent&) = default;
};

}  // namespace quorvane::state
