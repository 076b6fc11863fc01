/*
 * Saves and deletes events together with the subscriptions and action lists that belong to them.
 * write_item_events checks the requested ids, then takes each entry through three writes in a
 * fixed order: the event row, its action tree through the caller's writer, and its subscriptions
 * through save_event_subscriptions. The stored events it hands back as removed are in the form
 * delete_events takes. The first failing call ends a function with that call's error, and rows
 * already written are not undone here, so the caller must roll its transaction back.
 */
#include "application/services/event_support.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "application/services/action_tree.hpp"
#include "state/repositories/action_repository.hpp"
#include "state/repositories/event_repository.hpp"

namespace quorvane::application {

// Works by elimination: every stored id starts in leftover, an entry that names one takes it out,
// and what remains is deleted. With 4, 5 and 6 stored and an input of 5 plus an entry without an
// id, 5 is updated, a new row is inserted, 4 and 6 are deleted, and the result holds 5 followed by
// the new row. An empty input deletes all of them.
Result<std::vector<state::EventSource>, domain::DomainError> save_event_subscriptions(
    const state::EventSourceRepository& sources, state::Connection& connection, std::int32_t event_id,
    std::vector<SetEventSubscriptionDto> subscriptions) {
    auto stored = sources.list_by_event(connection, event_id);
    if (!stored) return fail(std::move(stored.error()));
    std::vector<std::int32_t> leftover;
    leftover.reserve(stored->size());
    for (const state::EventSource& source : *stored) leftover.push_back(source.id);

    std::vector<state::EventSource> saved;
    saved.reserve(subscriptions.size());
    for (SetEventSubscriptionDto& subscription : subscriptions) {
        // The lambda gives the insert, the update and the rejected id one result type, so a single
        // error check below covers all three.
        state::RepositoryResult<state::EventSource> written = [&]() -> state::RepositoryResult<state::EventSource> {
            if (!subscription.id) {
                return sources.insert(connection,
                                      state::NewEventSource{event_id, std::move(subscription.group),
                                                            std::move(subscription.type),
                                                            std::move(subscription.settings)});
            }
            // Searching the unclaimed ids instead of the stored list makes one test reject both
            // another event's subscription and an id this call has already used.
            const auto unclaimed = std::find(leftover.begin(), leftover.end(), *subscription.id);
            if (unclaimed == leftover.end()) {
                return fail(domain::DomainError::InvalidItemState{
                    "Event Subscription " + std::to_string(*subscription.id) + " does not belong to Event " +
                    std::to_string(event_id)});
            }
            // Claiming the id keeps the row out of the delete loop below. The iterator is invalid
            // from here on, so the update takes the id from the entry.
            leftover.erase(unclaimed);
            return sources.update(connection, *subscription.id, subscription.group, subscription.type,
                                  subscription.settings);
        }();
        if (!written) return fail(std::move(written.error()));
        saved.push_back(std::move(*written));
    }
    // Rows inserted above cannot be hit here, because leftover was filled before the first insert.
    for (const std::int32_t id : leftover) {
        if (auto deleted = sources.delete_(connection, id); !deleted) return fail(std::move(deleted.error()));
    }
    return saved;
}

Result<ItemEventsWritten, domain::DomainError> write_item_events(const EventRepositories& repositories,
                                                                 state::Connection& connection,
                                                                 ActionTreeWriter& trees, std::int32_t item_id,
                                                                 std::vector<state::StoredEvent> stored,
                                                                 std::vector<ReconcileEventDto> requested) {
    // Events named by id anywhere in the request are not left over, whatever their place.
    std::unordered_set<std::int32_t> named;
    // The whole request is checked before the first write, so a bad id is reported with no row
    // touched. Ownership is tested before repetition: an id the item does not own gives
    // EventNotFound even if it appears twice, while an owned id 7 given twice fails at its second
    // entry.
    for (const ReconcileEventDto& event : requested) {
        if (!event.id) continue;
        const bool owned = std::any_of(stored.begin(), stored.end(),
                                       [&](const state::StoredEvent& own) { return own.id == *event.id; });
        if (!owned) return fail(domain::DomainError::EventNotFound{*event.id});
        if (!named.insert(*event.id).second) {
            return fail(domain::DomainError::InvalidItemState{"Event " + std::to_string(*event.id) +
                                                              " is given more than once"});
        }
    }

    ItemEventsWritten written;
    written.saved.reserve(requested.size());
    for (ReconcileEventDto& event : requested) {
        // The row comes first because the later steps need its id for the subscriptions and its
        // action_list_id for the actions.
        state::RepositoryResult<state::StoredEvent> row = [&]() -> state::RepositoryResult<state::StoredEvent> {
            if (event.id) {
                return repositories.events->update_name_and_settings(connection, *event.id, event.name,
                                                                      event.settings);
            }
            // The list is inserted before the event, since the new event row has to carry the
            // list's id.
            auto list = repositories.lists->insert(connection);
            if (!list) return fail(std::move(list.error()));
            state::NewEvent created;
            created.action_list_id = list->id;
            created.item_id = item_id;
            created.name = std::move(event.name);
            created.enabled = true;
            created.settings = std::move(event.settings);
            return repositories.events->insert(connection, created);
        }();
        if (!row) return fail(std::move(row.error()));
        state::StoredEvent saved = std::move(*row);

        // For an existing event this is the list it already had, for a new one the empty list made
        // above, so both cases share the same write.
        auto actions = trees.write(std::move(event.actions), saved.action_list_id);
        if (!actions) return fail(std::move(actions.error()));
        saved.actions = std::move(*actions);
        auto sources =
            save_event_subscriptions(*repositories.sources, connection, saved.id, std::move(event.subscriptions));
        if (!sources) return fail(std::move(sources.error()));
        saved.sources = std::move(*sources);
        written.saved.push_back(std::move(saved));
    }
    // Only collected, not deleted: with 1, 2 and 3 stored and a request naming 3, events 1 and 2
    // are returned in their stored order with their rows still in place.
    for (state::StoredEvent& event : stored) {
        if (!named.contains(event.id)) written.removed.push_back(std::move(event));
    }
    return written;
}

// Works from the outside in: the subscriptions that refer to an event, then the event rows, then
// the lists those rows refer to by action_list_id. The list ids come from the records passed in,
// so these must still match the stored rows.
Result<void, domain::DomainError> delete_events(const EventRepositories& repositories, state::Connection& connection,
                                                const std::vector<state::StoredEvent>& events) {
    // With nothing to delete no repository is called, so delete_many is not given an empty id
    // list.
    if (events.empty()) return {};
    std::vector<std::int32_t> event_ids;
    std::vector<std::int32_t> list_ids;
    event_ids.reserve(events.size());
    list_ids.reserve(events.size());
    for (const state::StoredEvent& event : events) {
        if (auto deleted = repositories.sources->delete_by_event(connection, event.id); !deleted)
            return fail(std::move(deleted.error()));
        event_ids.push_back(event.id);
        list_ids.push_back(event.action_list_id);
    }
    if (auto deleted = repositories.events->delete_many(connection, event_ids); !deleted)
        return fail(std::move(deleted.error()));
    if (auto deleted = repositories.lists->delete_many(connection, list_ids); !deleted)
        return fail(std::move(deleted.error()));
    return {};
}

}  // namespace quorvane::application
