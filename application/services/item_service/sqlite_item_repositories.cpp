/*
 * Builds the sets of SQLite repositories that the item operations work through, the action tree
 * set being nested in the item set.
 */
#include "application/services/item_service/sqlite_item_repositories.hpp"

#include "state/repositories/sqlite_action_repository.hpp"
#include "state/repositories/sqlite_event_repository.hpp"
#include "state/repositories/sqlite_item_repository.hpp"

namespace quorvane::application {

// The braces fill the members by position, so the order here must follow their declaration:
// actions, action lists, then child lists.
ActionTreeRepositories sqlite_action_tree_repositories() {
    return {std::make_shared<state::SqliteActionRepository>(), std::make_shared<state::SqliteActionListRepository>(),
            std::make_shared<state::SqliteActionChildListRepository>()};
}

// Members are assigned by name, so their declaration order does not matter here, but a member
// added to the set has to be filled here as well.
ItemRepositories sqlite_item_repositories() {
    ItemRepositories repositories;
    repositories.items = std::make_shared<state::SqliteItemRepository>();
    repositories.states = std::make_shared<state::SqliteStateRepository>();
    repositories.triggers = std::make_shared<state::SqliteTriggerRepository>();
    repositories.events = std::make_shared<state::SqliteEventRepository>();
    repositories.event_sources = std::make_shared<state::SqliteEventSourceRepository>();
    repositories.action_tree = sqlite_action_tree_repositories();
    repositories.titles = std::make_shared<state::SqliteTitleRepository>();
    repositories.icons = std::make_shared<state::SqliteIconRepository>();
    repositories.colors = std::make_shared<state::SqliteColorRepository>();
    return repositories;
}

}  // namespace quorvane::application
