#pragma once

// The tables event, event_source and event_group: events with the sources they listen to, and
// the named, switchable groups of global events.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/records/event.hpp"
#include "state/repositories/repository.hpp"

namespace quorvane::state {

// Every event returned carries all its sources by ascending source id and an empty action list.
// The updates read their row back; a missing id is an Infrastructure error.
class EventRepository {
public:
    virtual ~EventRepository() = default;

    [[nodiscard]] virtual RepositoryResult<std::optional<StoredEvent>> find_by_id(Connection& connection,
                                                                                  std::int32_t id) const = 0;
    // The events that belong to no item, by ascending id.
    [[nodiscard]] virtual RepositoryResult<std::vector<StoredEvent>> list_global(
        Connection& connection) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::vector<StoredEvent>> list_by_item(
        Connection& connection, std::int32_t item_id) const = 0;
    // The events with at least one source of that group and type, each once, by ascending id.
    [[nodiscard]] virtual RepositoryResult<std::vector<StoredEvent>> list_by_source(
        Connection& connection, const std::string& group, const std::string& type) const = 0;
    // The result has no sources.
    [[nodiscard]] virtual RepositoryResult<StoredEvent> insert(Connection& connection,
                                                               const NewEvent& event) const = 0;
    [[nodiscard]] virtual RepositoryResult<StoredEvent> rename(Connection& connection, std::int32_t id,
                                                               const std::string& name) const = 0;
    [[nodiscard]] virtual RepositoryResult<StoredEvent> update_name_and_settings(
        Connection& connection, std::int32_t id, const std::string& name,
        const std::optional<std::string>& settings) const = 0;
    [[nodiscard]] virtual RepositoryResult<StoredEvent> set_enabled(Connection& connection, std::int32_t id,
                                                                    bool enabled) const = 0;
    [[nodiscard]] virtual RepositoryResult<StoredEvent> set_item(
        Connection& connection, std::int32_t id, std::optional<std::int32_t> item_id) const = 0;
    [[nodiscard]] virtual RepositoryResult<StoredEvent> set_group(
        Connection& connection, std::int32_t id, std::optional<std::int32_t> event_group_id) const = 0;
    [[nodiscard]] virtual RepositoryResult<StoredEvent> set_queue(
        Connection& connection, std::int32_t id, std::optional<std::int32_t> queue_id) const = 0;
    // The group's events that belong to no item, by ascending id.
    [[nodiscard]] virtual RepositoryResult<std::vector<StoredEvent>> list_by_group(
        Connection& connection, std::int32_t event_group_id) const = 0;
    // One entry per queue that global events use; queues without events are left out.
    [[nodiscard]] virtual RepositoryResult<std::vector<QueueEventCount>> count_by_queue(
        Connection& connection) const = 0;
    [[nodiscard]] virtual RepositoryStatus delete_many(Connection& connection,
                                                       const std::vector<std::int32_t>& ids) const = 0;
};

class EventSourceRepository {
public:
    virtual ~EventSourceRepository() = default;

    // By ascending id.
    [[nodiscard]] virtual RepositoryResult<std::vector<EventSource>> list_by_event(
        Connection& connection, std::int32_t event_id) const = 0;
    [[nodiscard]] virtual RepositoryResult<EventSource> insert(Connection& connection,
                                                               const NewEventSource& source) const = 0;
    // Never changes the source's event; a missing id is an Infrastructure error.
    [[nodiscard]] virtual RepositoryResult<EventSource> update(
        Connection& connection, std::int32_t id, const std::string& group, const std::string& type,
        const std::optional<std::string>& settings) const = 0;
    [[nodiscard]] virtual RepositoryStatus delete_(Connection& connection, std::int32_t id) const = 0;
    [[nodiscard]] virtual RepositoryStatus delete_by_event(Connection& connection,
                                                           std::int32_t event_id) const = 0;
};

class EventGroupRepository {
public:
    virtual ~EventGroupRepository() = default;

    // By name ignoring ASCII case, then by id.
    [[nodiscard]] virtual RepositoryResult<std::vector<EventGroup>> list(Connection& connection) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::optional<EventGroup>> find_by_id(Connection& connection,
                                                                                 std::int32_t id) const = 0;
    // The new group is enabled.
    [[nodiscard]] virtual RepositoryResult<EventGroup> insert(Connection& connection,
                                                              const std::string& name) const = 0;
    [[nodiscard]] virtual RepositoryResult<EventGroup> rename(Connection& connection, std::int32_t id,
                                                              const std::string& name) const = 0;
    [[nodiscard]] virtual RepositoryResult<EventGroup> set_enabled(Connection& connection, std::int32_t id,
                                                                   bool enabled) const = 0;
    // The group's events stay, with no group.
    [[nodiscard]] virtual RepositoryStatus delete_(Connection& connection, std::int32_t id) const = 0;
};

}  // namespace quorvane::state
