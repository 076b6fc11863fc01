/*
 * Pins the JSON and text forms around operand options and compiled actions. Option replies are
 * parsed, decoded and written back, so accepted input is compared in one normal form, and
 * malformed replies must be refused as a whole. Board state is compared with its exact JSON, where
 * member order and nulls count. Debug text of actions is checked more loosely, by looking for
 * names in a given order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "application/services/operand_options.hpp"
#include "domain/action.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::application {
namespace {

// Keeps duplicate keys so that they reach decode_options_reply, which has to refuse them; the
// rejection test below depends on that. Text that is not JSON throws, so a mistyped case fails its
// test instead of passing as a rejected reply.
json::Value parse_options(std::string_view text) {
    auto value = json::parse(text, {.duplicate_keys = json::DuplicateKeys::Keep});
    if (!value) throw std::runtime_error(value.error().text());
    return *value;
}

TEST(DecodeOptionsReply, AcceptsObjectsAndPairsAndDropsExtraMembers) {
    struct Case {
        std::string reply;
        std::string options;  // the decoded list written back
    };
    // Both element shapes come back as an object with value before label, whatever the input
    // order. The pair ["v","Pair"] becomes {"value":"v","label":"Pair"}, and the icon member is
    // dropped. A null value and an empty label are valid, since only a missing value is refused.
    const std::vector<Case> cases = {
        {"[]", "[]"},
        {R"([{"value":1,"label":"One"}])", R"([{"value":1,"label":"One"}])"},
        {R"([{"label":"Obj","value":{"id":2},"icon":"x"}])", R"([{"value":{"id":2},"label":"Obj"}])"},
        {R"([["v","Pair"],{"value":null,"label":""}])", R"([{"value":"v","label":"Pair"},{"value":null,"label":""}])"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_options_reply(parse_options(c.reply));
        ASSERT_TRUE(decoded.has_value()) << c.reply << ": " << decoded.error();
        EXPECT_EQ(domain::to_json(*decoded), c.options) << c.reply;
    }
}

TEST(DecodeOptionsReply, OneBadElementRejectsTheWholeReply) {
    // Covers a reply that is not an array, a label that is not a string, missing or repeated
    // members, pairs that do not have exactly two elements, and a bare number as an element. The
    // good first element in the fourth reply shows that no partial list is returned.
    for (const std::string reply : {
             R"({"value":1,"label":"not in an array"})",
             R"("text")",
             "null",
             R"([{"value":1,"label":"good"},{"value":2,"label":3}])",
             R"([{"label":"no value"}])",
             R"([{"value":1}])",
             R"([{"value":1,"value":2,"label":"twice"}])",
             R"([{"value":1,"label":"a","label":"b"}])",
             R"([[1,"a","extra"]])",
             R"([[1]])",
             "[[]]",
             R"([[1,2]])",
             "[5]",
         }) {
        EXPECT_FALSE(decode_options_reply(parse_options(reply)).has_value()) << reply;
    }
}

TEST(BoardStateJson, WritesEveryMemberInOrderWithNullForAbsentOnes) {
    domain::view::Board folder{.board_id = 4, .uuid = "b-4"};
    // An absent page is written as null, but an empty item list stays an array.
    EXPECT_EQ(board_state_json(folder), R"({"boardId":4,"uuid":"b-4","name":null,"icon":null,"page":null,"items":[]})");

    domain::view::Board page{.board_id = -2, .uuid = "b-2", .name = "Main", .icon = "/files/i.png",
                       .page = domain::view::Page{-2, 0}};
    page.items.push_back(domain::view::ItemView{.id = 9, .board_id = -2, .row = 1, .col = 3});
    // Position 0 is a real value and is written as 0, not null. An item whose state was left at
    // its defaults still gets a state object, with null in its four members.
    EXPECT_EQ(board_state_json(page),
              R"({"boardId":-2,"uuid":"b-2","name":"Main","icon":"/files/i.png","page":{"boardId":-2,"position":0},)"
              R"("items":[{"id":9,"boardId":-2,"row":1,"col":3,"state":{"id":null,"title":null,"icon":null,"color":null}}]})");
}

// The diagnostic text of compiled steps names each variant and field in declaration order.
TEST(CompiledActionText, NamesVariantsAndFieldsInOrder) {
    using domain::ActionKind;
    domain::SourceRef source{"plugin.x", "level", json::Value(nullptr), domain::SourceKind::Query, std::nullopt};
    domain::Condition predicate{domain::Condition::Predicate{source, domain::ConditionOp::Gte, domain::Operand{2.0}}};
    // Nests the predicate in an And, so the IfElse case below also covers the text of a condition
    // inside a condition.
    domain::Condition both{domain::Condition::And{{predicate}}};
    domain::Action stored{.id = 3, .uuid = "u", .action_list_id = 1, .kind = "k", .group = "g"};

    struct Case {
        std::string text;
        std::vector<std::string> names;  // each must appear, in this order
    };
    const std::vector<Case> cases = {
        {domain::debug(ActionKind{ActionKind::AdvanceState{}}), {"AdvanceState"}},
        {domain::debug(ActionKind{ActionKind::RandomState{}}), {"RandomState"}},
        {domain::debug(ActionKind{ActionKind::SetState{5}}), {"SetState", "5"}},
        {domain::debug(ActionKind{ActionKind::OpenBoard{7}}), {"OpenBoard", "7"}},
        {domain::debug(ActionKind{ActionKind::SwitchProfile{1, 2}}), {"SwitchProfile", "profile_id", "1", "board_id", "2"}},
        {domain::debug(ActionKind{ActionKind::Delay{std::chrono::milliseconds(250)}}), {"Delay", "250"}},
        {domain::debug(ActionKind{ActionKind::PlaySound{"/files/a.wav"}}), {"PlaySound", "path", "/files/a.wav"}},
        {domain::debug(ActionKind{ActionKind::SetVariable{"v-1", domain::VariableValue::boolean(true)}}),
         {"SetVariable", "uuid", "v-1", "value", "true"}},
        {domain::debug(ActionKind{ActionKind::PluginAction{stored, domain::TriggerType::Press,
                                                           domain::ActionContext::Standalone}}),
         // The stored action is rendered without its settings, which can hold a plugin's secrets.
         {"PluginAction", "action", "Action", "id", "uuid", "kind", "group", "trigger_type", "Press", "context",
          "Standalone"}},
        {domain::debug(ActionKind{ActionKind::IfElse{both, {ActionKind{ActionKind::AdvanceState{}}}, {}}}),
         {"IfElse", "condition", "And", "Predicate", "source", "SourceRef", "group", "key", "args", "kind", "Query",
          "action", "None", "op", "Gte", "operand", "Number", "then_branch", "AdvanceState", "else_branch"}},
        {domain::debug(domain::Operand{std::string("on")}), {"String", "on"}},
        {domain::debug(domain::Operand{true}), {"Bool", "true"}},
    };
    for (const auto& c : cases) {
        // The search resumes after the previous match, so the names must appear in order and one
        // occurrence cannot serve twice. For PluginAction, the search for "Action" starts beyond
        // both "PluginAction" and "action" and has to find a further occurrence. Matching is by
        // substring and case-sensitive, and text between the names is ignored.
        std::size_t at = 0;
        for (const auto& name : c.names) {
            const auto found = c.text.find(name, at);
            ASSERT_NE(found, std::string::npos) << name << " in " << c.text;
            at = found + name.size();
        }
    }
}

}  // namespace
}  // namespace quorvane::application
