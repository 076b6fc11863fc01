#include <gtest/gtest.h>

#include <memory>

#include "application/engine/action_service_state.hpp"
#include "application/notifier.hpp"
#include "application/services/variable_service.hpp"
#include "domain/value_source.hpp"
#include "kit/async/task_pool.hpp"
#include "application/engine/run_table.hpp"
#include "state/repositories/sqlite_action_repository.hpp"
#include "state/repositories/sqlite_board_repository.hpp"
#include "state/repositories/sqlite_item_repository.hpp"
#include "state/repositories/sqlite_variable_repository.hpp"
#include "support/application/fake_plugin_catalog.hpp"
#include "support/application/recording_broadcaster.hpp"
#include "support/state/temp_database.hpp"

namespace quorvane::application {
namespace {

// Satisfies the audio port with an immediate success. The co_return is what makes the body a
// coroutine, so the awaitable return type needs no other machinery.
struct Player : AudioPlayer {
    boost::asio::awaitable<Result<void, domain::DomainError>> play_sound(std::string) override { co_return Result<void, domain::DomainError>(); }
};
// Answers each trigger with nullopt, meaning no produced values, and ignores its arguments.
struct Actions : PluginActionPort {
    boost::asio::awaitable<std::optional<ProducedValues>> trigger(std::string, std::string, std::string,
                                                                  std::optional<std::int32_t>, std::string,
                                                                  json::Value) override {
        co_return std::nullopt;
    }
};

TEST(ActionServiceState, MovesEveryHandleInUnchangedAndStartsTheBookkeepingEmpty) {
    // Database and pool are declared first, so they are destroyed last, after the variable service
    // and the record that were built on them.
    testing::TempDatabase database;
    async::TaskPool pool(1);
    auto triggers = std::make_shared<state::SqliteTriggerRepository>();
    auto actions = std::make_shared<state::SqliteActionRepository>();
    auto child_lists = std::make_shared<state::SqliteActionChildListRepository>();
    auto items = std::make_shared<state::SqliteItemRepository>();
    auto states = std::make_shared<state::SqliteStateRepository>();
    auto boards = std::make_shared<state::SqliteBoardRepository>();
    auto profiles = std::make_shared<state::SqliteProfileRepository>();
    auto broadcaster = std::make_shared<testing::RecordingBroadcaster>();
    auto player = std::make_shared<Player>();
    auto registry = std::make_shared<domain::ValueSourceResolverRegistry>();
    auto catalog = std::make_shared<testing::FakePluginCatalog>();
    auto plugin_actions = std::make_shared<Actions>();
    auto variables = std::make_shared<LockedVariableService>(std::make_shared<state::SqliteVariableRepository>(),
                                                             database.database(),
                                                             Notifier(broadcaster, pool.executor()));

    // The handles are passed as named variables, so the test keeps its own reference to each and
    // can compare it with the record afterwards.
    const auto state =
        new_action_service_state(triggers, actions, child_lists, items, states, boards, profiles, broadcaster,
                                 database.database(), player, registry, catalog, plugin_actions, variables);

    EXPECT_EQ(state.trigger_repository, triggers);
    EXPECT_EQ(state.action_repository, actions);
    EXPECT_EQ(state.action_child_list_repository, child_lists);
    EXPECT_EQ(state.item_repository, items);
    EXPECT_EQ(state.state_repository, states);
    EXPECT_EQ(state.board_repository, boards);
    EXPECT_EQ(state.profile_repository, profiles);
    EXPECT_EQ(state.event_broadcaster, broadcaster);
    EXPECT_EQ(state.audio_player, player);
    EXPECT_EQ(state.resolver_registry, registry);
    EXPECT_EQ(state.plugin_catalog, catalog);
    EXPECT_EQ(state.plugin_actions, plugin_actions);
    EXPECT_EQ(state.variable_service, variables);
    // One extra holder each: the record's own.
    EXPECT_EQ(triggers.use_count(), 2);
    // The two holders are the local variable and the record. A third would mean that another
    // member had kept the handle as well.
    EXPECT_EQ(variables.use_count(), 2);
    ASSERT_NE(state.active_event_runs, nullptr);
    // The null check before this line has to be an ASSERT, because a null counter would be
    // dereferenced here.
    EXPECT_EQ(state.active_event_runs->load(), 0u);
    ASSERT_NE(state.event_runs_idle, nullptr);
    ASSERT_NE(state.queue_workers, nullptr);
    EXPECT_TRUE(state.queue_workers->senders.empty());
    // A lock that can be taken at once shows that the factory returned without holding it. The
    // next line asks the same of the variable service, whose lock was made before the call.
    EXPECT_TRUE(state.queue_workers->lock.try_lock().has_value());
    EXPECT_TRUE(state.variable_service->lock.try_lock().has_value());
}

}  // namespace
}  // namespace quorvane::application
