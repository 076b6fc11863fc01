/*
 * Handles global events and what belongs to them: the event row, its subscriptions and a tree of
 * actions hanging from the root list named by action_list_id. Each operation runs in one writer
 * transaction, and input that can be judged without the database is checked before it starts. Name
 * and placement are edited by set_event, settings, subscriptions and actions by set_event_actions;
 * each passes the other's part of the row back unchanged. Most operations reach the event through
 * find_global, which hides events bound to an item.
 */
#include "application/services/event_service.hpp"

#include <utility>

#include "application/services/event_names.hpp"
#include "state/repositories/action_repository.hpp"
#include "state/repositories/client_repository.hpp"
#include "state/repositories/event_repository.hpp"

namespace quorvane::application {

using domain::DomainError;

namespace {

using EventResult = Result<state::StoredEvent, DomainError>;

// The stored global event, or EventNotFound: item-bound events are not the Events tab's.
EventResult find_global(const state::EventRepository& events, state::Connection& connection, std::int32_t id) {
    auto found = events.find_by_id(connection, id);
    if (!found) return fail(std::move(found.error()));
    if (!*found || (*found)->item_id) return fail(DomainError(DomainError::EventNotFound{id}));
    return std::move(**found);
}

// Empty ids mean no group or no queue and pass without a query. The group is looked up first, so
// when both ids are unknown the caller gets EventGroupNotFound.
Result<void, DomainError> check_placement(const EventServiceRepositories& repositories, state::Connection& connection,
                                          const std::optional<std::int32_t>& group_id,
                                          const std::optional<std::int32_t>& queue_id) {
    if (group_id) {
        auto group = repositories.groups->find_by_id(connection, *group_id);
        if (!group) return fail(std::move(group.error()));
        if (!*group) return fail(DomainError(DomainError::EventGroupNotFound{*group_id}));
    }
    if (queue_id) {
        auto queue = repositories.queues->find_by_id(connection, *queue_id);
        if (!queue) return fail(std::move(queue.error()));
        if (!*queue) return fail(DomainError(DomainError::QueueNotFound{*queue_id}));
    }
    return {};
}

std::vector<SetEventSubscriptionDto> copy_subscriptions(const std::vector<state::EventSource>& sources) {
    std::vector<SetEventSubscriptionDto> copies;
    copies.reserve(sources.size());
    for (const state::EventSource& source : sources) {
        // The source's id is left out and the third field stays empty, so the copies do not point
        // at the subscriptions of the event they came from.
        copies.push_back(SetEventSubscriptionDto{source.group, source.type, std::nullopt, source.settings});
    }
    return copies;
}

}  // namespace

domain::view::EventSubscription to_subscription_view(const state::EventSource& source) {
    return domain::view::EventSubscription{source.id, source.group, source.type, source.settings};
}

domain::view::Event to_event_view(const state::StoredEvent& event) {
    return domain::view::Event{event.id, event.name, event.event_group_id, event.queue_id, event.enabled};
}

// Uses the actions and sources that the event carries and loads nothing. Callers must therefore
// put the action tree into `event.actions` first, as get_event_actions_tx and set_event_actions
// do.
domain::view::EventActions to_event_actions_view(const state::StoredEvent& event) {
    domain::view::EventActions view;
    view.id = event.id;
    view.settings = event.settings;
    view.actions = event.actions;
    view.subscriptions.reserve(event.sources.size());
    for (const state::EventSource& source : event.sources) view.subscriptions.push_back(to_subscription_view(source));
    return view;
}

EventService::EventService(state::Database database, EventServiceRepositories repositories)
    : database_(std::move(database)), repositories_(std::move(repositories)) {}

Result<std::vector<state::StoredEvent>, DomainError> EventService::list_events_tx() const {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) {
        // The action trees are not loaded for the listing; get_event_actions_tx does that for a
        // single event.
        return repositories_.events->list_global(connection);
    });
}

Result<domain::view::Event, DomainError> EventService::create_event(std::string name,
                                                                    std::optional<std::int32_t> event_group_id,
                                                                    std::optional<std::int32_t> queue_id) const {
    // Refused before the writer transaction, so a blank name does not occupy the writer. The check
    // trims just for its test: "  Raid  " passes and is stored with its spaces.
    if (auto checked = check_event_name(name); !checked) return fail(std::move(checked.error()));
    return state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<domain::view::Event, DomainError> {
            // Has to precede the inserts, so that an unknown group or queue is answered before a
            // list or event row is written.
            if (auto placed = check_placement(repositories_, connection, event_group_id, queue_id); !placed)
                return fail(std::move(placed.error()));
            // The event row stores the id of its root list, so the list must exist first. It
            // starts without actions.
            auto list = repositories_.action_tree.lists->insert(connection);
            if (!list) return fail(std::move(list.error()));
            state::NewEvent created;
            created.action_list_id = list->id;
            created.event_group_id = event_group_id;
            created.queue_id = queue_id;
            created.name = std::move(name);
            created.enabled = true;
            auto inserted = repositories_.events->insert(connection, created);
            if (!inserted) return fail(std::move(inserted.error()));
            return to_event_view(*inserted);
        });
}

Result<domain::view::Event, DomainError> EventService::set_event(SetEventDto event) const {
    if (auto checked = check_event_name(event.name); !checked) return fail(std::move(checked.error()));
    return state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<domain::view::Event, DomainError> {
            // The stored event is needed for more than the existence check: its settings are
            // written back below, and its group and queue decide which further writes are made.
            auto stored = find_global(*repositories_.events, connection, event.id);
            if (!stored) return fail(std::move(stored.error()));
            if (auto placed = check_placement(repositories_, connection, event.event_group_id, event.queue_id);
                !placed)
                return fail(std::move(placed.error()));

            // This call writes name and settings together. Handing back the stored settings keeps
            // what set_event_actions saved there while the name changes.
            auto written = repositories_.events->update_name_and_settings(connection, event.id, event.name,
                                                                           stored->settings);
            if (!written) return fail(std::move(written.error()));
            // The ids are compared as optionals, so an empty one counts as a value: stored group 2
            // and an empty new group differ, and the event is taken out of its group. Equal values
            // skip the write.
            if (event.event_group_id != stored->event_group_id) {
                written = repositories_.events->set_group(connection, event.id, event.event_group_id);
                if (!written) return fail(std::move(written.error()));
            }
            if (event.queue_id != stored->queue_id) {
                written = repositories_.events->set_queue(connection, event.id, event.queue_id);
                if (!written) return fail(std::move(written.error()));
            }
            // `written` holds the row returned by the last write that ran, so the view shows the
            // name together with a changed group and queue.
            return to_event_view(*written);
        });
}

Result<state::StoredEvent, DomainError> EventService::set_event_enabled_tx(std::int32_t event_id,
                                                                           bool enabled) const {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) -> EventResult {
        // Looks the event up directly and not through find_global, so an event bound to an item
        // can be switched here as well.
        auto found = repositories_.events->find_by_id(connection, event_id);
        if (!found) return fail(std::move(found.error()));
        if (!*found) return fail(DomainError(DomainError::EventNotFound{event_id}));
        return repositories_.events->set_enabled(connection, event_id, enabled);
    });
}

Result<state::StoredEvent, DomainError> EventService::get_event_actions_tx(std::int32_t event_id) const {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) -> EventResult {
        auto event = find_global(*repositories_.events, connection, event_id);
        if (!event) return fail(std::move(event.error()));
        // The row found above names just the root list; the tree below it is read separately and
        // put into the event before it is returned.
        auto actions = load_action_tree(repositories_.action_tree, connection, event->action_list_id);
        if (!actions) return fail(std::move(actions.error()));
        event->actions = std::move(*actions);
        return event;
    });
}

Result<domain::view::EventActions, DomainError> EventService::set_event_actions(SetEventActionsDto event) const {
    // The id is optional in the input type, but this operation changes an existing event and does
    // not create one, so an empty id is refused before the database is used.
    if (!event.id) return fail(DomainError(DomainError::InvalidItemState{"Event id is required"}));
    const std::int32_t event_id = *event.id;
    return state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<domain::view::EventActions, DomainError> {
            auto stored = find_global(*repositories_.events, connection, event_id);
            if (!stored) return fail(std::move(stored.error()));
            // The mirror image of set_event: the stored name goes back unchanged and the settings
            // are replaced.
            auto written =
                repositories_.events->update_name_and_settings(connection, event_id, stored->name, event.settings);
            if (!written) return fail(std::move(written.error()));
            auto sources = save_event_subscriptions(*repositories_.sources, connection, event_id,
                                                    std::move(event.subscriptions));
            if (!sources) return fail(std::move(sources.error()));
            // The tree is saved under the event's existing root list, so action_list_id in the
            // event row stays valid and needs no update.
            auto actions = insert_action_tree(repositories_.action_tree, connection, std::move(event.actions),
                                              stored->action_list_id);
            if (!actions) return fail(std::move(actions.error()));

            // `written` was returned before the subscriptions and actions were saved, so the saved
            // ones are put in here; without this the answer could show the earlier contents.
            written->sources = std::move(*sources);
            written->actions = std::move(*actions);
            return to_event_actions_view(*written);
        });
}

// Reads the source completely, then writes a second event in the order the ids require: list,
// event row, subscriptions, actions. The copy keeps the name, group, queue, enabled flag and
// settings, so it differs from the source by its ids.
Result<domain::view::Event, DomainError> EventService::duplicate_event_tx(std::int32_t event_id) const {
    return state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<domain::view::Event, DomainError> {
            auto source = find_global(*repositories_.events, connection, event_id);
            if (!source) return fail(std::move(source.error()));
            auto actions = load_action_tree(repositories_.action_tree, connection, source->action_list_id);
            if (!actions) return fail(std::move(actions.error()));
            // The loaded tree is turned back into input form, because insert_action_tree takes the
            // same kind of data as an edit.
            std::vector<SetActionDto> copied_actions = copy_action_input(*actions);
            std::vector<SetEventSubscriptionDto> copied_sources = copy_subscriptions(source->sources);

            // The copy needs a root list of its own. Sharing the source's list would make an edit
            // or deletion of one event affect the other.
            auto list = repositories_.action_tree.lists->insert(connection);
            if (!list) return fail(std::move(list.error()));
            state::NewEvent copy;
            copy.action_list_id = list->id;
            copy.event_group_id = source->event_group_id;
            copy.queue_id = source->queue_id;
            copy.name = source->name;
            copy.enabled = source->enabled;
            copy.settings = source->settings;
            auto inserted = repositories_.events->insert(connection, copy);
            if (!inserted) return fail(std::move(inserted.error()));

            // Must follow the insert, since the subscriptions are attached to the new event's id.
            auto sources =
                save_event_subscriptions(*repositories_.sources, connection, inserted->id, std::move(copied_sources));
            if (!sources) return fail(std::move(sources.error()));
            auto saved = insert_action_tree(repositories_.action_tree, connection, std::move(copied_actions), list->id);
            if (!saved) return fail(std::move(saved.error()));
            // The view holds just fields of the event row, so the inserted row is enough and the
            // saved subscriptions and actions need not be read back.
            return to_event_view(*inserted);
        });
}

Result<void, DomainError> EventService::delete_event_tx(std::int32_t event_id) const {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) -> Result<void, DomainError> {
        // Besides checking that the event is global, this keeps a copy of the row, whose
        // action_list_id is still needed after the row is gone.
        auto event = find_global(*repositories_.events, connection, event_id);
        if (!event) return fail(std::move(event.error()));
        // Subscriptions refer to the event and go first, then the event, which refers to its root
        // list, and the lists last. In this order no row is deleted while one handled here still
        // points at it.
        if (auto deleted = repositories_.sources->delete_by_event(connection, event_id); !deleted)
            return fail(std::move(deleted.error()));
        if (auto deleted = repositories_.events->delete_many(connection, {event_id}); !deleted)
            return fail(std::move(deleted.error()));
        // The root list with every list nested below it, so no action of the event is left behind.
        return delete_action_lists(repositories_.action_tree, connection, {event->action_list_id});
    });
}

}  // namespace quorvane::application
