#pragma once

// Everything the action engine's service works with: its own repository handles, the database,
// the ports through which a run reaches the outside, the resolver registry, the variable service
// and the run bookkeeping, which starts empty.

#include <atomic>
#include <cstdint>
#include <memory>

#include "state/db/database.hpp"
#include "state/ports/audio_player.hpp"
#include "state/ports/event_broadcaster.hpp"
#include "state/ports/plugin_action_port.hpp"
#include "state/ports/plugin_catalog_port.hpp"
#include "state/ports/variable_service.hpp"
#include "state/repositories/action_repository.hpp"
#include "state/repositories/board_repository.hpp"
#include "state/repositories/item_repository.hpp"

namespace quorvane::async {
class Notify;
}

namespace quorvane::domain {
class ValueSourceResolverRegistry;
}

namespace quorvane::state {

struct RunTable;  // state/repositories/run_table.hpp

struct ActionServiceState {
    std::shared_ptr<const TriggerRepository> trigger_repository;
    std::shared_ptr<const ActionRepository> action_repository;
    std::shared_ptr<const ActionChildListRepository> action_child_list_repository;
    std::shared_ptr<const ItemRepository> item_repository;
    std::shared_ptr<const StateRepository> state_repository;
    std::shared_ptr<const BoardRepository> board_repository;
    std::shared_ptr<const ProfileRepository> profile_repository;
    // The one the application services use.
    std::shared_ptr<EventBroadcaster> event_broadcaster;
    Database database;
    // Queued event runs handed to tasks of their own and not yet ended; changed only atomically.
    std::shared_ptr<std::atomic<std::uint64_t>> run_count;
    // Woken, all waiters at once, by the change that brings run_count back to 0.
    std::shared_ptr<async::Notify> idle_notification;
    std::shared_ptr<AudioPlayer> audio_player;
    std::shared_ptr<const domain::ValueSourceResolverRegistry> resolver_registry;
    std::shared_ptr<PluginCatalogPort> plugin_catalog;
    std::shared_ptr<PluginActionPort> plugin_actions;
    std::shared_ptr<VariableServiceRecord> variable_service;
    std::shared_ptr<RunTable> run_table;
};

// Moves the handles in unchanged and creates the run count (0), the idle notification (no
// waiter) and the empty run table. Calls nothing on any handle and cannot fail.
[[nodiscard]] ActionServiceState new_action_service_state(
    std::shared_ptr<const TriggerRepository> trigger_repository,
    std::shared_ptr<const ActionRepository> action_repository,
    std::shared_ptr<const ActionChildListRepository> action_child_list_repository,
    std::shared_ptr<const ItemRepository> item_repository,
    std::shared_ptr<const StateRepository> state_repository,
    std::shared_ptr<const BoardRepository> board_repository,
    std::shared_ptr<const ProfileRepository> profile_repository,
    std::shared_ptr<EventBroadcaster> event_broadcaster, Database database,
    std::shared_ptr<AudioPlayer> audio_player,
    std::shared_ptr<const domain::ValueSourceResolverRegistry> resolver_registry,
    std::shared_ptr<PluginCatalogPort> plugin_catalog, std::shared_ptr<PluginActionPort> plugin_actions,
    std::shared_ptr<VariableServiceRecord> variable_service);

}  // namespace quorvane::state
