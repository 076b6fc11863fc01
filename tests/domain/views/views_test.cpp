/*
 * Pins the exact JSON text written for the view structs, the installation phases and the operand
 * options, and checks how operand options are read back. The expected strings are compared whole,
 * so key order, null for absent values and escaping all count: renaming or reordering a written
 * field breaks a test here. Each test builds its own values, with two small helpers for the
 * repeated ones, and the tests share no state.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "domain/views.hpp"
#include "domain/views_installation.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::domain {
namespace {

// The uuid is derived from the id, so id 31 gives "d-31". The settings are JSON text kept in a
// string, which is why the expected output shows them quoted, with their inner quotes escaped, and
// not as a nested object.
Action delay_action(std::int32_t id, std::int32_t position) {
    return Action{id, "d-" + std::to_string(id), 40, "delay", "system", position, R"({"ms":250})", true, {}};
}

// Only the profile id is set; the other fields stay absent and must each come out as null.
view::Style empty_style(std::int32_t profile_id) {
    view::Style style;
    style.profile_id = profile_id;
    return style;
}

// Absence is written as an explicit null at both levels: a missing layout or style as a whole, and
// a single missing field such as cols inside a layout that is present. No key is dropped.
TEST(Views, WriteAProfileWithAbsentRowsAsNull) {
    EXPECT_EQ(view::to_json(view::Profile{1, "Main", std::nullopt, std::nullopt}),
              R"({"id":1,"name":"Main","layout":null,"style":null})");
    view::Style style;
    style.profile_id = 1;
    style.spacing = 4;
    style.item_border_color = "#fff";
    style.background_color = "black";
    EXPECT_EQ(
        view::to_json(view::Profile{1, "Main", view::Layout{1, 3, std::nullopt}, style}),
        R"({"id":1,"name":"Main","layout":{"profileId":1,"rows":3,"cols":null},)"
        R"("style":{"profileId":1,"spacing":4,"itemBorder":null,"itemBorderColor":"#fff","itemBorderRadius":null,)"
        R"("itemBackgroundColor":null,"itemBackgroundImage":null,"backgroundImage":null,"backgroundColor":"black"}})");
}

// Empty lists must appear as [], unlike absent optionals, which become null.
TEST(Views, WriteAnEmptyItemWithEmptyLists) {
    EXPECT_EQ(view::to_json(view::Item{5, 2, 0, 1, {}, {}, {}}),
              R"({"id":5,"boardId":2,"row":0,"col":1,"states":[],"triggers":[],"events":[]})");
}

TEST(Views, WriteAnItemWithEverythingTheEditorEdits) {
    TitleState title;
    // The quotes inside the value must be escaped in the output; with a plain copy the document
    // would no longer parse.
    title.value = "Mute \"all\"";
    // The enum is written as the lowercase word "bottom", not as a number.
    title.align = TextAlign::Bottom;
    title.size = 12;
    view::State state{
        10, "s-10", "On", title, IconState{std::nullopt, "icons/a.png", 2, "red", 100, "fit"}, std::nullopt};

    Action if_else{30, "if-1", 40, "ifElse", "system", 0, std::nullopt, false, {}};
    // "then" is filled before "else", yet the expected text has "else" first: the children come
    // out in key order, not in the order of insertion.
    if_else.children["then"] = {delay_action(31, 0), delay_action(32, 1)};
    // A branch without actions is still a key of its own and is written as "else":[], whereas an
    // action with no branches at all, such as the delays, writes "children":{}.
    if_else.children["else"] = {};

    // Covers an event with its own action and subscription. The absent group id and subscription
    // settings become null, while the event's settings stay a string, as they do for actions.
    view::ItemEvent event{7,
                          "chat",
                          std::nullopt,
                          true,
                          R"({"a":1})",
                          {delay_action(33, 0)},
                          {view::EventSubscription{70, "com.example.chat", "message", std::nullopt}}};
    view::Item item{5, 2, 0, 1, {state}, {view::Trigger{20, "press", {if_else}}}, {event}};

    EXPECT_EQ(
        view::to_json(item),
        R"({"id":5,"boardId":2,"row":0,"col":1,)"
        R"("states":[{"id":10,"uuid":"s-10","name":"On",)"
        R"("title":{"value":"Mute \"all\"","align":"bottom","font":null,"color":null,"size":12},)"
        R"("icon":{"id":null,"path":"icons/a.png","version":2,"color":"red","scale":100,"mode":"fit"},"color":null}],)"
        R"("triggers":[{"id":20,"type":"press","actions":[{"id":30,"uuid":"if-1","type":"ifElse","group":"system",)"
        R"("position":0,"settings":null,"enabled":false,"children":{"else":[],"then":[)"
        R"({"id":31,"uuid":"d-31","type":"delay","group":"system","position":0,"settings":"{\"ms\":250}","enabled":true,"children":{}},)"
        R"({"id":32,"uuid":"d-32","type":"delay","group":"system","position":1,"settings":"{\"ms\":250}","enabled":true,"children":{}}]}}]}],)"
        R"("events":[{"id":7,"name":"chat","eventGroupId":null,"enabled":true,"settings":"{\"a\":1}",)"
        R"("actions":[{"id":33,"uuid":"d-33","type":"delay","group":"system","position":0,"settings":"{\"ms\":250}","enabled":true,"children":{}}],)"
        R"("subscriptions":[{"id":70,"group":"com.example.chat","type":"message","settings":null}]}]})");
    // The output is one valid JSON document.
    EXPECT_TRUE(json::parse(view::to_json(item)).has_value());
}

// Covers the reduced state that a client displays, first as a list of items and then inside a
// whole client payload.
TEST(Views, WriteTheSurfacesClientState) {
    StateSnapshot snapshot;
    snapshot.id = 3;
    // This value must not show up in the expected text: the state view keeps the id, title, icon
    // and color of the snapshot and drops the uuid.
    snapshot.uuid = "ignored";
    // A title that is present but blank is written as an object of nulls, which differs from the
    // absent icon, written as plain null.
    snapshot.title = TitleState{};
    snapshot.color = ColorState{"blue"};
    const view::ItemView shown{1, 2, 0, 0, view::StateView::from_snapshot(snapshot)};
    // With no snapshot, the item still carries a state object whose four fields are null; "state"
    // itself does not become null.
    const view::ItemView emptied{0, 2, 1, 1, view::StateView::from_snapshot(std::nullopt)};
    EXPECT_EQ(
        view::to_json(std::vector<view::ItemView>{shown, emptied}),
        R"([{"id":1,"boardId":2,"row":0,"col":0,"state":{"id":3,)"
        R"("title":{"value":null,"align":null,"font":null,"color":null,"size":null},"icon":null,"color":{"value":"blue"}}},)"
        R"({"id":0,"boardId":2,"row":1,"col":1,"state":{"id":null,"title":null,"icon":null,"color":null}}])");

    // The two boards cover opposite cases: one has a name, a page and an item but no icon, the
    // other has only an icon and must write null for its name and page and [] for its items.
    const view::ClientStatePayload payload{
        "c-1",
        1,
        2,
        {view::Board{2, "b-2", "Home", std::nullopt, view::Page{2, 0}, {emptied}},
         view::Board{3, "b-3", std::nullopt, "folder.png", std::nullopt, {}}},
        view::Layout{1, std::nullopt, std::nullopt},
        empty_style(1)};
    EXPECT_EQ(
        view::to_json(payload),
        R"({"clientUuid":"c-1","profileId":1,"boardId":2,"boards":[)"
        R"({"boardId":2,"uuid":"b-2","name":"Home","icon":null,"page":{"boardId":2,"position":0},"items":[)"
        R"({"id":0,"boardId":2,"row":1,"col":1,"state":{"id":null,"title":null,"icon":null,"color":null}}]},)"
        R"({"boardId":3,"uuid":"b-3","name":null,"icon":"folder.png","page":null,"items":[]}],)"
        R"("layout":{"profileId":1,"rows":null,"cols":null},)"
        R"("style":{"profileId":1,"spacing":null,"itemBorder":null,"itemBorderColor":null,"itemBorderRadius":null,)"
        R"("itemBackgroundColor":null,"itemBackgroundImage":null,"backgroundImage":null,"backgroundColor":null}})");
}

TEST(Views, WriteEventsClientsAndSmallViews) {
    // The group id is set and the queue id absent, so swapping these two neighbouring fields would
    // show in the result.
    EXPECT_EQ(view::to_json(view::Event{4, "tick", 2, std::nullopt, false}),
              R"({"id":4,"name":"tick","eventGroupId":2,"queueId":null,"enabled":false})");
    EXPECT_EQ(view::to_json(view::EventActions{4, std::nullopt, {}, {}}),
              R"({"id":4,"settings":null,"actions":[],"subscriptions":[]})");
    EXPECT_EQ(view::to_json(view::EventGroup{1, "Group", true}), R"({"id":1,"name":"Group","enabled":true})");
    EXPECT_EQ(view::to_json(view::Queue{1, "Serial", 3}), R"({"id":1,"name":"Serial","eventCount":3})");
    // The input holds a real tab character, while the raw string expects a backslash followed by
    // t, so this checks the escaping inside list elements.
    EXPECT_EQ(view::to_json(view::IconFolder{"set", {"a.png", "b\tc.png"}}),
              R"({"name":"set","icons":["a.png","b\tc.png"]})");
    EXPECT_EQ(view::to_json(view::Client{1, "u", "Tablet é", 2, 3, true}),
              R"({"id":1,"uuid":"u","name":"Tablet é","profileId":2,"boardId":3,"online":true})");
    // An absent client state is the bare word null, which is still a complete JSON document.
    EXPECT_EQ(view::to_json(std::optional<view::ClientState>()), "null");
    EXPECT_EQ(view::to_json(std::optional<view::ClientState>(view::ClientState{std::nullopt, 1, 2})),
              R"({"clientId":null,"profileId":1,"boardId":2})");
    // The smallest value, -2147483648, has no positive counterpart in 32 bits, so a writer that
    // negated first and then printed the digits would overflow on it.
    constexpr auto smallest = std::numeric_limits<std::int32_t>::min();
    constexpr auto largest = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(view::to_json(view::Page{smallest, largest}),
              R"({"boardId":-2147483648,"position":2147483647})");
    EXPECT_EQ(view::to_json(view::EventSubscription{-1, "g", "t", "\x01\n"}),
              R"({"id":-1,"group":"g","type":"t","settings":"\u0001\n"})");
}

// A phase without details is just its kind; the failed phase adds a failure object with a category
// and a message. The event form wraps the same phase object next to the package id.
TEST(Views, WriteInstallationPhases) {
    EXPECT_EQ(to_json(InstallationPhase::verifying()), R"({"kind":"verifying"})");
    EXPECT_EQ(to_json(InstallationPhase::completed()), R"({"kind":"completed"})");
    EXPECT_EQ(to_json(InstallationPhase::failed({InstallationFailureCategory::ChecksumMismatch, "bad sum"})),
              R"({"kind":"failed","failure":{"category":"checksumMismatch","message":"bad sum"}})");
    EXPECT_EQ(installation_phase_event_json("com.example", InstallationPhase::downloading()),
              R"({"packageId":"com.example","phase":{"kind":"downloading"}})");
}

TEST(OperandOptions, WriteAndReadValueThenLabel) {
    // The parse result is dereferenced unchecked, which holds only because the literal is valid
    // JSON.
    const OperandOption option{*json::parse(R"({"id":1})"), "First"};
    EXPECT_EQ(to_json(option), R"({"value":{"id":1},"label":"First"})");
    EXPECT_EQ(to_json(std::vector<OperandOption>{option, OperandOption{json::Value(2.5), "x"}}),
              R"([{"value":{"id":1},"label":"First"},{"value":2.5,"label":"x"}])");
    // An option can be read in two shapes: an object with its keys in either order, or a
    // two-element array of value then label. In the second, a null value is accepted.
    auto read = read_operand_options(*json::parse(R"([{"label":"First","value":{"id":1}},[null,"None"]])"));
    // Must stop the test on failure, since the lines below dereference the result.
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0], option);
    EXPECT_TRUE((*read)[1].value.is_null());
    // The reader's error texts are pinned too: one for an option lacking its label, one for input
    // that is not a list at the top level.
    EXPECT_EQ(read_operand_options(*json::parse(R"([{"value":1}])")).error(), "missing field `label`");
    EXPECT_EQ(read_operand_options(*json::parse(R"({"value":1})")).error(),
              "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace quorvane::domain
