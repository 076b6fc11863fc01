/*
 * Wires the application's services together once and returns them in a single shared AppServices.
 * Construction follows dependencies: the notifier first, the client state before the profile,
 * client and board services, the variable service before the resolvers, and the resolvers before
 * the action engine. Repositories are mostly created afresh for each service; what the services
 * have in common is the database, the notifier, the client state and the ports passed in. Ports
 * needed more than once are copied until their last use, where several are moved.
 */
#include "desktop/app_services.hpp"

#include "application/services/item_service/sqlite_item_repositories.hpp"

#include <utility>

#include "application/engine/action_service.hpp"
#include "application/engine/value_source_resolvers.hpp"
#include "application/notifier.hpp"
#include "application/ports/plugin_options_port.hpp"
#include "application/services/board_service.hpp"
#include "application/services/client_fallback_policy.hpp"
#include "application/services/client_service.hpp"
#include "application/services/client_state_service.hpp"
#include "application/services/event_group_service.hpp"
#include "application/services/event_service.hpp"
#include "application/services/file_service.hpp"
#include "application/services/icon_folders.hpp"
#include "application/services/item_service/item_service.hpp"
#include "application/services/plugin_settings_service.hpp"
#include "application/services/profile_service.hpp"
#include "application/services/queue_service.hpp"
#include "application/services/source_options_service.hpp"
#include "application/services/transfer_service/transfer_service.hpp"
#include "application/services/variable_service.hpp"
#include "domain/value_source.hpp"
#include "domain/variable_store.hpp"
#include "state/repositories/sqlite_action_repository.hpp"
#include "state/repositories/sqlite_board_repository.hpp"
#include "state/repositories/sqlite_client_repository.hpp"
#include "state/repositories/sqlite_event_repository.hpp"
#include "state/repositories/sqlite_item_repository.hpp"
#include "state/repositories/sqlite_variable_repository.hpp"

namespace quorvane::desktop {

namespace {

// The client, profile and board repositories that the services consult about current state.
application::ClientFallbackPolicy client_profile_board() {
    // Each call builds a new policy with its own repository objects. No database goes in here; the
    // services that receive a policy are given it separately.
    return application::ClientFallbackPolicy(std::make_shared<state::SqliteClientRepository>(),
                                             std::make_shared<state::SqliteProfileRepository>(),
                                             std::make_shared<state::SqliteBoardRepository>());
}

}  // namespace

// The arguments are taken by value, and a shared pointer is null once it has been moved. A new
// service that needs one of them must be built above the line that moves it, or must turn that
// move into a copy.
std::shared_ptr<AppServices> app_services_new(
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
    std::shared_ptr<async::Clock> clock) {
    auto services = std::make_shared<AppServices>();
    // Built first because most services below take it. The broadcaster is copied, since the action
    // engine also needs it directly.
    const application::Notifier notifier(event_broadcaster, executor);
    // A shared copy for users of AppServices; the services below receive the local one.
    services->notifier = std::make_shared<const application::Notifier>(notifier);

    // The file store is copied here and again for the file and transfer services, so all three
    // work on the same one.
    services->items =
        std::make_shared<Locked<application::ItemService>>(database, application::sqlite_item_repositories(), file_store, notifier);
    services->files = std::make_shared<Locked<application::FileService>>(file_store);
    services->icons = std::make_shared<Locked<application::IconService>>(application_data);

    // One client-state service for everyone, so the profile, client and board services all see
    // the same current client, profile and board.
    services->client_state = std::make_shared<application::ClientStateService>(
        std::make_shared<state::SqliteClientRepository>(), std::make_shared<state::SqliteProfileRepository>(),
        std::make_shared<state::SqliteBoardRepository>(), client_profile_board(), database, persistent_state,
        notifier);
    // Needs the client state made just above; built earlier, it would be handed a null pointer.
    services->profiles = std::make_shared<Locked<application::ProfileService>>(
        std::make_shared<state::SqliteProfileRepository>(), std::make_shared<state::SqliteBoardRepository>(),
        application::sqlite_item_repositories(), client_profile_board(), services->client_state, database, notifier);
    // Takes the single item repository where the profile and board services take the whole item
    // set. It is also the only user of the presence port, which can therefore be moved.
    services->clients = std::make_shared<Locked<application::ClientService>>(
        std::make_shared<state::SqliteClientRepository>(), std::make_shared<state::SqliteProfileRepository>(),
        std::make_shared<state::SqliteBoardRepository>(), std::make_shared<state::SqliteItemRepository>(),
        services->client_state, database, notifier, std::move(presence));
    // Receives no client or profile repository of its own; those come in only through the fallback
    // policy and the shared client state.
    services->boards = std::make_shared<Locked<application::BoardService>>(
        std::make_shared<state::SqliteBoardRepository>(), application::sqlite_item_repositories(), client_profile_board(),
        services->client_state, database, notifier);

    // Must exist before the resolvers and the engine, which both hold this same service. It is
    // separate from variable_store, the in-memory argument that the plugin source resolver gets.
    services->variables = std::make_shared<application::LockedVariableService>(
        std::make_shared<state::SqliteVariableRepository>(), database, notifier);

    // One resolver for each of item state, system, variables and plugins, all given the same loop
    // executor. The order in which these arguments are evaluated is not fixed, so no pointer is
    // moved in one and read in another. The blocking pool, the catalogue and the variable store
    // are copied because they are needed again below.
    auto registry = application::build_resolver_registry(
        std::make_shared<application::ItemStateResolver>(database, std::make_shared<state::SqliteItemRepository>(),
                                                         blocking_pool, runs),
        std::make_shared<application::SystemResolver>(std::move(process_check), runs),
        std::make_shared<application::VariableResolver>(services->variables, runs),
        std::make_shared<application::PluginSourceResolver>(variable_store, std::move(query_gateway), catalog,
                                                            runs));
    // The finished registry moves into the engine, so resolvers have to be added before this
    // point. The engine takes the broadcaster itself rather than the notifier, and this is the
    // last use of the catalogue, the sound player and the action gateway.
    auto engine = application::new_action_service_state(
        std::make_shared<state::SqliteTriggerRepository>(), std::make_shared<state::SqliteActionRepository>(),
        std::make_shared<state::SqliteActionChildListRepository>(), std::make_shared<state::SqliteItemRepository>(),
        std::make_shared<state::SqliteStateRepository>(), std::make_shared<state::SqliteBoardRepository>(),
        std::make_shared<state::SqliteProfileRepository>(), event_broadcaster, database, std::move(sound_player),
        std::move(registry), std::move(catalog), std::move(action_gateway), services->variables);
    // Set on the engine state before the next line moves it into the service; an assignment after
    // that would reach only the emptied local. The item state resolver already holds its own copy
    // of the pool.
    engine.compiling = std::move(blocking_pool);
    // The service gets the same loop executor as the resolvers.
    services->actions = std::make_shared<application::LockedActionService>(std::move(engine), runs, std::move(clock));

    auto events_repository = std::make_shared<state::SqliteEventRepository>();
    // From here to the transfer service, the services take neither the notifier nor the client
    // state and do not refer to each other, so their order among themselves is free.
    services->events = std::make_shared<Locked<application::EventService>>(
        database, application::EventServiceRepositories{events_repository,
                                                        std::make_shared<state::SqliteEventSourceRepository>(),
                                                        std::make_shared<state::SqliteEventGroupRepository>(),
                                                        std::make_shared<state::SqliteQueueRepository>(),
                                                        application::sqlite_action_tree_repositories()});
    // The group and queue services make their own event repositories instead of sharing the one
    // above; the database argument is what they have in common.
    services->event_groups = std::make_shared<Locked<application::EventGroupService>>(
        std::make_shared<state::SqliteEventGroupRepository>(), std::make_shared<state::SqliteEventRepository>(),
        database);
    services->queues = std::make_shared<Locked<application::QueueService>>(
        std::make_shared<state::SqliteQueueRepository>(), std::make_shared<state::SqliteEventRepository>(), database);
    services->plugin_settings = std::make_shared<Locked<application::PluginSettingsService>>(
        std::make_shared<state::SqlitePluginSettingsRepository>(), database);

    // Spans profiles, boards and items, and gets the same file store as the item service.
    services->transfers = std::make_shared<Locked<application::TransferService>>(
        std::make_shared<state::SqliteProfileRepository>(), std::make_shared<state::SqliteBoardRepository>(),
        application::sqlite_item_repositories(), database, file_store);

    // Needs only the options port, with no database or notifier.
    services->source_options = std::make_shared<application::SourceOptionsService>(std::move(options_gateway));
    // Moved last because the plugin source resolver was given a copy above. Both pointers refer to
    // one store, so values put in through AppServices are the ones that resolver sees.
    services->variable_store = std::move(variable_store);
    return services;
}

}  // namespace quorvane::desktop
