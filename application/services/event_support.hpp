#pragma once

// The parts of saving events that the item save and the event service share: the reconcile of an
// event's subscriptions, the write of the events bound to one item, and the deletion of events.
// Everything runs on the writer connection inside the caller's transaction.

#include <cstdint>
#include <memory>
#include <vector>

#include "application/dto/event_dto.hpp"
#include "application/dto/item_dto.hpp"
#include "domain/error.hpp"
#include "kit/result.hpp"
#include "state/records/event.hpp"

namespace quorvane::state {
class ActionListRepository;
class Connection;
class EventRepository;
class EventSourceRepository;
}  // namespace quorvane::state

namespace quorvane::application {

class ActionTreeWriter;

// The repositories the event writes take together.
struct EventRepositories {
    std::shared_ptr<const state::EventRepository> events;
    std::shared_ptr<const state::EventSourceRepository> sources;
    std::shared_ptr<const state::ActionListRepository> lists;
};

// Makes the event's subscriptions those of the input, in input order: an entry with an id updates
// that subscription (it must be one of the event's, not yet named in this call, else
// InvalidItemState "Event Subscription <id> does not belong to Event <event id>"), an entry
// without one is inserted, and the event's other subscriptions are deleted after all entries are
// written. Gives the stored subscriptions in input order.
[[nodiscard]] Result<std::vector<state::EventSource>, domain::DomainError> save_event_subscriptions(
    const state::EventSourceRepository& sources, state::Connection& connection, std::int32_t event_id,
    std::vector<SetEventSubscriptionDto> subscriptions);

// What writing an item's events did: the events as saved, in request order, and the stored events
// no entry named, for the caller to delete once every action tree of the item is written.
struct ItemEventsWritten {
    std::vector<state::StoredEvent> saved;
    std::vector<state::StoredEvent> removed;
};

// Brings the events bound to an item in line with the request. An entry with an id updates that
// event's name and settings (its enabled flag, group and queue stay) and must be one of the
// item's stored events (EventNotFound otherwise); an entry without one creates an enabled event
// of the item in no group and no queue, with a new action list. Each event's actions are written
// through `trees` (loaded with the item's trees) and its subscriptions reconciled.
[[nodiscard]] Result<ItemEventsWritten, domain::DomainError> write_item_events(
    const EventRepositories& repositories, state::Connection& connection, ActionTreeWriter& trees,
    std::int32_t item_id, std::vector<state::StoredEvent> stored, std::vector<ReconcileEventDto> requested);

// Deletes the events with their subscriptions and their root action lists. The lists nested below
// those roots are the caller's to collect (ActionTreeWriter::finish, or delete_action_lists).
[[nodiscard]] Result<void, domain::DomainError> delete_events(const EventRepositories& repositories,
                                                              state::Connection& connection,
                                                              const std::vector<state::StoredEvent>& events);

}  // namespace quorvane::application
