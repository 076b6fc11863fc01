#pragma once

// The SQLite repositories behind the item operations, for every test world that saves items.

#include <memory>

#include "application/services/item_service/item_repositories.hpp"
#include "state/repositories/sqlite_action_repository.hpp"
#include "state/repositories/sqlite_event_repository.hpp"
#include "state/repositories/sqlite_item_repository.hpp"

namespace quorvane::testing {

inline application::ItemRepositories sqlite_item_repositories() {
    application::ItemRepositories repositories;
    repositories.items = std::make_shared<state::SqliteItemRepository>();
    repositories.states = std::make_shared<state::SqliteStateRepository>();
    repositories.triggers = std::make_shared<state::SqliteTriggerRepository>();
    repositories.events = std::make_shared<state::SqliteEventRepository>();
    repositories.event_sources = std::make_shared<state::SqliteEventSourceRepository>();
    repositories.action_tree.actions = std::make_shared<state::SqliteActionRepository>();
    repositories.action_tree.lists = std::make_shared<state::SqliteActionListRepository>();
    repositories.action_tree.child_lists = std::make_shared<state::SqliteActionChildListRepository>();
    repositories.titles = std::make_shared<state::SqliteTitleRepository>();
    repositories.icons = std::make_shared<state::SqliteIconRepository>();
    repositories.colors = std::make_shared<state::SqliteColorRepository>();
    return repositories;
}

}  // namespace quorvane::testing
