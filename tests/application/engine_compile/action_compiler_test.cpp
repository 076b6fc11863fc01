/*
 * Saves items with stored trigger actions into a test world, compiles them into executable steps
 * and compares the steps' debug text, so an expected "[]" means the action was dropped without an
 * error. Most cases go through the world's trigger compilation, which starts from an item; the
 * item-less ones hand an action list id straight to the service. Child lists, damaged rows,
 * catalog failures and saves between presses are set up by changing the same world before
 * compiling again. Where a dropped action should leave a trace, a log sink created before the
 * compilation is searched afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "domain/action.hpp"
#include "kit/log/log.hpp"
#include "support/application/engine_world.hpp"

namespace quorvane::application {
namespace {

using domain::ActionKind;
using testing::EngineWorld;
using testing::must;
using testing::stored_action;

// Log checks match on this target as well as on level and message, so an event logged under
// another name does not satisfy them.
constexpr std::string_view target = "application::services::action_service";

// Compiles one stored action as the only action of an item's press trigger.
std::string compile_one(EngineWorld& world, std::int32_t row, SetActionDto action) {
    // The row number goes into both the position and the name, so a caller that compiles several
    // actions in one world must pass a different row each time.
    const auto item = world.save_item({testing::trigger("press", {std::move(action)})}, 2, row,
                                      "row" + std::to_string(row));
    // The whole step list is printed, brackets included, so an extra or missing step changes the
    // text just as a wrong value does.
    return domain::debug(must(world.compile_trigger("press", item)));
}

// One line of the table below. The name only labels a failure, and absent settings are distinct
// from settings that hold unusable text.
struct SettingsCase {
    std::string name;
    std::string type;
    std::optional<std::string> settings;
    std::string expected;
};

TEST(ActionCompiler, SystemActionsReadTheirSettingsAndDropWhatDoesNotFit) {
    // The large delays sit around two limits. A signed 64-bit count of nanoseconds ends at
    // 9223372036854775807, which holds 9223372036854 whole milliseconds, so 9223372036855 ms is
    // clamped to 9223372036.854s. The number itself may go up to the unsigned 64-bit maximum,
    // 18446744073709551615, and is still clamped; one more is no longer accepted and the step is
    // dropped. Only plain integers count: 1.5, "1500" and even 1e3 give no step. Profile id
    // 4294967297 is 2^32 + 1, which would become 1 if it were cut to 32 bits.
    const std::vector<SettingsCase> cases = {
        {"next-state", "next-state", std::nullopt, "[AdvanceState]"},
        {"random-state", "random-state", std::nullopt, "[RandomState]"},
        {"delay in ms", "delay", R"({"ms":1500})", "[Delay(1.5s)]"},
        {"zero delay", "delay", R"({"ms":0})", "[Delay(0ns)]"},
        {"negative delay", "delay", R"({"ms":-5})", "[]"},
        {"fractional delay", "delay", R"({"ms":1.5})", "[]"},
        {"delay as text", "delay", R"({"ms":"1500"})", "[]"},
        {"delay with exponent", "delay", R"({"ms":1e3})", "[]"},
        {"a 48-hour delay is kept", "delay", R"({"ms":172800000})", "[Delay(172800s)]"},
        {"a delay at the timer's limit is kept", "delay", R"({"ms":9223372036854})",
         "[Delay(9223372036.854s)]"},
        {"a delay past the timer's limit saturates there", "delay", R"({"ms":9223372036855})",
         "[Delay(9223372036.854s)]"},
        {"delay at the 64-bit limit saturates", "delay", R"({"ms":18446744073709551615})",
         "[Delay(9223372036.854s)]"},
        {"delay above the 64-bit range", "delay", R"({"ms":18446744073709551616})", "[]"},
        {"settings not JSON", "delay", "{ms:", "[]"},
        {"settings not an object", "delay", "[1500]", "[]"},
        {"settings absent", "delay", std::nullopt, "[]"},
        {"sound", "play-sound", R"({"path":"/tmp/a.wav"})", R"([PlaySound { path: "/tmp/a.wav" }])"},
        {"sound with empty path", "play-sound", R"({"path":""})", "[]"},
        {"sound with a number path", "play-sound", R"({"path":3})", "[]"},
        {"variable number", "set-variable", R"({"variableUuid":"v1","value":3})",
         R"([SetVariable { uuid: "v1", value: Number(3.0) }])"},
        {"variable by uuid key", "set-variable", R"({"uuid":"v2","value":true})",
         R"([SetVariable { uuid: "v2", value: Boolean(true) }])"},
        {"variable text", "set-variable", R"({"variableUuid":"v1","value":""})",
         R"([SetVariable { uuid: "v1", value: String("") }])"},
        {"empty variableUuid does not fall back", "set-variable",
         R"({"variableUuid":"","uuid":"v2","value":1})", "[]"},
        {"wrong-typed variableUuid does not fall back", "set-variable",
         R"({"variableUuid":5,"uuid":"v2","value":1})", "[]"},
        {"variable null value", "set-variable", R"({"variableUuid":"v1","value":null})", "[]"},
        {"variable array value", "set-variable", R"({"variableUuid":"v1","value":[1]})", "[]"},
        {"variable without value", "set-variable", R"({"variableUuid":"v1"})", "[]"},
        {"capitalised type", "Delay", R"({"ms":1})", "[]"},
        {"unknown system type", "teleport", std::nullopt, "[]"},
        {"change-state to a number", "change-state", R"({"value":5})", "[]"},
        {"change-state to an unknown uuid", "change-state", R"({"value":"nope"})", "[]"},
        {"open-board with a number", "open-board", R"({"boardUuid":5})", "[]"},
        {"open-board to an unknown uuid", "open-board", R"({"boardUuid":"nope"})", "[]"},
        {"switch-profile fractional", "switch-profile", R"({"profileId":1.5})", "[]"},
        {"switch-profile as text", "switch-profile", R"({"profileId":"1"})", "[]"},
        {"switch-profile beyond 32 bits never wraps", "switch-profile", R"({"profileId":4294967297})", "[]"},
        {"switch-profile to no profile", "switch-profile", R"({"profileId":999})", "[]"},
        {"if-else without condition", "if-else", R"({})", "[]"},
        {"if-else with a malformed condition", "if-else", R"({"condition":{"type":"maybe"}})", "[]"},
    };
    // The cases share one world, which is why the row advances with each of them.
    EngineWorld world;
    std::int32_t row = 0;
    for (const SettingsCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(compile_one(world, row++, stored_action("a", entry.type, entry.settings)), entry.expected);
    }
}

// Uuids in settings become database ids during compilation, and the lookup is bounded: a state
// must belong to the item and a board to the item's profile. Switching profile is the one step
// here that leaves that profile, and it also needs a board to land on.
TEST(ActionCompiler, ReferencesResolveToIdsWithinTheItemAndItsProfile) {
    EngineWorld world;
    const std::int32_t second_board = world.items.add_board("board-2");
    const std::int32_t other_profile =
        must(state::SqliteProfileRepository().insert(world.items.database.connection(), "Other")).id;
    // This board serves two checks: opening it from the first profile must fail, and switching to
    // its own profile must land on it.
    const std::int32_t foreign_board =
        must(state::SqliteBoardRepository().insert(world.items.database.connection(),
                                                   state::NewBoard{other_profile, "foreign", {}, {}, {}}))
            .id;
    // A profile without boards gives a switch no target, so the step for it is dropped although
    // the profile itself exists.
    const std::int32_t empty_profile =
        must(state::SqliteProfileRepository().insert(world.items.database.connection(), "Empty")).id;

    const auto item = world.save_item(
        {testing::trigger("press", {stored_action("a", "change-state", R"({"value":"r0-s1"})")})}, 2, 0,
        "r0");
    // The item was saved as "r0", and "r0-s1" names the second entry of its states, hence index 1.
    // The id is read back from the world because the database assigns it.
    EXPECT_EQ(domain::debug(must(world.compile_trigger("press", item))),
              "[SetState(" + std::to_string(world.state_ids(item)[1]) + ")]");
    EXPECT_EQ(compile_one(world, 1, stored_action("a", "open-board", R"({"boardUuid":"board-2"})")),
              "[OpenBoard(" + std::to_string(second_board) + ")]");
    // A board of another profile does not resolve, even by its exact uuid.
    EXPECT_EQ(compile_one(world, 2, stored_action("a", "open-board", R"({"boardUuid":"foreign"})")), "[]");
    // The id is appended outside the quotes so that it reaches the settings as a JSON number; as
    // text it would be refused, as the table above shows for "1". The stored action names only the
    // profile, and the compiler adds the board id.
    EXPECT_EQ(compile_one(world, 3,
                          stored_action("a", "switch-profile",
                                        R"({"profileId":)" + std::to_string(other_profile) + "}")),
              "[SwitchProfile { profile_id: " + std::to_string(other_profile) +
                  ", board_id: " + std::to_string(foreign_board) + " }]");
    EXPECT_EQ(compile_one(world, 4,
                          stored_action("a", "switch-profile",
                                        R"({"profileId":)" + std::to_string(empty_profile) + "}")),
              "[]");
}

// Without an item, steps that act on one have no target. They are removed and the rest of the list
// still compiles in order.
TEST(ActionCompiler, ItemLessRunsCompileItemStepsAwayWithTheirLogEvents) {
    EngineWorld world;
    // The flag on each declared action decides whether it may run without an item: "needs-item"
    // may not, "alone" may.
    world.catalog->set_entries(
        {testing::catalog_entry("p", "main.js", {{"needs-item", false}, {"alone", true}})});
    // Events at Debug level are asserted below, so debug logging is turned on for this scope;
    // tests that look only at warnings create just the sink.
    const testing::DebugLogging debug_logging;
    log::CaptureSink sink;
    const auto item = world.save_item({testing::trigger(
        "press", {stored_action("1", "next-state"), stored_action("2", "delay", R"({"ms":100})"),
                  stored_action("3", "random-state"), stored_action("4", "change-state", "not json"),
                  stored_action("5", "open-board", R"({"boardUuid":"board-1"})"),
                  stored_action("6", "needs-item", "{}", "p"), stored_action("7", "alone", "{}", "p"),
                  stored_action("8", "undeclared", "{}", "p"),
                  stored_action("9", "anything", "{}", "missing-plugin")})});
    // The list id is taken from the loaded item so that the same stored actions can be compiled
    // with no item given.
    const std::int32_t list = world.items.load(item).triggers.front().action_list_id;
    // An absent item id makes the run item-less. The trigger type is the caller's as well: the
    // list is stored under "press", yet the compiled plugin steps carry Event.
    const auto steps = must(world.service.compile_action_list(world.items.database.connection(), std::nullopt,
                                                              domain::TriggerType::Event, list));

    // Nine actions go in and four come out: 2, 7, 8 and 9. Actions 1, 3 and 4 go with a Debug
    // event, 5 goes without one and 6 goes with a warning.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_TRUE(steps[0].is<ActionKind::Delay>());
    EXPECT_EQ(steps[1].as<ActionKind::PluginAction>()->context, domain::ActionContext::Standalone);
    // An action its plugin does not declare, and one whose plugin is not in the catalog, are both
    // kept and get the Item context. Only an action that is declared as needing an item is
    // removed.
    EXPECT_EQ(steps[2].as<ActionKind::PluginAction>()->context, domain::ActionContext::Item);
    EXPECT_EQ(steps[3].as<ActionKind::PluginAction>()->context, domain::ActionContext::Item);
    EXPECT_EQ(steps[3].as<ActionKind::PluginAction>()->trigger_type, domain::TriggerType::Event);
    // The change-state action holds "not json", yet the event names the missing item, so that
    // reason is reported ahead of unreadable settings.
    for (const std::string_view kind : {"next-state", "random-state", "change-state"}) {
        EXPECT_TRUE(
            sink.contains(log::Level::Debug, target,
                          std::string(kind) + " action compiled away: no item context (item-less run)"));
    }
    EXPECT_TRUE(sink.contains(log::Level::Warn, target,
                              "Plugin Item Action compiled away: no item context (item-less run)",
                              {{"plugin", "p"}, {"action_kind", "needs-item"}}));
    // One WARN only: open-board goes silently, the others compile.
    std::size_t warnings = 0;
    for (const auto& event : sink.events()) warnings += event.level == log::Level::Warn ? 1 : 0;
    EXPECT_EQ(warnings, 1u);
}

// A catalog that cannot be read must not disable plugin actions, so the failure is logged and the
// step is kept.
TEST(ActionCompiler, PluginActionsAreGatedByTheCatalogAndCompileUngatedWhenItFails) {
    EngineWorld world;
    // With a readable catalog this declaration would remove the step from an item-less run, as the
    // test before shows. That the step survives here comes from the failure set on the next line.
    world.catalog->set_entries({testing::catalog_entry("p", "main.js", {{"needs-item", false}})});
    world.catalog->failure = domain::DomainError::infrastructure("catalog down");
    log::CaptureSink sink;
    const auto item =
        world.save_item({testing::trigger("press", {stored_action("u", "needs-item", "{}", "p")})});
    const std::int32_t list = world.items.load(item).triggers.front().action_list_id;
    const auto steps = must(world.service.compile_action_list(world.items.database.connection(), std::nullopt,
                                                              domain::TriggerType::Event, list));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].as<ActionKind::PluginAction>()->context, domain::ActionContext::Item);
    // A compiled plugin action does not carry the bare stored uuid: "u" is followed by "#" and a
    // further part, so compare by prefix and not for equality.
    EXPECT_TRUE(steps[0].as<ActionKind::PluginAction>()->action.uuid.starts_with("u#"));
    EXPECT_TRUE(sink.contains(log::Level::Warn, target,
                              "Failed to read plugin catalog; not gating plugin action",
                              {{"error", "Infrastructure error: catalog down"}}));
}

// Branches are compiled by the same rules as the outer list: disabled actions are skipped, and a
// missing item removes item steps inside a branch too.
TEST(ActionCompiler, IfElseCompilesItsConditionAndBothBranchesWithTheSameItemRules) {
    EngineWorld world;
    const testing::DebugLogging debug_logging;
    log::CaptureSink sink;
    // Called on the spot so that the changed copy can be const. Its 9 ms delay differs from the
    // others, so it would be recognisable in the output if it slipped through.
    const auto disabled = [] {
        auto action = stored_action("off", "delay", R"({"ms":9})");
        action.enabled = false;
        return action;
    }();
    const auto item = world.save_item({testing::trigger(
        "press", {stored_action("if", "if-else", R"({"condition":{"type":"and","conditions":[]}})", "system",
                                {{"then",
                                  {stored_action("t1", "delay", R"({"ms":1})"), disabled,
                                   stored_action("t2", "random-state")}},
                                 {"else", {stored_action("e1", "delay", R"({"ms":2})")}}})})});
    const std::int32_t list = world.items.load(item).triggers.front().action_list_id;

    // The branch pointer refers into this list, which therefore has to stay alive for the checks
    // that follow.
    const auto with_item = must(world.compile_trigger("press", item));
    ASSERT_EQ(with_item.size(), 1u);
    const auto* branch = with_item[0].as<ActionKind::IfElse>();
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(domain::debug(branch->condition), "And([])");
    // Three actions were stored under "then", but the disabled one between the two others leaves
    // no step and no gap.
    EXPECT_EQ(domain::debug(branch->then_branch), "[Delay(1ms), RandomState]");
    EXPECT_EQ(domain::debug(branch->else_branch), "[Delay(2ms)]");

    // Same list, now without an item: the if-else itself stays, and only the random-state inside
    // its "then" branch goes.
    const auto item_less = must(world.service.compile_action_list(
        world.items.database.connection(), std::nullopt, domain::TriggerType::Event, list));
    EXPECT_EQ(domain::debug(item_less[0].as<ActionKind::IfElse>()->then_branch), "[Delay(1ms)]");
    EXPECT_TRUE(sink.contains(log::Level::Debug, target,
                              "random-state action compiled away: no item context (item-less run)"));

    // Without a stored "then" list the branch is empty.
    const auto lonely = world.save_item(
        {testing::trigger(
            "press", {stored_action("if", "if-else", R"({"condition":{"type":"and","conditions":[]}})")})},
        1, 1, "lonely");
    // A missing branch is not treated as damage: the if-else step is still produced and simply has
    // nothing to run.
    const auto compiled = must(world.compile_trigger("press", lonely));
    ASSERT_EQ(compiled.size(), 1u);
    EXPECT_TRUE(compiled[0].as<ActionKind::IfElse>()->then_branch.empty());
}

// The choice is made while compiling, so the result holds the chosen child in place of the random
// action. A tree with such an action therefore cannot be reused for the next press, or it would
// repeat the first choice.
TEST(ActionCompiler, RandomActionPicksOneChildAnewForEveryCompilation) {
    EngineWorld world;
    const auto item = world.save_item(
        {testing::trigger("press", {stored_action("r", "random-action", std::nullopt, "system",
                                                  {{"actions",
                                                    {stored_action("a", "delay", R"({"ms":1})"),
                                                     stored_action("b", "delay", R"({"ms":2})")}}})})});
    std::set<std::string> seen;
    // Stops as soon as both children have been seen. If the choice is even, 200 attempts all
    // landing on the same child has a chance of 2^-199, so the bound only keeps a broken choice
    // from looping without end.
    for (int attempt = 0; attempt < 200 && seen.size() < 2; ++attempt) {
        seen.insert(domain::debug(must(world.compile_trigger("press", item))));
    }
    // Comparing the whole set also rules out a compilation that returned both delays or none.
    EXPECT_EQ(seen, (std::set<std::string>{"[Delay(1ms)]", "[Delay(2ms)]"}));

    // A disabled child does not count as a choice, so a random action with nothing else to choose
    // from gives no step.
    auto disabled = stored_action("off", "delay", R"({"ms":1})");
    disabled.enabled = false;
    const auto only_disabled =
        world.save_item({testing::trigger("press", {stored_action("r", "random-action", std::nullopt,
                                                                  "system", {{"actions", {disabled}}})})},
                        1, 1, "disabled");
    for (int attempt = 0; attempt < 20; ++attempt)
        EXPECT_TRUE(must(world.compile_trigger("press", only_disabled)).empty());
    // Here the "actions" list is given but has no entries, so there must be no pick from an empty
    // range.
    const auto empty = world.save_item(
        {testing::trigger("press",
                          {stored_action("r", "random-action", std::nullopt, "system", {{"actions", {}}})})},
        1, 2, "empty");
    EXPECT_TRUE(must(world.compile_trigger("press", empty)).empty());
}

// Child lists are linked by id, so damaged rows can form a loop. Compilation has to notice that a
// list is already being compiled further up and treat it as empty, or it would recurse until the
// stack ran out.
TEST(ActionCompiler, ListsThatContainTheirOwnAncestorCompileToNothingInsteadOfRecursing) {
    EngineWorld world;
    log::CaptureSink sink;
    const auto item = world.save_item({testing::trigger(
        "press", {stored_action("if", "if-else", R"({"condition":{"type":"and","conditions":[]}})"),
                  stored_action("r", "random-action"), stored_action("d", "delay", R"({"ms":5})")})});
    const std::int32_t list = world.items.load(item).triggers.front().action_list_id;
    // The database ids are needed to write the damaged rows. Entry 0 is the if-else and entry 1
    // the random action, in the order they were saved.
    const auto stored =
        must(state::SqliteActionRepository().list_by_action_list(world.items.database.connection(), list));
    // Stops the test before the entries are indexed if the actions were not stored as expected.
    ASSERT_EQ(stored.size(), 3u);
    // Damaged data: the if-else's "then" and the random action's "actions" are the list they sit in.
    world.items.database.execute("INSERT INTO action_child_list (action_id, action_list_id, role) VALUES (" +
                                 std::to_string(stored[0].id) + ", " + std::to_string(list) + ", 'then');" +
                                 "INSERT INTO action_child_list (action_id, action_list_id, role) VALUES (" +
                                 std::to_string(stored[1].id) + ", " + std::to_string(list) +
                                 ", 'actions');");
    // The if-else survives with an empty branch, the random action finds nothing to choose and
    // vanishes, and the 5 ms delay after them is unaffected, which makes two steps.
    const auto steps = must(world.compile_trigger("press", item));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(steps[0].as<ActionKind::IfElse>()->then_branch.empty());
    EXPECT_TRUE(steps[1].is<ActionKind::Delay>());
    std::size_t warnings = 0;
    for (const auto& event : sink.events()) warnings += event.level == log::Level::Warn ? 1 : 0;
    // One warning for each place where the list is entered again: once through "then" and once
    // through "actions".
    EXPECT_EQ(warnings, 2u);
}

// Depth is limited separately from loops: no list repeats in this chain, so the check for a list
// inside itself would not stop it.
TEST(ActionCompiler, ChildListsNestedPastTheLimitCompileToNothingBelowIt) {
    EngineWorld world;
    log::CaptureSink sink;
    const std::string always = R"({"condition":{"type":"and","conditions":[]}})";
    // Two chains of 90 are saved separately and joined afterwards, which gives 180 nested branches
    // to descend through.
    constexpr std::size_t levels = 90;
    std::string deepest_branch;
    // Builds from the inside out: the delay is wrapped first by level 0 and last by level 89,
    // which is returned as the outermost if-else. With prefix "a" the uuids run from "a0" to
    // "a89".
    const auto chain = [&](const std::string& prefix) {
        SetActionDto innermost = stored_action(prefix + "-bottom", "delay", R"({"ms":1})");
        for (std::size_t level = 0; level < levels; ++level) {
            innermost = stored_action(prefix + std::to_string(level), "if-else", always, "system",
                                      {{"then", {innermost}}});
            // Only the first chain sets this, since the name is no longer empty when the second is
            // built. It holds "a0", the branch directly around the delay.
            if (level == 0 && deepest_branch.empty()) deepest_branch = innermost.uuid;
        }
        return innermost;
    };
    const auto top = world.save_item({testing::trigger("press", {chain("a")})}, 2, 0, "top");
    const auto below = world.save_item({testing::trigger("press", {chain("b")})}, 2, 1, "below");
    auto& conn = world.items.database.connection();
    // Rows in the child list table refer to actions by id, so the uuid kept while building has to
    // be looked up.
    const auto innermost = must(state::SqliteActionRepository().find_by_uuid(conn, deepest_branch));
    ASSERT_TRUE(innermost);
    const auto below_list = world.items.load(below).triggers.front().action_list_id;
    // Damaged data: the first chain's deepest branch leads into the second chain, past the limit.
    world.items.database.execute(
        "UPDATE action_child_list SET action_list_id = " + std::to_string(below_list) +
        " WHERE role = 'then' AND action_id = " + std::to_string(innermost->id) + ";");
    const auto steps = must(world.compile_trigger("press", top));
    std::size_t depth = 0;
    // Points into the nested branches that this step list owns; nothing is copied on the way down.
    const Steps* at = &steps;
    // Ends at the first empty branch, which is where compilation stopped. Reaching the delay at
    // the bottom would mean that the limit had not applied, and the assertion inside catches that.
    while (!at->empty()) {
        const auto* branch = at->front().as<ActionKind::IfElse>();
        ASSERT_NE(branch, nullptr) << "nothing below the limit compiles; at " << depth << " "
                                   << domain::debug(*at);
        ++depth;
        at = &branch->then_branch;
    }
    // The count must match exactly: the limit itself is still compiled, and the level after it is
    // empty.
    EXPECT_EQ(depth, max_compile_depth);
    EXPECT_TRUE(
        sink.contains(log::Level::Warn, target, "Child action lists nested too deeply; compiled to nothing"));
}

// An unused trigger type and an unknown item both give an empty list and no error; only a type
// name that is not recognised is an error.
TEST(ActionCompiler, ItemTriggersPickTheFirstTriggerOfTheExactType) {
    EngineWorld world;
    // The press trigger is stored last and each trigger has its own delay, so taking the wrong one
    // shows in the printed duration.
    const auto item =
        world.save_item({testing::trigger("release", {stored_action("x", "delay", R"({"ms":3})")}),
                         testing::trigger("every", {stored_action("e", "delay", R"({"ms":4})")}),
                         testing::trigger("press", {stored_action("a", "delay", R"({"ms":1})")})});
    EXPECT_EQ(domain::debug(must(world.compile_trigger("press", item))), "[Delay(1ms)]");
    EXPECT_EQ(domain::debug(must(world.compile_trigger("every", item))), "[Delay(4ms)]");
    EXPECT_TRUE(must(world.compile_trigger("hold", item)).empty());
    EXPECT_TRUE(must(world.compile_trigger("press", 987654)).empty());
    // Type names are case-sensitive, and the error repeats the rejected text so that the caller
    // can see what was passed.
    const auto rejected = world.compile_trigger("Press", item);
    ASSERT_TRUE(testing::fails_with<domain::DomainError::InvalidItemState>(rejected));
    EXPECT_EQ(rejected.error().as<domain::DomainError::InvalidItemState>()->reason,
              "unknown TriggerType: 'Press'");
}

// A press runs the tree it compiled before only while none of the rows it was read from changed:
// every later save is seen, a press of its own changes nothing, and a plugin action is compiled
// anew, since the catalog it reads can change between presses.
TEST(ActionCompiler, APressRunsTheTreeOfTheLastSave) {
    EngineWorld world;
    const auto item = world.save_item({testing::trigger("press", {stored_action("a", "delay", R"({"ms":1})")})});
    // Commits through a writer transaction, and asserts success so that a failed write is not
    // mistaken for a tree that was not refreshed.
    const auto write = [&](const std::string& sql) {
        auto done = state::with_writer_transaction(
            world.items.database.database(), [&](state::Connection& connection) -> Result<void, state::TransactionError> {
                if (auto ran = connection.execute_batch(sql); !ran) return fail(ran.error());
                return {};
            });
        ASSERT_TRUE(done.has_value()) << sql;
    };
    EXPECT_EQ(domain::debug(must(world.compile_trigger("press", item))), "[Delay(1ms)]");
    write(R"(UPDATE action SET settings = '{"ms":2}')");
    EXPECT_EQ(domain::debug(must(world.compile_trigger("press", item))), "[Delay(2ms)]");
    // The item's current state is written by every press; the tree stays as it was compiled.
    write("UPDATE item SET state = NULL");
    // Written after the change to the item's state, so a tree kept across that change must still
    // notice a change to its actions.
    write(R"(UPDATE action SET settings = '{"ms":3}')");
    EXPECT_EQ(domain::debug(must(world.compile_trigger("press", item))), "[Delay(3ms)]");
    // Nothing was written since the line before, so compiling again has to give the same result.
    EXPECT_EQ(domain::debug(must(world.compile_trigger("press", item))), "[Delay(3ms)]");
    // Removed rows count as a change too: an old tree must not outlive the actions it was read
    // from.
    write("DELETE FROM action");
    EXPECT_TRUE(must(world.compile_trigger("press", item)).empty());

    const auto plugin = world.save_item({testing::trigger("press", {stored_action("p", "act", {}, "the-plugin")})}, 2, 1, "plugin");
    // Reads the context anew on each call. If there is not exactly one step it returns a default
    // context, so the element is never read from an empty list.
    const auto context = [&] {
        const auto steps = must(world.compile_trigger("press", plugin));
        return steps.size() == 1 ? steps[0].as<ActionKind::PluginAction>()->context : domain::ActionContext{};
    };
    world.catalog->set_entries({testing::catalog_entry("the-plugin", "main.js", {{"act", true}})});
    const auto standalone = context();
    // No row is written here, only the catalog changes, so watching the database alone would leave
    // the old context in place.
    world.catalog->set_entries({testing::catalog_entry("the-plugin", "main.js", {{"act", false}})});
    EXPECT_NE(context(), standalone);
}

// Presses on one thread while saves commit on another: a press that starts after a save has
// committed never runs an older tree.
TEST(ActionCompiler, APressNeverRunsATreeOlderThanTheLastCommittedSave) {
    EngineWorld world;
    const auto item = world.save_item({testing::trigger("press", {stored_action("a", "delay", R"({"ms":0})")})});
    constexpr int saves = 300;
    // The highest save known to be committed. The saving thread raises it and the pressing thread
    // uses it as the oldest value it may accept.
    std::atomic<int> committed{0};
    std::thread saving([&] {
        for (int save = 1; save <= saves; ++save) {
            const auto sql = "UPDATE action SET settings = '{\"ms\":" + std::to_string(save) + "}'";
            auto done = state::with_writer_transaction(
                world.items.database.database(), [&](state::Connection& connection) -> Result<void, state::TransactionError> {
                    if (auto ran = connection.execute_batch(sql); !ran) return fail(ran.error());
                    return {};
                });
            EXPECT_TRUE(done.has_value());
            // Stored only after the transaction has returned. Raised any earlier, it would
            // announce a save that is not yet visible and make a correct press look stale.
            committed.store(save);
        }
    });
    int stale = 0;
    while (committed.load() < saves) {
        // Has to be read before compiling. With 7 seen here, a delay of 7 ms or more is fine,
        // since further saves may land in between, while 6 ms means an older tree was run.
        const int seen = committed.load();
        const auto steps = must(world.compile_trigger("press", item));
        ASSERT_EQ(steps.size(), 1u);
        const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(
            steps[0].as<ActionKind::Delay>()->duration).count();
        // Adds one when the comparison holds, so stale presses are counted and the loop goes on.
        stale += ran < seen;
    }
    saving.join();
    EXPECT_EQ(stale, 0);
    // With the saving thread joined, the last save is the only acceptable answer.
    EXPECT_EQ(domain::debug(must(world.compile_trigger("press", item))), "[Delay(300ms)]");
}

// Unusable settings cost a single step, but a failed read fails the whole compilation, so a caller
// cannot mistake a broken database for a trigger with no actions.
TEST(ActionCompiler, DatabaseFailuresFailTheWholeCompilation) {
    EngineWorld world;
    const auto item =
        world.save_item({testing::trigger("press", {stored_action("a", "delay", R"({"ms":1})")})});
    // Both the actions and their child lists become unreadable under the names the queries use,
    // while the item itself stays in place.
    world.items.database.execute("DROP TABLE action_child_list; ALTER TABLE action RENAME TO action_gone;");
    EXPECT_TRUE(
        testing::fails_with<domain::DomainError::Infrastructure>(world.compile_trigger("press", item)));
}

}  // namespace
}  // namespace quorvane::application
