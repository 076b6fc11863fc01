// The item editor's "item" record as the readers take it: keys, types, defaults, the array form,
// the order in which faults are reported, and the bound on nested action lists.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/commands/item_args.hpp"
#include "domain/action.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::desktop {
namespace {

// Both arguments are pasted in as raw JSON text, while the other fields have fixed valid values. A
// fault reported for the result therefore comes from the states or triggers passed in.
std::string item_with(const std::string& states, const std::string& triggers = "[]") {
    return R"({"boardId":3,"row":0,"col":1,"states":)" + states + R"(,"triggers":)" + triggers +
           R"(,"events":[])" + "}";
}

// Wraps one action in a list holding a single press trigger, ready to be passed as the second
// argument of item_with.
std::string trigger_with(const std::string& action) {
    return R"([{"type":"press","actions":[)" + action + "]}]";
}

// Holds just the keys an action cannot do without. The id, settings and enabled keys are left out,
// so reading it also relies on their defaults.
const std::string plain_action = R"({"uuid":"u","type":"delay","group":"system","children":{}})";

// The reader's failure text, or "ok".
std::string outcome(const std::string& text) {
    auto value = json::parse(text);
    // The prefix keeps a syntax error in a test's own JSON from being mistaken for a message of
    // the record reader.
    if (!value) return "unparsable: " + value.error().text();
    auto read = read_set_item_dto(*value);
    return read ? "ok" : read.error();
}

TEST(ItemArgsTest, FaultsAreReportedWithTheReadersTexts) {
    // Expected texts are compared whole, so a change in the wording of a message fails its row.
    // Several rows differ only in whether a key is absent or null: version is reported as a
    // missing field when absent but as a wrong type when null, and enabled may be left out but not
    // be null.
    struct Case {
        std::string json;
        std::string expected;
    };
    // An i32 ends at 2147483647, so 2147483648 is an integer with an invalid value, while 2.0 has
    // the wrong type although it is whole. When several keys are missing, the first in the
    // record's order is named: without states, triggers and events the message names states. In
    // array form the item needs seven places, so [null,3,0,1,[],[],[]] is read as board 3, row 0,
    // column 1 with three empty lists, and six places are refused by count.
    const std::vector<Case> cases = {
        {item_with("[]"), "ok"},
        {"5", "invalid type: integer `5`, expected struct SetItemDto"},
        {"null", "invalid type: null, expected struct SetItemDto"},
        {R"({"row":0,"col":1,"states":[],"triggers":[],"events":[]})", "missing field `boardId`"},
        {R"({"boardId":3,"row":0,"col":1})", "missing field `states`"},
        {R"({"boardId":3,"row":true,"col":1,"states":[],"triggers":[],"events":[]})",
         "invalid type: boolean `true`, expected i32"},
        {R"({"boardId":3,"row":2.0,"col":1,"states":[],"triggers":[],"events":[]})",
         "invalid type: floating point `2.0`, expected i32"},
        {R"({"boardId":3,"row":2147483648,"col":1,"states":[],"triggers":[],"events":[]})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"boardId":3,"row":-1,"col":1,"states":[],"triggers":[],"events":[]})",
         "invalid value: integer `-1`, expected a row or column of 0 or more"},
        {R"({"boardId":3,"row":0,"col":0,"states":[],"triggers":[],"events":[]})", "ok"},
        // Keys in byte order: "col" before "row"; a bad value before a missing key.
        {R"({"boardId":3,"row":true,"col":true,"states":[],"triggers":[],"events":[]})",
         "invalid type: boolean `true`, expected i32"},
        {R"({"row":"x","col":1,"states":[],"triggers":[],"events":[]})",
         "invalid type: string \"x\", expected i32"},
        {item_with(R"([{"name":"S"}])"), "missing field `uuid`"},
        {item_with(R"([{"uuid":"a","title":{}}])"), "ok"},
        {item_with(R"([{"uuid":"a","title":{"align":"center"}}])"),
         "unknown variant `center`, expected one of `top`, `middle`, `bottom`"},
        {item_with(R"([{"uuid":"a","title":{"align":{"top":null}}}])"), "ok"},
        {item_with(R"([{"uuid":"a","title":{"align":{"top":null,"bottom":null}}}])"),
         "invalid value: map, expected map with a single key"},
        {item_with(R"([{"uuid":"a","title":{"align":1}}])"),
         "invalid type: integer `1`, expected string or map"},
        {item_with(R"([{"uuid":"a","icon":{"path":""}}])"), "missing field `version`"},
        {item_with(R"([{"uuid":"a","icon":{"path":"","version":null}}])"),
         "invalid type: null, expected i32"},
        {item_with(R"([{"uuid":"a","color":["red"]}])"), "ok"},
        {item_with(R"([{"uuid":"a","color":[]}])"),
         "invalid length 0, expected struct SetColorDto with 1 element"},
        {item_with(R"([{"uuid":"a","color":["red","blue"]}])"),
         "invalid length 2, expected fewer elements in array"},
        {item_with("[]", trigger_with(R"({"uuid":"u","type":"delay","group":"system"})")),
         "missing field `children`"},
        {item_with("[]", trigger_with(R"({"uuid":"u","type":"delay","group":"system","children":null})")),
         "invalid type: null, expected a map"},
        {item_with("[]",
                   trigger_with(R"({"uuid":"u","type":"delay","group":"system","children":{"then":{}}})")),
         "invalid type: map, expected a sequence"},
        {item_with("[]", trigger_with(
                             R"({"uuid":"u","type":"delay","group":"system","enabled":null,"children":{}})")),
         "invalid type: null, expected a boolean"},
        {item_with("[]", trigger_with(
                             R"({"uuid":"u","type":"delay","group":"system","settings":{},"children":{}})")),
         "invalid type: map, expected a string"},
        {item_with("[]", trigger_with(R"([null,"u","delay","system",null,true])")),
         "invalid length 6, expected struct SetActionDto with 7 elements"},
        {item_with("[]", R"({"type":"press"})"), "invalid type: map, expected a sequence"},
        {R"([null,3,0,1,[],[],[]])", "ok"},
        {R"([null,3,0,1,[],[]])", "invalid length 6, expected struct SetItemDto with 7 elements"},
        {R"({"boardId":3,"row":0,"col":1,"states":[],"triggers":[],"events":[],"extra":{"any":[1]}})", "ok"},
    };
    // The JSON is printed with a mismatch because the rows have no names. EXPECT lets the
    // remaining rows run after one fails.
    for (const auto& entry : cases) EXPECT_EQ(outcome(entry.json), entry.expected) << entry.json;
}

TEST(ItemArgsTest, DefaultsAndNestedListsAreKept) {
    // The settings value is a JSON string that itself contains JSON. Its inner quotes are escaped,
    // so the parser yields the text {"x":1} and no nested object.
    const auto value = json::parse(item_with(
        R"([{"uuid":"s","title":{"font":"Arial","value":"Back","align":"bottom","size":4}}])",
        trigger_with(R"({"id":null,"uuid":"u","type":"if-else","group":"system","settings":"{\"x\":1}",
                       "children":{"then":[)" +
                     plain_action + R"(],"else":[]}})")));
    // Stops here on a parse failure, since the next line dereferences the result.
    ASSERT_TRUE(value);
    const auto item = read_set_item_dto(*value);
    ASSERT_TRUE(item) << item.error();
    // The item built by item_with has no id key at all, and that must read as no id.
    EXPECT_FALSE(item->id);
    ASSERT_EQ(item->states.size(), 1u);
    EXPECT_EQ(item->states[0].title->value, "Back");
    EXPECT_EQ(item->states[0].title->align, domain::TextAlign::Bottom);
    EXPECT_FALSE(item->states[0].title->color);
    const auto& action = item->triggers.at(0).actions.at(0);
    // The action does not mention enabled, so true is the default here.
    EXPECT_TRUE(action.enabled);
    EXPECT_EQ(action.settings, "{\"x\":1}");
    EXPECT_EQ(action.children.at("then").size(), 1u);
    // An empty branch stays in the map as an empty list. If the reader dropped it, at() would
    // throw.
    EXPECT_TRUE(action.children.at("else").empty());
}

// A trigger whose action list nests `levels` deep, built in code: text that deep is past the
// JSON reader's own bound.
json::Value nested_item(std::size_t levels) {
    // Works from the inside out: this empty list is the innermost one and counts as level 1, and
    // each pass wraps the current list in one action's "then". For 3 levels the loop runs twice:
    // u1 holds the empty list, u2 holds the list with u1, and the trigger gets the list with u2.
    json::Array list;
    for (std::size_t level = 1; level < levels; ++level) {
        json::Object children;
        children.add("then", json::Value(std::move(list)));
        json::Object action;
        action.add("uuid", "u" + std::to_string(level));
        action.add("type", "if-else");
        action.add("group", "system");
        action.add("children", json::Value(std::move(children)));
        // The old list was moved into the children above, so it must be given a fresh value before
        // anything is added to it.
        list = json::Array{};
        list.push_back(json::Value(std::move(action)));
    }
    json::Object trigger;
    trigger.add("type", "press");
    trigger.add("actions", json::Value(std::move(list)));
    json::Array triggers;
    triggers.push_back(json::Value(std::move(trigger)));
    json::Object item;
    // The remaining fields are valid, which leaves the nesting depth as the only possible reason
    // for a refusal.
    item.add("boardId", 1);
    item.add("row", 0);
    item.add("col", 0);
    item.add("states", json::Value(json::Array{}));
    item.add("triggers", json::Value(std::move(triggers)));
    item.add("events", json::Value(json::Array{}));
    return json::Value(std::move(item));
}

TEST(ItemArgsTest, ActionListsNestNoDeeperThanTheDomainAllows) {
    // Checks both sides of the limit: the deepest permitted nesting is read and one level more is
    // refused. The innermost empty list counts towards the depth too.
    EXPECT_TRUE(read_set_item_dto(nested_item(domain::max_action_list_depth)));
    const auto refused = read_set_item_dto(nested_item(domain::max_action_list_depth + 1));
    ASSERT_FALSE(refused);
    // The number in the message is written out here and not taken from the constant, so changing
    // the limit means changing this text as well.
    EXPECT_EQ(refused.error(), "action lists nest more than 100 levels deep");
}

}  // namespace
}  // namespace quorvane::desktop
