/*
 * Adds events, event groups and queues to ItemWorld, with the services and the fixture sharing one
 * database and one set of repositories. A test saves an item that carries an event, or makes
 * queues and groups through their services, and uses the returned ids in further calls. Stored
 * events are read back through the repository, past the services.
 */
#pragma once

// The event, event group and queue services over a real database file, beside the item service
// of ItemWorld so that item-bound events can be made the way the editor makes them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/services/event_group_service.hpp"
#include "application/services/event_service.hpp"
#include "application/services/queue_service.hpp"
#include "state/repositories/sqlite_client_repository.hpp"
#include "support/application/item_world.hpp"

namespace quorvane::testing {

inline application::SetEventSubscriptionDto subscription(std::string group, std::string type,
                                                         std::optional<std::int32_t> id = std::nullopt,
                                                         std::optional<std::string> settings = std::nullopt) {
    return application::SetEventSubscriptionDto{std::move(group), std::move(type), id, std::move(settings)};
}

class EventWorld : public ItemWorld {
public:
    // An item at (row, col) of the world's board with one bound event; gives the event's id.
    std::int32_t item_bound_event(std::int32_t row = 0, std::int32_t col = 0,
                                  std::optional<std::int32_t> group = std::nullopt) {
        application::SetItemDto item;
        item.board_id = board_id;
        item.row = row;
        item.col = col;
        application::ReconcileEventDto event;
        event.name = "bound";
        event.actions = {action("bound-action")};
        event.subscriptions = {subscription("com.example", "tick")};
        item.events.push_back(std::move(event));
        const std::int32_t item_id = save(std::move(item));
        // The save gives only the item's id, so the event's id is read from the reloaded item.
        // at(0) is the event added above, and it throws if none was stored.
        const std::int32_t event_id = load(item_id).events.at(0).id;
        // Set on the stored event after the save, through the repository and not through the group
        // service. Without a group the event stays as the save left it.
        if (group) {
            must(repositories.events->set_group(database.connection(), event_id, *group));
        }
        return event_id;
    }

    std::int32_t new_queue(const std::string& name) { return must(queues.create_queue_tx(name)).id; }
    std::int32_t new_group(const std::string& name) { return must(groups.create_event_group_checked(name)).id; }

    [[nodiscard]] std::optional<state::StoredEvent> stored_event(std::int32_t id) {
        return must(repositories.events->find_by_id(database.connection(), id));
    }

    // Must stay declared above the services: members are built in this order and all three take
    // repositories from here. The base class is built earlier still, so database and repositories
    // are ready.
    application::EventServiceRepositories event_repositories{
        repositories.events, repositories.event_sources, std::make_shared<state::SqliteEventGroupRepository>(),
        std::make_shared<state::SqliteQueueRepository>(), repositories.action_tree};
    application::EventService events{database.database(), event_repositories};
    application::EventGroupService groups{event_repositories.groups, repositories.events, database.database()};
    application::QueueService queues{event_repositories.queues, repositories.events, database.database()};
};

}  // namespace quorvane::testing
