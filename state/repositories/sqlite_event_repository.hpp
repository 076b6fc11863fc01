/*
 * Declares storage for events, their sources and their groups as three final classes behind
 * abstract interfaces. The classes hold no data, so whatever one call must pass on to the next
 * travels through the caller or the database. Outcomes come back as values marked nodiscard, so
 * dropping a failure by accident draws a compiler warning. The item loader is one user: it lists
 * an item's events here, then attaches an action tree to each.
 */
#pragma once

// The SQLite implementations of the event family's repositories: stateless, so one instance
// may serve every thread; each call runs only on the connection it is given.

#include "state/repositories/event_repository.hpp"

namespace quorvane::state {

// Cheap to construct on the spot: the item loader creates a temporary of this class for a single
// call.
class SqliteEventRepository final : public EventRepository {
public:
    // Failure and absence are separate layers, so test the result first and the optional inside it
    // second.
    [[nodiscard]] RepositoryResult<std::optional<StoredEvent>> find_by_id(Connection& connection,
                                                                          std::int32_t id) const override;
    [[nodiscard]] RepositoryResult<std::vector<StoredEvent>> list_global(
        Connection& connection) const override;
    // The item loader takes each returned event's action_list_id as a root list and then
    // overwrites the event's actions with the assembled tree. An item with two triggers and three
    // events gives five roots.
    [[nodiscard]] RepositoryResult<std::vector<StoredEvent>> list_by_item(
        Connection& connection, std::int32_t item_id) const override;
    [[nodiscard]] RepositoryResult<std::vector<StoredEvent>> list_by_source(
        Connection& connection, const std::string& group, const std::string& type) const override;
    [[nodiscard]] RepositoryResult<StoredEvent> insert(Connection& connection,
                                                       const NewEvent& event) const override;
    [[nodiscard]] RepositoryResult<StoredEvent> rename(Connection& connection, std::int32_t id,
                                                       const std::string& name) const override;
    // An absent settings value and an empty string are different arguments here.
    [[nodiscard]] RepositoryResult<StoredEvent> update_name_and_settings(
        Connection& connection, std::int32_t id, const std::string& name,
        const std::optional<std::string>& settings) const override;
    [[nodiscard]] RepositoryResult<StoredEvent> set_enabled(Connection& connection, std::int32_t id,
                                                            bool enabled) const override;
    // Pass std::nullopt for no item; 0 is an ordinary id to this signature. The same holds for the
    // group and queue setters below.
    [[nodiscard]] RepositoryResult<StoredEvent> set_item(Connection& connection, std::int32_t id,
                                                         std::optional<std::int32_t> item_id) const override;
    [[nodiscard]] RepositoryResult<StoredEvent> set_group(
        Connection& connection, std::int32_t id, std::optional<std::int32_t> event_group_id) const override;
    [[nodiscard]] RepositoryResult<StoredEvent> set_queue(
        Connection& connection, std::int32_t id, std::optional<std::int32_t> queue_id) const override;
    [[nodiscard]] RepositoryResult<std::vector<StoredEvent>> list_by_group(
        Connection& connection, std::int32_t event_group_id) const override;
    // Takes no queue id, so one call covers the queues together instead of one call per queue.
    [[nodiscard]] RepositoryResult<std::vector<QueueEventCount>> count_by_queue(
        Connection& connection) const override;
    // Reports no row count, unlike delete_many for states, so the caller cannot learn from the
    // result how many ids matched.
    [[nodiscard]] RepositoryStatus delete_many(Connection& connection,
                                               const std::vector<std::int32_t>& ids) const override;
};

// Listing and bulk deletion go by event id, while single edits go by the source's own id. Both are
// std::int32_t, so the compiler will not catch a mix-up.
class SqliteEventSourceRepository final : public EventSourceRepository {
public:
    [[nodiscard]] RepositoryResult<std::vector<EventSource>> list_by_event(
        Connection& connection, std::int32_t event_id) const override;
    [[nodiscard]] RepositoryResult<EventSource> insert(Connection& connection,
                                                       const NewEventSource& source) const override;
    // There is no event id among the parameters, so a call cannot name another event for the
    // source.
    [[nodiscard]] RepositoryResult<EventSource> update(
        Connection& connection, std::int32_t id, const std::string& group, const std::string& type,
        const std::optional<std::string>& settings) const override;
    // The trailing underscore is needed because delete is a C++ keyword.
    [[nodiscard]] RepositoryStatus delete_(Connection& connection, std::int32_t id) const override;
    [[nodiscard]] RepositoryStatus delete_by_event(Connection& connection,
                                                   std::int32_t event_id) const override;
};

// Membership is not edited through this class: an event's group is set with set_group on the event
// repository and read back with list_by_group there.
class SqliteEventGroupRepository final : public EventGroupRepository {
public:
    [[nodiscard]] RepositoryResult<std::vector<EventGroup>> list(Connection& connection) const override;
    [[nodiscard]] RepositoryResult<std::optional<EventGroup>> find_by_id(Connection& connection,
                                                                         std::int32_t id) const override;
    [[nodiscard]] RepositoryResult<EventGroup> insert(Connection& connection,
                                                      const std::string& name) const override;
    [[nodiscard]] RepositoryResult<EventGroup> rename(Connection& connection, std::int32_t id,
                                                      const std::string& name) const override;
    [[nodiscard]] RepositoryResult<EventGroup> set_enabled(Connection& connection, std::int32_t id,
                                                           bool enabled) const override;
    [[nodiscard]] RepositoryStatus delete_(Connection& connection, std::int32_t id) const override;
};

}  // namespace quorvane::state
