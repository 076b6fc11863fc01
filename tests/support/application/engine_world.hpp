#pragma once

// The action engine over a real database file, with the item service to store items, triggers
// and actions, the real resolvers, and fakes of every port: compile, run and start runs as the
// server would.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/engine/action_service.hpp"
#include "application/engine/value_source_resolvers.hpp"
#include "application/ports/navigator.hpp"
#include "application/services/variable_service.hpp"
#include "domain/run_store.hpp"
#include "domain/variable_store.hpp"
#include "kit/async/clock.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"
#include "state/repositories/sqlite_action_repository.hpp"
#include "state/repositories/sqlite_variable_repository.hpp"
#include "support/application/fake_navigator.hpp"
#include "support/application/fake_plugin_catalog.hpp"
#include "support/application/fake_plugin_ports.hpp"
#include "support/application/item_world.hpp"

namespace quorvane::testing {

// A stored action of the given group and type with its settings text. Action uuids are unique in
// the whole database, so each gets "#<n>" appended.
inline application::SetActionDto stored_action(std::string uuid, std::string type, std::optional<std::string> settings = {},
                                               std::string group = "system",
                                               std::map<std::string, std::vector<application::SetActionDto>> children = {}) {
    application::SetActionDto built;
    static std::atomic<int> next{0};
    built.uuid = std::move(uuid) + "#" + std::to_string(next++);
    built.type = std::move(type);
    built.group = std::move(group);
    built.settings = std::move(settings);
    built.children = std::move(children);
    return built;
}

// Lets DEBUG events through while it lives (the engine checks the filter before it builds one).
class DebugLogging {
public:
    DebugLogging() { log::set_filter("debug"); }
    ~DebugLogging() { log::set_filter("info"); }
    DebugLogging(const DebugLogging&) = delete;
    DebugLogging& operator=(const DebugLogging&) = delete;
};

class EngineWorld {
public:
    EngineWorld() = default;
    EngineWorld(const EngineWorld&) = delete;
    EngineWorld& operator=(const EngineWorld&) = delete;

    // Saves an item at (row, 0) with states "s0".."s<n-1>" (uuids "<prefix>-s<i>") and one
    // trigger per entry of `triggers`; gives its id. The first state is current.
    std::int32_t save_item(std::vector<application::SetTriggerDto> triggers, std::size_t states = 2,
                           std::int32_t row = 0, const std::string& prefix = "item") {
        application::SetItemDto request{items.board_id, row, 0};
        for (std::size_t index = 0; index < states; ++index) {
            request.states.push_back(state_with_title(prefix + "-s" + std::to_string(index), "s" + std::to_string(index)));
        }
        request.triggers = std::move(triggers);
        const std::int32_t id = items.save(std::move(request));
        const auto loaded = items.load(id);
        if (!loaded.states.empty()) must(items.service.set_state(id, loaded.states.front().id));
        return id;
    }

    // The steps of an item's trigger, or the error.
    application::ActionService::Compiled compile_trigger(const std::string& type, std::int32_t item_id) {
        return service.compile_item_trigger(type, item_id);
    }

    // Executes the steps to their end on the task pool.
    void run(const application::Steps& steps, std::optional<std::int32_t> item_id,
             application::Navigator& run_navigator, domain::RunStore& store) {
        items.runner.run(application::execute_run(*service.collaborators(), item_id, steps, run_navigator, store));
    }
    void run(const application::Steps& steps, std::optional<std::int32_t> item_id) {
        auto store = domain::RunStore::create();
        run(steps, item_id, *navigator, *store);
    }

    // The id of the item's current state.
    std::optional<std::int32_t> current_state(std::int32_t item_id) {
        auto found = must(items.repositories.items->find_by_id(items.database.connection(), item_id));
        if (!found || !found->state) return std::nullopt;
        return found->state->id;
    }
    std::vector<std::int32_t> state_ids(std::int32_t item_id) {
        std::vector<std::int32_t> ids;
        for (const auto& stored : items.load(item_id).states) ids.push_back(stored.id);
        return ids;
    }

    ItemWorld items;
    std::shared_ptr<FakePluginCatalog> catalog = std::make_shared<FakePluginCatalog>();
    std::shared_ptr<RecordingAudioPlayer> audio = std::make_shared<RecordingAudioPlayer>();
    std::shared_ptr<FakePluginActions> plugin_actions = std::make_shared<FakePluginActions>();
    std::shared_ptr<FakePluginQuery> plugin_query = std::make_shared<FakePluginQuery>();
    std::shared_ptr<FakeSystemQuery> system = std::make_shared<FakeSystemQuery>();
    std::shared_ptr<FakeNavigator> navigator = std::make_shared<FakeNavigator>();
    std::shared_ptr<domain::VariableStore> variable_store = domain::VariableStore::create();
    std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
    std::shared_ptr<async::BlockingPool> blocking = std::make_shared<async::BlockingPool>(2);
    std::shared_ptr<application::LockedVariableService> variables =
        std::make_shared<application::LockedVariableService>(std::make_shared<state::SqliteVariableRepository>(),
                                                             items.database.database(),
                                                             application::Notifier(items.broadcaster, items.runner.executor()));
    std::shared_ptr<domain::ValueSourceResolverRegistry> registry = application::build_resolver_registry(
        std::make_shared<application::ItemStateResolver>(items.database.database(), items.repositories.items, blocking,
                                                         items.runner.executor()),
        std::make_shared<application::SystemResolver>(system, items.runner.executor()),
        std::make_shared<application::VariableResolver>(variables, items.runner.executor()),
        std::make_shared<application::PluginSourceResolver>(variable_store, plugin_query, catalog,
                                                            items.runner.executor()));
    application::ActionService service{
        application::new_action_service_state(
            std::make_shared<state::SqliteTriggerRepository>(), std::make_shared<state::SqliteActionRepository>(),
            std::make_shared<state::SqliteActionChildListRepository>(), items.repositories.items,
            items.repositories.states, std::make_shared<state::SqliteBoardRepository>(),
            std::make_shared<state::SqliteProfileRepository>(), items.broadcaster, items.database.database(), audio,
            registry, catalog, plugin_actions, variables),
        async::LoopExecutor(items.runner.executor()), clock};
};

}  // namespace quorvane::testing
