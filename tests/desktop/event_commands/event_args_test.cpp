// The event records read as the item records are: the array form, an action without `enabled`,
// faults in key order, repeated keys, and the bound on nested action lists.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/commands/event_args.hpp"
#include "desktop/commands/item_args.hpp"
#include "domain/action.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::desktop {
namespace {

// Repeated keys are kept, so that the readers see them.
json::Value parsed(const std::string& text) {
    json::ReadOptions options;
    options.duplicate_keys = json::DuplicateKeys::Keep;
    auto value = json::parse(text, options);
    // A function that returns a value cannot use ASSERT, so malformed text is recorded as a
    // failure here and the test goes on with a default Value in place of the parsed one.
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::Value();
}

// Folds the reader's two results into one text, "ok" or the error message, so that a single table
// column can state either.
std::string outcome(const std::string& text) {
    auto read = event_args::read_set_event_actions(parsed(text));
    return read ? "ok" : read.error();
}

TEST(EventArgsTest, EventRecordsFollowTheItemRecordsRules) {
    struct Case {
        std::string json;
        std::string expected;
    };
    // The array form takes its values by position: id, settings, actions, subscriptions. Keyed
    // faults follow sorted key order, not written order: with uuid 5 and type true, "type" sorts
    // before "uuid", so the boolean is reported. Roles under "children" obey the same rule: "a"
    // holding a map is reported before "b" holding a number in its list.
    const std::vector<Case> cases = {
        {R"([1,null,[],[]])", "ok"},
        {R"([1,null,[]])", "invalid length 3, expected struct SetEventActionsDto with 4 elements"},
        {R"([1,null,[],[],0])", "invalid length 5, expected fewer elements in array"},
        {R"({"actions":[[null,"u","t","g",null,true,{}]],"subscriptions":[[null,"pad","ring",null]]})", "ok"},
        // Of two bad values the one whose key sorts first, and a bad value before a missing key.
        {R"({"actions":[{"uuid":5,"type":true}],"subscriptions":[]})",
         "invalid type: boolean `true`, expected a string"},
        {R"({"actions":[{"type":5}],"subscriptions":[]})", "invalid type: integer `5`, expected a string"},
        {R"({"actions":[{"uuid":"u","type":"t","group":"g","enabled":null,"children":{}}],"subscriptions":[]})",
         "invalid type: null, expected a boolean"},
        {R"({"actions":[{"uuid":"u","type":"t","group":"g","enabled":true,"children":{"b":[1],"a":{}}}],"subscriptions":[]})",
         "invalid type: map, expected a sequence"},
        {R"({"actions":[],"subscriptions":[],"id":1,"id":2})", "duplicate field `id`"},
    };
    for (const Case& test : cases) EXPECT_EQ(outcome(test.json), test.expected) << test.json;

    // An action without `enabled` is enabled.
    const auto read = event_args::read_set_event_actions(
        parsed(R"({"actions":[{"uuid":"u","type":"t","group":"g","children":{}}],"subscriptions":[]})"));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->actions.size(), 1U);
    EXPECT_TRUE(read->actions[0].enabled);
}

TEST(EventArgsTest, ItemRecordsRefuseRepeatedKeysToo) {
    // Both values of `col` would be valid numbers, so the refusal comes from the repetition alone;
    // neither the first nor the last one wins.
    const auto read = read_set_item_dto(
        parsed(R"({"boardId":3,"row":0,"col":1,"col":2,"states":[],"triggers":[],"events":[]})"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "duplicate field `col`");
}

TEST(EventArgsTest, OtherRecordsTakeTheArrayForm) {
    // Positions stand for id, name, group id and queue id, so the last 2 must land in queue_id
    // although a null precedes it.
    const auto event = event_args::read_set_event(parsed(R"([4,"Lights",null,2])"));
    ASSERT_TRUE(event) << event.error();
    EXPECT_EQ(event->id, 4);
    EXPECT_EQ(event->queue_id, 2);
    const auto client = event_args::read_update_client(parsed("[2]"));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "invalid length 1, expected struct UpdateClientDto with 2 elements");
    EXPECT_TRUE(event_args::read_create_variable(parsed(R"(["v","number",false])")));
}

// An event whose action lists nest `levels` deep.
json::Value nested_event(std::size_t levels) {
    // Builds from the inside out. The innermost list is empty and counts as level one, so the loop
    // adds levels - 1 wrappers: 1 gives a bare empty list, 3 gives two actions around it.
    json::Value list = json::Array{};
    for (std::size_t level = 1; level < levels; ++level) {
        json::Object roles;
        roles.add("then", std::move(list));
        json::Object action;
        // Each required text member simply holds its own key name; only the nesting matters to the
        // reader here.
        for (const char* key : {"uuid", "type", "group"}) action.add(key, key);
        action.add("enabled", true);
        action.add("children", std::move(roles));
        list = json::Array{std::move(action)};
    }
    json::Object event;
    event.add("actions", std::move(list));
    event.add("subscriptions", json::Array{});
    return event;
}

TEST(EventArgsTest, EventActionListsNestNoDeeperThanTheDomainAllows) {
    // The pair pins the exact edge: the limit itself passes and one more is refused. Both depths
    // derive from the domain constant, so changing the limit needs no change here.
    EXPECT_TRUE(event_args::read_set_event_actions(nested_event(domain::max_action_list_depth)));
    const auto refused = event_args::read_set_event_actions(nested_event(domain::max_action_list_depth + 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), too_deep_action_lists());
}

}  // namespace
}  // namespace quorvane::desktop
