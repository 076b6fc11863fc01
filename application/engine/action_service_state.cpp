/*
 * Gathers the handles that the action engine's service works with into one ActionServiceState. The
 * caller's repositories, ports, database and variable service pass straight through by move, while
 * the run bookkeeping is created here, so two calls never share a run count, an idle notification
 * or a queue table. The header only declares Notify and QueueWorkers; creating them needs their
 * full definitions, which is why they are included here.
 */
#include "application/engine/action_service_state.hpp"

#include <utility>

#include "application/services/variable_service.hpp"
#include "kit/async/notify.hpp"
#include "application/engine/run_table.hpp"

namespace quorvane::application {

ActionServiceState new_action_service_state(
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
    std::shared_ptr<LockedVariableService> variable_service) {
    // The values are matched to the struct's fields by position, so a field added or moved there
    // needs the same change here. The last field, `compiling`, is not listed and keeps its null
    // default.
    return ActionServiceState{
        std::move(trigger_repository),
        std::move(action_repository),
        std::move(action_child_list_repository),
        std::move(item_repository),
        std::move(state_repository),
        std::move(board_repository),
        std::move(profile_repository),
        std::move(event_broadcaster),
        std::move(database),
        std::make_shared<std::atomic<std::uint64_t>>(0),
        std::make_shared<async::Notify>(),
        std::move(audio_player),
        std::move(resolver_registry),
        std::move(plugin_catalog),
        std::move(plugin_actions),
        std::move(variable_service),
        std::make_shared<QueueWorkers>(),
    };
}

}  // namespace quorvane::application
