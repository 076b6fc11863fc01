/*
 * Builds the application's services through app_services_new and checks that they are wired to
 * each other and to the objects handed in. AppServicesWorld owns the database, the data folder,
 * the executors and the fakes, and passes them all to that one call. Value sources are then
 * resolved through the registry held by the action service, which shows which resolver a group
 * reaches and what data stands behind it. The last test changes the current profile, board and
 * client through one service and deletes them through another, which works only if all of them
 * share one state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "application/engine/action_service.hpp"
#include "application/engine/condition_evaluation.hpp"
#include "application/ports/plugin_options_port.hpp"
#include "application/services/board_service.hpp"
#include "application/services/client_service.hpp"
#include "application/services/client_state_service.hpp"
#include "application/services/event_group_service.hpp"
#include "application/services/event_service.hpp"
#include "application/services/icon_folders.hpp"
#include "application/services/item_service/item_service.hpp"
#include "application/services/plugin_settings_service.hpp"
#include "application/services/profile_service.hpp"
#include "application/services/queue_service.hpp"
#include "application/services/source_options_service.hpp"
#include "application/services/variable_service.hpp"
#include "desktop/adapters/file_store.hpp"
#include "desktop/adapters/settings_store.hpp"
#include "desktop/adapters/system_query.hpp"
#include "desktop/app_services.hpp"
#include "domain/value_source.hpp"
#include "domain/variable_store.hpp"
#include "kit/async/clock.hpp"
#include "kit/async/task_pool.hpp"
#include "state/repositories/sqlite_item_repository.hpp"
#include "support/application/fake_client_presence.hpp"
#include "support/application/fake_plugin_catalog.hpp"
#include "support/application/fake_plugin_ports.hpp"
#include "support/application/item_world.hpp"
#include "support/application/recording_broadcaster.hpp"
#include "support/application/run_task.hpp"
#include "support/plugin/temp_folder.hpp"
#include "support/state/temp_database.hpp"

namespace quorvane::testing {
namespace {

// The options gateway is only handed on; answers nothing.
class SilentOptions final : public application::PluginOptionsPort {
public:
    boost::asio::awaitable<std::optional<std::vector<domain::OperandOption>>> resolve_options(std::string, std::string,
                                                                                            json::Value) override {
        // An empty optional, as opposed to an empty list, stands for no answer.
        co_return std::nullopt;
    }
};

// The composition root over a real database file, the real file, state-store and process-check
// adapters, and recording fakes of the ports that reach the editor and the plugins.
class AppServicesWorld {
public:
    // The services are built in the body because they need nearly every other member. The data
    // path is given three times, as the data folder, to the file store and for the store file, and
    // must be the same folder: the tests look for both "icons" and "store.json" in it.
    AppServicesWorld() {
        services = desktop::app_services_new(
            database.database(), data.path(), std::make_shared<desktop::FileStoreAdapter>(data.path()),
            std::make_shared<desktop::JsonPersistentStateStore>(desktop::open_store_file(data.path())), broadcaster,
            presence, audio, std::make_shared<desktop::SystemQueryAdapter>(*blocking), query, options, actions,
            catalog, variable_store, async::PoolExecutor(runner.executor()),
            async::LoopExecutor(runner.executor()), blocking, clock);
    }

    // Runs the task on the runner whose executors the services were given and hands back its
    // result.
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return runner.run(std::move(task));
    }

    // Resolves a source in two steps: the group picks a resolver from the registry, then that
    // resolver is awaited with the item and the source. Sources that belong to no item leave the
    // item empty.
    std::optional<domain::VariableValue> resolve(const domain::SourceRef& source,
                                                 std::optional<std::int32_t> item = std::nullopt) {
        // The registry is taken from the action service's collaborators, so the tests go through
        // the one that running actions use.
        const auto& registry = services->actions->service.collaborators()->resolver_registry;
        const auto resolver = registry->resolve(source.group);
        // Throwing keeps a missing resolver apart from an empty optional, which is a resolver's
        // own way to say it has no value.
        if (!resolver) throw std::runtime_error("no resolver for " + source.group);
        return run(application::await_resolver(*resolver, item, source));
    }

    // Asks the service anew on each call, so a test sees the state after its latest change and not
    // an older copy.
    domain::view::ClientState client_state() { return must(run(services->client_state->get_client_state())); }
    // Needs a profile with at least one board. The tests call it right after create_profile, which
    // must therefore make a first board itself.
    std::int32_t first_board(std::int32_t profile) {
        return must(services->boards->service.list_boards(profile)).front().id;
    }

    TempDatabase database;
    TempFolder data;
    TaskRunner runner{2};
    std::shared_ptr<async::BlockingPool> blocking = std::make_shared<async::BlockingPool>(2);
    std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
    std::shared_ptr<RecordingBroadcaster> broadcaster = std::make_shared<RecordingBroadcaster>();
    std::shared_ptr<FakeClientPresence> presence = std::make_shared<FakeClientPresence>();
    std::shared_ptr<RecordingAudioPlayer> audio = std::make_shared<RecordingAudioPlayer>();
    std::shared_ptr<FakePluginQuery> query = std::make_shared<FakePluginQuery>();
    std::shared_ptr<SilentOptions> options = std::make_shared<SilentOptions>();
    std::shared_ptr<FakePluginActions> actions = std::make_shared<FakePluginActions>();
    std::shared_ptr<FakePluginCatalog> catalog = std::make_shared<FakePluginCatalog>();
    // Kept by the world so that a test can push values into it as a plugin would, and can compare
    // it with the store the services hold.
    std::shared_ptr<domain::VariableStore> variable_store = domain::VariableStore::create();
    // Declared last and so destroyed first, while the database, the executors and the fakes it was
    // built from still exist.
    std::shared_ptr<desktop::AppServices> services;
};

// By default a source is of the Variable kind with an empty argument object; a source that has to
// be asked for must name the Query kind.
domain::SourceRef source(std::string group, std::string key, json::Value args = json::Value(json::Object()),
                         domain::SourceKind kind = domain::SourceKind::Variable) {
    return domain::SourceRef{std::move(group), std::move(key), std::move(args), kind, std::nullopt};
}

// The arguments of "appRunning": app_args("x") gives {"app":"x"}.
json::Value app_args(const std::string& name) {
    json::Object args;
    args.add("app", json::Value(name));
    return json::Value(std::move(args));
}

TEST(AppServices, EveryServiceIsBuiltAndTheStoresAreTheOnesGiven) {
    AppServicesWorld world;
    const auto& services = *world.services;
    EXPECT_TRUE(services.items && services.icons && services.profiles && services.clients && services.boards &&
                services.client_state && services.actions && services.events && services.event_groups &&
                services.queues && services.variables && services.plugin_settings && services.notifier);
    // These compare shared pointers, so they require the very same object and would fail for a
    // copy with equal contents.
    EXPECT_EQ(services.variable_store, world.variable_store);
    EXPECT_EQ(services.source_options->port(), world.options);
    EXPECT_EQ(services.notifier->broadcaster(), world.broadcaster);
    // The action service runs with the same variable service as the editor's commands.
    EXPECT_EQ(services.actions->service.collaborators()->variable_service, services.variables);
    // The icon listing is over the application data folder: its "icons" folder is made there.
    must(services.icons->service.list_icons());
    EXPECT_TRUE(std::filesystem::is_directory(world.data.path() / "icons"));
}

TEST(AppServices, ValueSourcesReachTheResolverOfTheirGroupAndEveryOtherGroupThePluginResolver) {
    AppServicesWorld world;
    const auto& registry = world.services->actions->service.collaborators()->resolver_registry;
    struct Case {
        std::string group;
        std::string resolver;
    };
    // Group names are matched whole and with their case: "Item" and "variable" miss "item" and
    // "variables" and go to the plugin resolver. So do the empty group and "plugin", which is
    // treated like any other unknown name.
    for (const Case& routed : {Case{"item", "item"}, Case{"system", "system"}, Case{"variables", "variables"},
                               Case{"com.example.deck", "plugin"}, Case{"plugin", "plugin"}, Case{"Item", "plugin"},
                               Case{"variable", "plugin"}, Case{"", "plugin"}}) {
        const auto resolver = registry->resolve(routed.group);
        ASSERT_TRUE(resolver) << routed.group;
        EXPECT_EQ(resolver->name(), routed.resolver) << routed.group;
    }
}

// Gives each resolver a value through the service, store or fake it should read from, then
// resolves it. A resolver wired to a different object would not find the value.
TEST(AppServices, EachResolverWorksOverWhatTheRootGaveIt) {
    AppServicesWorld world;
    // "item": the item repository and the database the item service writes.
    const std::int32_t profile = must(world.services->profiles->service.create_profile("P"));
    const std::int32_t board = world.first_board(profile);
    // The item is written through the service at row 0, column 0 of the profile's first board,
    // with one state whose title is "Hello".
    application::SetItemDto request{board, 0, 0};
    request.states = {state_with_title("first-state", "Hello")};
    must(world.services->items->service.set_item_tx(std::move(request)));
    // Reads through the repository on the same database, because the item's id and the numeric id
    // of its state are needed for set_state.
    const auto item = must(state::SqliteItemRepository().find_at_position(world.database.connection(),
                                                                          state::ItemPosition{board, 0, 0}));
    ASSERT_TRUE(item);
    const auto stored = must(state::SqliteItemRepository().load_with_details(world.database.connection(), item->id));
    // Makes the stored state the current one. The numeric id is used here, while the "state"
    // source answers with the text "first-state".
    must(world.services->items->service.set_state(item->id, stored->states.at(0).id));
    EXPECT_EQ(world.resolve(source("item", "state"), item->id), domain::VariableValue("first-state"));
    EXPECT_EQ(world.resolve(source("item", "title"), item->id), domain::VariableValue("Hello"));

    // "system": the process check, which finds this very test program.
    const std::string own_name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    EXPECT_EQ(world.resolve(source("system", "appRunning", app_args(own_name))), domain::VariableValue(true));
    // A program that is not running gives the value false, which differs from giving no value.
    EXPECT_EQ(world.resolve(source("system", "appRunning", app_args("no-such-program-here"))),
              domain::VariableValue(false));

    // "variables": the variable service of the root, in-memory value first.
    const auto variable = must(world.run(
        world.services->variables->service.create_variable("Count", domain::VariableType::Number, false)));
    // The variable is created as not persistent, and its value is set through the service, from
    // which the resolver has to get it.
    must(world.run(world.services->variables->service.set_value(variable.uuid, domain::VariableValue(4.0))));
    // The key of a variable source is the variable's uuid and not its name, "Count".
    EXPECT_EQ(world.resolve(source("variables", variable.uuid)), domain::VariableValue(4.0));

    // Any other group: the variable store for pushed values, the query gateway for asked ones.
    world.variable_store->set("com.example.deck", "level", json::Value(7));
    // Pushed under a group that differs from "item" only by its capital letter, to set a trap for
    // the lookup below.
    world.variable_store->set("Item", "state", json::Value("pushed"));
    world.query->answer("volume", json::Value(0.5));
    // The integer 7 that was pushed comes back as the number 7.0.
    EXPECT_EQ(world.resolve(source("com.example.deck", "level")), domain::VariableValue(7.0));
    // The item is passed along and has a current state, so a lookup that ignored case would answer
    // "first-state" instead of "pushed".
    EXPECT_EQ(world.resolve(source("Item", "state"), item->id), domain::VariableValue("pushed"));
    EXPECT_EQ(world.resolve(source("com.example.deck", "volume", json::Value(json::Object()),
                                   domain::SourceKind::Query),
                            item->id),
              domain::VariableValue(0.5));
    // A single call: the two variable sources above were answered from the store without asking
    // the gateway.
    ASSERT_EQ(world.query->calls().size(), 1u);
    EXPECT_EQ(world.query->calls()[0].plugin_id, "com.example.deck");
}

// Each part sets something as current through the client-state service, deletes it through the
// service that owns it, and reads the state back. Were the services to hold separate states, the
// deleted id would still be current.
TEST(AppServices, ProfileClientAndBoardServicesShareTheOneCurrentState) {
    AppServicesWorld world;
    auto& services = *world.services;
    const std::int32_t first = must(services.profiles->service.create_profile("First"));
    const std::int32_t second = must(services.profiles->service.create_profile("Second"));
    // Noted before any deletion, since it is the board that both repairs below must fall back to.
    const std::int32_t first_board = world.first_board(first);

    // The profile service repairs the state the client-state service hands out.
    must(world.run(services.client_state->set_current_profile_id(second)));
    EXPECT_EQ(world.client_state().profile_id, second);
    EXPECT_TRUE(must(world.run(services.profiles->service.delete_profile(second))));
    EXPECT_EQ(world.client_state().profile_id, first);
    // The board is repaired with the profile: after the fallback it is the first board of the
    // remaining profile.
    EXPECT_EQ(world.client_state().board_id, first_board);

    // So does the board service.
    const std::int32_t folder = must(services.boards->service.create_board(first));
    // The new board is a second one in the same profile, so after its deletion the state can
    // return to first_board without changing profile.
    must(world.run(services.client_state->set_current_board_id(folder)));
    EXPECT_EQ(world.client_state().board_id, folder);
    EXPECT_TRUE(must(world.run(services.boards->service.delete_board(folder))));
    EXPECT_EQ(world.client_state().board_id, first_board);

    // And the client service: its client becomes current, and deleting it clears that.
    const auto client = must(services.clients->service.create_client("Tablet", first, first_board));
    must(world.run(services.client_state->set_current_client_id(client.id)));
    EXPECT_EQ(world.client_state().client_id, client.id);
    EXPECT_TRUE(must(world.run(services.clients->service.delete_client(client.id))));
    // A deleted client has no replacement, unlike a profile or a board: the id becomes empty.
    EXPECT_EQ(world.client_state().client_id, std::nullopt);
    // Clearing the client must leave the rest of the state alone, so the profile is still the
    // first.
    EXPECT_EQ(world.client_state().profile_id, first);

    // The state lives in the persistent-state store in the application data folder.
    EXPECT_TRUE(std::filesystem::exists(world.data.path() / "store.json"));
}

}  // namespace
}  // namespace quorvane::testing
