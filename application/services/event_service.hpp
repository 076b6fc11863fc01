#pragma once

// The global events the editor's Events tab manages: create, rename and place in a group or a
// queue, switch on and off, save their actions and subscriptions, duplicate and delete. Events
// bound to an item are saved with their item; every operation here that takes an event id
// treats them as missing, except set_event_enabled_tx. Each operation, the reads included, is one
// writer transaction, so they are ordered with every other write; none announces anything.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/dto/event_dto.hpp"
#include "application/services/action_tree.hpp"
#include "application/services/event_support.hpp"
#include "domain/error.hpp"
#include "domain/views.hpp"
#include "kit/result.hpp"
#include "state/db/database.hpp"
#include "state/records/event.hpp"

namespace quorvane::state {
class EventGroupRepository;
class QueueRepository;
}  // namespace quorvane::state

namespace quorvane::application {

struct EventServiceRepositories {
    std::shared_ptr<const state::EventRepository> events;
    std::shared_ptr<const state::EventSourceRepository> sources;
    std::shared_ptr<const state::EventGroupRepository> groups;
    std::shared_ptr<const state::QueueRepository> queues;
    ActionTreeRepositories action_tree;  // actions, action lists and their child links

    [[nodiscard]] EventRepositories event_repositories() const { return {events, sources, action_tree.lists}; }
};

// The event as the event list shows it.
[[nodiscard]] domain::view::Event to_event_view(const state::StoredEvent& event);
// The event's settings, actions and subscriptions as the editor edits them.
[[nodiscard]] domain::view::EventActions to_event_actions_view(const state::StoredEvent& event);
[[nodiscard]] domain::view::EventSubscription to_subscription_view(const state::EventSource& source);

class EventService {
public:
    EventService(state::Database database, EventServiceRepositories repositories);
    EventService(const EventService&) = delete;
    EventService& operator=(const EventService&) = delete;

    // Every global event by ascending id, with its subscriptions (actions left empty).
    [[nodiscard]] Result<std::vector<state::StoredEvent>, domain::DomainError> list_events_tx() const;
    // An enabled event with an empty action list, no subscriptions and no settings. The group
    // and queue, when given, must exist.
    [[nodiscard]] Result<domain::view::Event, domain::DomainError> create_event(
        std::string name, std::optional<std::int32_t> event_group_id, std::optional<std::int32_t> queue_id) const;
    // Renames the event and moves it to the requested group and queue; settings stay.
    [[nodiscard]] Result<domain::view::Event, domain::DomainError> set_event(SetEventDto event) const;
    // Accepts item-bound events too.
    [[nodiscard]] Result<state::StoredEvent, domain::DomainError> set_event_enabled_tx(std::int32_t event_id,
                                                                                      bool enabled) const;
    // The event with its whole action tree and its subscriptions.
    [[nodiscard]] Result<state::StoredEvent, domain::DomainError> get_event_actions_tx(
        std::int32_t event_id) const;
    // Replaces settings, subscriptions and actions at once; a failure leaves all three as they were.
    [[nodiscard]] Result<domain::view::EventActions, domain::DomainError> set_event_actions(
        SetEventActionsDto event) const;
    // A second event with the same name, placement, enabled flag, settings, subscriptions and
    // actions, all with new ids and the actions with new uuids.
    [[nodiscard]] Result<domain::view::Event, domain::DomainError> duplicate_event_tx(std::int32_t event_id) const;
    // Removes the event with its subscriptions and every action list below it; its group and
    // queue stay.
    [[nodiscard]] Result<void, domain::DomainError> delete_event_tx(std::int32_t event_id) const;

    [[nodiscard]] const EventServiceRepositories& repositories() const { return repositories_; }

private:
    state::Database database_;
    EventServiceRepositories repositories_;
};

}  // namespace quorvane::application
