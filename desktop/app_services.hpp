#pragma once

// Builds the application services once, over the open database and the shell's adapters: the
// only place where each service is given its repositories and ports, where services are wired to
// each other, and where the value-source resolvers are registered.

#include <filesystem>
#include <memory>

#include "desktop/app_state.hpp"
#include "kit/async/executors.hpp"
#include "state/db/database.hpp"

namespace quorvane::async {
class BlockingPool;
class Clock;
}  // namespace quorvane::async

namespace quorvane::application {
class AudioPlayer;
class ClientPresence;
class EventBroadcaster;
class FileStore;
class PersistentStateStore;
class PluginActionPort;
class PluginOptionsPort;
class PluginQueryPort;
class SystemQuery;
}  // namespace quorvane::application

namespace quorvane::domain {
class ValueSourceResolverRegistry;
}

namespace quorvane::desktop {

// Does no input or output and cannot fail. `executor` is the task pool that runs the spawned
// announcements of the editor's services; `runs` (the LAN server's loop) runs the action runs,
// their announcements and resolver lookups; `blocking_pool` runs the item-state lookups; `clock`
// times the delay steps.
[[nodiscard]] std::shared_ptr<AppServices> app_services_new(
    state::Database database, std::filesystem::path application_data,
    std::shared_ptr<application::FileStore> file_store,
    std::shared_ptr<application::PersistentStateStore> persistent_state,
    std::shared_ptr<application::EventBroadcaster> event_broadcaster,
    std::shared_ptr<const application::ClientPresence> presence,
    std::shared_ptr<application::AudioPlayer> sound_player, std::shared_ptr<application::SystemQuery> process_check,
    std::shared_ptr<application::PluginQueryPort> query_gateway,
    std::shared_ptr<application::PluginOptionsPort> options_gateway,
    std::shared_ptr<application::PluginActionPort> action_gateway,
    std::shared_ptr<application::PluginCatalogPort> catalog, std::shared_ptr<domain::VariableStore> variable_store,
    async::PoolExecutor executor, async::LoopExecutor runs, std::shared_ptr<async::BlockingPool> blocking_pool,
    std::shared_ptr<async::Clock> clock);

}  // namespace quorvane::desktop
