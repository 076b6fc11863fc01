#pragma once

// Everything the action engine's service works with: its own repository handles, the database,
// the ports through which a run reaches the outside, the resolver registry, the shared variable
// service and the run bookkeeping, which starts empty.

#include <atomic>
#include <cstdint>
#include <memory>

#include "application/ports/audio_player.hpp"
#include "application/ports/event_broadcaster.hpp"
#include "application/ports/plugin_action_port.hpp"
#include "application/ports/plugin_catalog_port.hpp"
#include "state/db/database.hpp"
#include "state/repositories/action_repository.hpp"
#include "state/repositories/board_repository.hpp"
#include "state/repositories/item_repository.hpp"

namespace quorvane::async {
class BlockingPool;
class Notify;
}

namespace quorvane::domain {
class ValueSourceResolverRegistry;
}

namespace quorvane::application {

struct LockedVariableService;  // application/services/variable_service.hpp
struct QueueWorkers;           // application/engine/run_table.hpp

struct ActionServiceState {
    std::shared_ptr<const state::TriggerRepository> trigger_repository;
    std::shared_ptr<const state::ActionRepository> action_repository;
    std::shared_ptr<const state::ActionChildListRepository> action_child_list_repository;
    std::shared_ptr<const state::ItemRepository> item_repository;
    std::shared_ptr<const state::StateRepository> state_repository;
    std::shared_ptr<const state::BoardRepository> board_repository;
    std::shared_ptr<const state::ProfileRepository> profile_repository;
    // The one the application services use.
    std::shared_ptr<EventBroadcaster> event_broadcaster;
    state::Database database;
    // Event runs spawned or sent to a queue and not yet ended; changed only atomically.
    std::shared_ptr<std::atomic<std::uint64_t>> active_event_runs;
    // Woken, all waiters at once, by the change that brings active_event_runs back to 0.
    std::shared_ptr<async::Notify> event_runs_idle;
    std::shared_ptr<AudioPlayer> audio_player;
    std::shared_ptr<const domain::ValueSourceResolverRegistry> resolver_registry;
    std::shared_ptr<PluginCatalogPort> plugin_catalog;
    std::shared_ptr<PluginActionPort> plugin_actions;
    // Shared with the editor's commands and the variables value source; used under its lock.
    std::shared_ptr<LockedVariableService> variable_service;
    // Queue id to the sending end of that queue's channel.
    std::shared_ptr<QueueWorkers> queue_workers;
    // Where a press's large tree is compiled, off the runs' thread; unset, every tree compiles
    // where it is pressed. Joined before the service goes.
    std::shared_ptr<async::BlockingPool> compiling = nullptr;
};

// Moves the handles in unchanged and creates the run count (0), the idle notification (no
// waiter) and the empty queue table. Calls nothing on any handle and cannot fail.
[[nodiscard]] ActionServiceState new_action_service_state(
    std::shared_ptr<const state::TriggerRepository> trigger_repository,
    std::shared_ptr<const state::ActionRepository> action_repository,
    std::shared_ptr<const state::ActionChildListRepository> action_child_list_repository,
    std::shared_ptr<const state::ItemRepository> item_repository,
    std::shared_ptr<const state::StateRepository> state_repository,
    std::shared_ptr<const state::BoardRepository> board_repository,
    std::shared_ptr<const state::ProfileRepository> profile_repository,
    std::shared_ptr<EventBroadcaster> event_broadcaster, state::Database database,
    std::shared_ptr<AudioPlayer> audio_player,
    std::shared_ptr<const domain::ValueSourceResolverRegistry> resolver_registry,
    std::shared_ptr<PluginCatalogPort> plugin_catalog, std::shared_ptr<PluginActionPort> plugin_actions,
    std::shared_ptr<LockedVariableService> variable_service);

}  // namespace quorvane::application
