/*
 * Pins the exact debug text of actions, steps, conditions and durations, and checks that an
 * action's settings stay out of it. plugin_action and rendered_plugin_action are a pair that must
 * change together, and the text is used again inside the expected PluginAction step. Whole strings
 * are compared, so a new field or different spacing in the rendering shows up here. The last test
 * covers an action's children map rather than its text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "domain/action.hpp"
#include "kit/debug_text.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::domain {
namespace {

using namespace std::chrono_literals;

// The parent leaves enabled at its default, which the expected text shows as true. The nested
// child has settings too, so hiding them is checked below the top level as well.
Action plugin_action() {
    Action action;
    action.id = 7;
    action.uuid = "a-7";
    action.action_list_id = 3;
    action.kind = "sendMessage";
    action.group = "com.example.chat";
    action.position = 2;
    action.settings = R"({"token":"secret-token","text":"hi"})";
    action.children["then"] = {Action{8, "a-8", 9, "delay", "system", 0, R"({"ms":5})", true, {}}};
    return action;
}

constexpr const char* rendered_plugin_action =
    R"(Action { id: 7, uuid: "a-7", action_list_id: 3, kind: "sendMessage", group: "com.example.chat", )"
    R"(position: 2, settings: Some(<hidden>), enabled: true, children: {"then": [Action { id: 8, uuid: "a-8", )"
    R"(action_list_id: 9, kind: "delay", group: "system", position: 0, settings: Some(<hidden>), enabled: true, )"
    R"(children: {} }]} })";

TEST(ActionRendering, ShowsAStoredActionWithEveryFieldAndOnlyWhetherItHasSettings) {
    const std::string text = debug(plugin_action());
    EXPECT_EQ(text, rendered_plugin_action);
    // Kept apart from the exact comparison, so that an updated expected text cannot let the
    // settings through.
    EXPECT_EQ(text.find("secret"), std::string::npos);

    // Absent settings show as None, which differs from hidden ones, and a role with an empty list
    // is printed as [] instead of being dropped.
    Action bare{1, "a-1", 2, "open-board", "system", 5, std::nullopt, false, {}};
    bare.children["else"] = {};
    EXPECT_EQ(debug(bare),
              R"(Action { id: 1, uuid: "a-1", action_list_id: 2, kind: "open-board", group: "system", )"
              R"(position: 5, settings: None, enabled: false, children: {"else": []} })");
}

TEST(ActionRendering, ShowsEveryStepWithItsNamesAndFields) {
    // Between them the two predicates cover a number and a source as operand, args that are an
    // object and args left null, and an action that is set and one that is not.
    Condition condition{Condition::And{{
        Condition{
            Condition::Predicate{SourceRef{"com.example.chat", "count", *json::parse(R"({"room":[1,"x"]})"),
                                           SourceKind::Run, std::string("message")},
                                 ConditionOp::Gte, Operand{3.0}}},
        Condition{Condition::Predicate{
            SourceRef{"variables", "v", {}, SourceKind::Variable, std::nullopt}, ConditionOp::NotEq,
            Operand{SourceRef{"item", "title", {}, SourceKind::Query, std::nullopt}}}},
    }}};
    struct Row {
        ActionKind step;
        std::string text;
    };
    // A step without payload is its bare name, an unnamed payload stands in parentheses and named
    // fields stand in braces. Variable numbers are doubles, so number(3) prints as 3.0, and the
    // line break in the v-2 text prints as a backslash and an n.
    const std::vector<Row> rows = {
        {{ActionKind::AdvanceState{}}, "AdvanceState"},
        {{ActionKind::RandomState{}}, "RandomState"},
        {{ActionKind::SetState{-4}}, "SetState(-4)"},
        {{ActionKind::OpenBoard{12}}, "OpenBoard(12)"},
        {{ActionKind::SwitchProfile{1, 2}}, "SwitchProfile { profile_id: 1, board_id: 2 }"},
        {{ActionKind::Delay{250ms}}, "Delay(250ms)"},
        {{ActionKind::Delay{1500ms}}, "Delay(1.5s)"},
        {{ActionKind::PlaySound{"/sounds/\"ding\".wav"}}, R"(PlaySound { path: "/sounds/\"ding\".wav" })"},
        {{ActionKind::SetVariable{"v-1", VariableValue::number(3)}},
         "SetVariable { uuid: \"v-1\", value: Number(3.0) }"},
        {{ActionKind::SetVariable{"v-2", VariableValue::string("a\nb")}},
         "SetVariable { uuid: \"v-2\", value: String(\"a\\nb\") }"},
        {{ActionKind::PluginAction{plugin_action(), TriggerType::Press, PluginActionContext::Standalone}},
         std::string("PluginAction { action: ") + rendered_plugin_action +
             ", trigger_type: Press, context: Standalone }"},
        {{ActionKind::IfElse{condition, {ActionKind{ActionKind::OpenBoard{5}}}, {}}},
         R"(IfElse { condition: And([Predicate { source: SourceRef { group: "com.example.chat", key: "count", )"
         R"(args: Object {"room": Array [Number(1), String("x")]}, kind: Run, action: Some("message") }, op: Gte, )"
         R"(operand: Number(3.0) }, Predicate { source: SourceRef { group: "variables", key: "v", args: Null, )"
         R"(kind: Variable, action: None }, op: NotEq, operand: Source(SourceRef { group: "item", key: "title", )"
         R"(args: Null, kind: Query, action: None }) }]), then_branch: [OpenBoard(5)], else_branch: [] })"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(debug(row.step), row.text);
    }
    // The secret inside the plugin action's settings never reaches the rendering.
    const ActionKind step{
        ActionKind::PluginAction{plugin_action(), TriggerType::Hold, PluginActionContext::Item}};
    EXPECT_EQ(debug(step).find("secret-token"), std::string::npos);
}

TEST(ActionRendering, ShowsDurationsInTheLargestWholeUnit) {
    struct Row {
        std::chrono::nanoseconds duration;
        std::string text;
    };
    // The unit is the largest that fits at least once, with the rest as a decimal fraction without
    // trailing zeros: 1001ms is 1001 / 1000 = 1.001s, and 1s + 1ns needs all nine decimals.
    // Seconds are the largest unit, so 90s stays as it is, and zero falls to ns.
    const std::vector<Row> rows = {
        {0ns, "0ns"},
        {999ns, "999ns"},
        {1us, "1µs"},
        {1500ns, "1.5µs"},
        {250ms, "250ms"},
        {1s, "1s"},
        {1500ms, "1.5s"},
        {1001ms, "1.001s"},
        {1s + 1ns, "1.000000001s"},
        {90s, "90s"},
        {std::chrono::microseconds(2250), "2.25ms"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(debug(row.duration), row.text) << row.duration.count();
    }
}

TEST(ActionRendering, RendersTextsAndNumbersUnambiguously) {
    EXPECT_EQ(debug_quoted("a\"b\\c\t\x01"), R"x("a\"b\\c\t\u{1}")x");
    EXPECT_EQ(debug_text::number(3), "3.0");
    EXPECT_EQ(debug_text::number(-0.5), "-0.5");
    // Text outside ASCII is printed as it is, and the kind in front tells a string from a number
    // or a bool.
    EXPECT_EQ(debug(Operand{std::string("é")}), "String(\"é\")");
    EXPECT_EQ(debug(Operand{false}), "Bool(false)");
}

TEST(Action, HoldsNestedListsByRole) {
    Action if_else;
    EXPECT_TRUE(if_else.children.empty());
    if_else.children["then"] = {Action{}};
    EXPECT_EQ(if_else.children.size(), 1u);
    // A later list for the same role replaces the earlier one.
    if_else.children["then"] = {Action{}, Action{}};
    // The size counts roles, not actions: two actions under "then" still make one entry.
    EXPECT_EQ(if_else.children.size(), 1u);
    EXPECT_EQ(if_else.children["then"].size(), 2u);
}

}  // namespace
}  // namespace quorvane::domain
