/*
 * Runs lists of action steps and checks what they leave behind: sounds, navigator calls, stored
 * states, broadcasts, plugin calls and log events. Steps run one after another, and a failing one
 * is logged and passed over, so a sound placed behind it shows that the run went on. Plugin steps
 * also put their declared values into a run store, where the templates and conditions of later
 * steps find them. The order of steps therefore matters, and a store handed to two runs carries
 * values from one to the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/services/app_variable_lookup.hpp"
#include "domain/action.hpp"
#include "domain/run_store.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "kit/log/log.hpp"
#include "support/application/engine_world.hpp"

namespace quorvane::application {
namespace {

using domain::ActionKind;
using testing::EngineWorld;
using testing::must;

constexpr std::string_view run_target = "application::services::action_service";
constexpr std::string_view step_failed = "Trigger step failed, continuing with remaining steps";

ActionKind sound(std::string path) { return ActionKind{ActionKind::PlaySound{std::move(path)}}; }

// Parses and compiles JSON text with the given world's service. Text that does not parse throws,
// so a typo in a test's JSON ends that test with the parser's message.
domain::Condition condition(EngineWorld& world, std::string_view text) {
    auto raw = domain::parse_raw_condition(text);
    if (!raw) throw std::runtime_error(raw.error().text());
    return *world.service.compile_condition(*raw);
}

// Builds a press-triggered plugin step with the fixed id 7. The context decides whether the plugin
// is told the run's item: Item passes it on, Standalone does not.
ActionKind plugin_step(std::string plugin, std::string kind, std::optional<std::string> settings,
                       domain::ActionContext context = domain::ActionContext::Item) {
    domain::Action action;
    action.id = 7;
    // The uuid has to be built before the next line moves the kind away; afterwards it would read
    // a moved-from string.
    action.uuid = "uuid-" + kind;
    action.kind = std::move(kind);
    action.group = std::move(plugin);
    action.settings = std::move(settings);
    return ActionKind{ActionKind::PluginAction{std::move(action), domain::TriggerType::Press, context}};
}

// Collects the "step" field of each failure warning in the order logged, so comparing the result
// checks which steps failed and also their sequence. A matching event must carry that field.
std::vector<std::string> failed_steps(const log::CaptureSink& sink) {
    std::vector<std::string> steps;
    for (const auto& event : sink.events()) {
        if (event.level == log::Level::Warn && event.message == step_failed) steps.push_back(*event.field("step"));
    }
    return steps;
}

TEST(RunExecution, StepsRunInOrderAndAFailingStepIsLoggedAndSkipped) {
    EngineWorld world;
    // The failure applies to each navigator call, not just to board 4, so the later SwitchProfile
    // step fails with the same error.
    world.navigator->failure = domain::DomainError(domain::DomainError::BoardNotFound{4});
    log::CaptureSink sink;
    // Working and failing steps alternate: a sound follows the first failure, and the last sound
    // follows two failures in a row.
    const Steps steps = {ActionKind{ActionKind::OpenBoard{4}}, sound("a.wav"),
                         ActionKind{ActionKind::SetVariable{"no-such-variable", domain::VariableValue(1.0)}},
                         ActionKind{ActionKind::SwitchProfile{1, 2}}, sound("b.wav")};
    world.run(steps, 5);
    EXPECT_EQ(world.audio->played(), (std::vector<std::string>{"a.wav", "b.wav"}));
    // The navigator records a call even when it answers with an error, so both attempts appear
    // here.
    EXPECT_EQ(world.navigator->calls(), (std::vector<std::string>{"open_board 4", "switch_profile 1 2"}));
    EXPECT_EQ(failed_steps(sink),
              (std::vector<std::string>{"OpenBoard(4)", R"(SetVariable { uuid: "no-such-variable", value: Number(1.0) })",
                                        "SwitchProfile { profile_id: 1, board_id: 2 }"}));
    EXPECT_TRUE(sink.contains(log::Level::Warn, run_target, step_failed, {{"item_id", "Some(5)"}}));
    // The variable service's lock is free again after the failed step.
    EXPECT_TRUE(world.variables->lock.try_lock().has_value());
}

TEST(RunExecution, AnEmptyListCompletesAtOnceAndLogsNothing) {
    EngineWorld world;
    log::CaptureSink sink;
    world.run({}, std::nullopt);
    EXPECT_TRUE(sink.events().empty());
}

TEST(RunExecution, StateStepsChangeTheStoredItemAndBroadcastEachChange) {
    EngineWorld world;
    const auto item = world.save_item({}, 3);
    const auto ids = world.state_ids(item);
    // Drops what saving the item may have broadcast, so that the count below covers the three
    // steps alone.
    world.items.broadcaster->clear();
    world.run({ActionKind{ActionKind::AdvanceState{}}, ActionKind{ActionKind::AdvanceState{}}}, item);
    // Two advances in one run lead from state 0 over 1 to 2, so the second step has to see what
    // the first one stored.
    EXPECT_EQ(world.current_state(item), ids[2]);
    world.run({ActionKind{ActionKind::AdvanceState{}}}, item);
    // Advancing from the last state wraps round to the first.
    EXPECT_EQ(world.current_state(item), ids[0]);
    // One update for each step: two from the first run and one from the second. Changes within a
    // run are not merged.
    EXPECT_EQ(world.items.broadcaster->updates().size(), 3u);

    // Exactly two states: a random step always moves to the other one.
    const auto pair = world.save_item({}, 2, 1, "pair");
    const auto pair_ids = world.state_ids(pair);
    for (int round = 0; round < 4; ++round) {
        world.run({ActionKind{ActionKind::RandomState{}}}, pair);
        // The item starts in state 0, so the rounds expect 1, 0, 1, 0. This holds just because a
        // random step leaves out the current state; a free choice among both would fail some
        // rounds.
        EXPECT_EQ(world.current_state(pair), pair_ids[(round + 1) % 2]);
    }

    // A state of another item changes nothing and broadcasts nothing; it is no failure.
    world.items.broadcaster->clear();
    log::CaptureSink sink;
    world.run({ActionKind{ActionKind::SetState{pair_ids[1]}}}, item);
    EXPECT_EQ(world.current_state(item), ids[0]);
    EXPECT_TRUE(world.items.broadcaster->updates().empty());
    EXPECT_TRUE(failed_steps(sink).empty());
}

TEST(RunExecution, ItemLessRunsSkipStateStepsWithDebugEventsAndRunTheRest) {
    EngineWorld world;
    // A named local keeps debug logging on until the test ends. A temporary would be gone before
    // the run, and the skip events are at debug level.
    const testing::DebugLogging debug_logging;
    log::CaptureSink sink;
    world.run({ActionKind{ActionKind::AdvanceState{}}, ActionKind{ActionKind::RandomState{}},
               ActionKind{ActionKind::SetState{1}}, sound("x.wav")},
              std::nullopt);
    for (const std::string_view kind : {"AdvanceState", "RandomState", "SetState"}) {
        EXPECT_TRUE(sink.contains(log::Level::Debug, run_target,
                                  std::string(kind) + " step skipped: no item context (item-less run)"));
    }
    EXPECT_EQ(world.audio->played(), (std::vector<std::string>{"x.wav"}));
}

TEST(RunExecution, SetVariableChecksTheTypeAndKeepsANonPersistentValueInMemoryOnly) {
    EngineWorld world;
    const auto created = must(world.items.runner.run(
        world.variables->service.create_variable("Mode", domain::VariableType::String, false)));
    // Creating the variable may broadcast too; clearing here leaves just what the two steps send.
    world.items.broadcaster->clear();
    log::CaptureSink sink;
    // The number does not fit a String variable and fails; the text after it is accepted. The
    // failed step thus neither changes the value nor blocks the next one.
    world.run({ActionKind{ActionKind::SetVariable{created.uuid, domain::VariableValue(3.0)}},
               ActionKind{ActionKind::SetVariable{created.uuid, domain::VariableValue("night")}}},
              std::nullopt);
    ASSERT_EQ(failed_steps(sink).size(), 1u);
    EXPECT_TRUE(sink.contains(log::Level::Warn, run_target, step_failed));
    const auto current = must(lookup_app_variable(world.variables->service, created.uuid));
    EXPECT_EQ(current, domain::VariableValue("night"));
    // Not persistent: the row keeps its first value.
    const auto row = must(world.variables->service.repository()->find_by_uuid(world.items.database.connection(),
                                                                              created.uuid));
    ASSERT_TRUE(row);
    // A String variable starts as empty text, and the row still holds that while the lookup above
    // gives "night".
    EXPECT_EQ(row->value, domain::VariableValue(""));
    // A single broadcast: the refused number sends none, and a value held in memory is still
    // announced.
    EXPECT_EQ(world.items.broadcaster->calls(), (std::vector<std::string>{"variable_updated " + created.uuid}));
}

TEST(RunExecution, IfElseTakesEitherBranchAndABranchFailureDoesNotStopTheRun) {
    EngineWorld world;
    const auto item = world.save_item({}, 2);
    world.navigator->failure = domain::DomainError(domain::DomainError::BoardNotFound{9});
    // Compares the uuid of the item's current state with that of its first state. The source's
    // arguments may be null.
    const auto on_first_state = condition(
        world, R"({"type":"predicate","source":{"group":"item","key":"state","args":null},"op":"eq",)"
               R"("operand":{"type":"string","value":"item-s0"}})");
    const Steps steps = {
        ActionKind{ActionKind::IfElse{on_first_state, {ActionKind{ActionKind::OpenBoard{9}}, sound("then.wav")},
                                      {sound("else.wav")}}},
        sound("after.wav")};
    log::CaptureSink sink;
    world.run(steps, item);
    // "then.wav" follows the failed step inside the branch and "after.wav" follows the branch
    // itself, so the failure stops neither of them.
    EXPECT_EQ(world.audio->played(), (std::vector<std::string>{"then.wav", "after.wav"}));
    // The warning names the inner step, not the IfElse that holds it.
    EXPECT_EQ(failed_steps(sink), (std::vector<std::string>{"OpenBoard(9)"}));

    world.run({ActionKind{ActionKind::AdvanceState{}}}, item);
    // The same compiled condition is evaluated again for this run, and the advanced state now
    // leads to the else branch.
    world.run(steps, item);
    // The audio fake keeps adding to its list, so the first two entries belong to the earlier run.
    EXPECT_EQ(world.audio->played(), (std::vector<std::string>{"then.wav", "after.wav", "else.wav", "after.wav"}));
}

TEST(RunExecution, PluginStepsSendRenderedSettingsAndKeepTheDeclaredProducedValues) {
    EngineWorld world;
    auto entry = testing::catalog_entry("p", "main.js", {{"first", true}, {"second", true}});
    // Just "count" and "label" are declared for this action. The reply below also holds "secret",
    // which must not reach the store.
    entry.actions[0].produces = {RawProduce{"count", "Count", "number"}, RawProduce{"label", "Label", "string"}};
    world.catalog->set_entries({entry});
    world.plugin_actions->reply("first", ProducedValues{{"count", json::Value(3)}, {"label", json::Value("a")},
                                                        {"secret", json::Value("dropped")}});
    const Steps steps = {
        plugin_step("p", "first", "not json"),
        plugin_step("p", "second", R"({"n":"{{p.first.count}}","text":"n={{ p.first.count }} {{p.first.label}}"})",
                    domain::ActionContext::Standalone),
        ActionKind{ActionKind::IfElse{condition(world, R"({"type":"predicate","source":{"group":"p","key":"count",)"
                                                       R"("args":{},"action":"first"},"op":"gt","operand":{"type":"number","value":2}})"),
                                      {sound("produced.wav")},
                                      {}}}};
    // The test owns the store and hands it to both runs, so it can look inside and see values
    // carried over.
    auto store = domain::RunStore::create();
    world.run(steps, 11, *world.navigator, *store);

    const auto calls = world.plugin_actions->calls();
    ASSERT_EQ(calls.size(), 2u);
    // Settings that are not valid JSON are sent as an empty object; the step still runs.
    EXPECT_EQ(json::write(calls[0].settings), "{}");
    EXPECT_EQ(calls[0].item_id, 11);
    EXPECT_EQ(calls[0].trigger_type, "press");
    EXPECT_EQ(calls[0].action_uuid, "uuid-first");
    // A placeholder that fills the whole text takes the value's own type, giving the number 3.0.
    // Inside longer text the same value is written as 3.
    EXPECT_EQ(json::write(calls[1].settings), R"({"n":3.0,"text":"n=3 a"})");
    EXPECT_EQ(calls[1].item_id, std::nullopt);
    EXPECT_EQ(store->get("p", "first", "secret"), std::nullopt);
    // The condition names the producing action, so it reads the run's own value: 3 is greater than
    // 2 and the sound plays.
    EXPECT_EQ(world.audio->played(), (std::vector<std::string>{"produced.wav"}));

    // A second trigger of the same action replaces the values under the same keys.
    world.plugin_actions->reply("first", ProducedValues{{"count", json::Value(8)}});
    world.run({plugin_step("p", "first", std::nullopt)}, 11, *world.navigator, *store);
    EXPECT_EQ(store->get("p", "first", "count"), domain::VariableValue(8.0));
    // The second reply had no label, and the old one stays. Values are replaced key by key; the
    // action's earlier values are not cleared first.
    EXPECT_EQ(store->get("p", "first", "label"), domain::VariableValue("a"));
}

}  // namespace
}  // namespace quorvane::application
