/*
 * Tests that copying an item into a cell gives an independent item of the same shape, with fresh
 * uuids and with its internal references redirected to its own states. make_source builds a rich
 * source and the copy runs through the service. Both items are then turned back into requests and
 * passed through shape_of, which strips what is meant to differ and collects the uuids. The
 * stripped requests must be equal, while the collected uuids must be disjoint.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/application/item_world.hpp"

namespace quorvane::application {
namespace {

using testing::action;
using testing::item_request;
using testing::ItemWorld;
using testing::must;
using testing::state_with_title;
using testing::trigger;
using testing::without_ids;

// Every uuid below the request replaced by its position, so two trees compare by shape.
void blank_uuids(std::vector<SetActionDto>& actions, std::vector<std::string>& seen) {
    for (SetActionDto& entry : actions) {
        seen.push_back(entry.uuid);
        entry.uuid.clear();
        // Each action is recorded before its children, so the list runs in depth-first order. The
        // recursion works on references and blanks the nested actions in place.
        for (auto& [role, children] : entry.children) blank_uuids(children, seen);
    }
}

// Takes the request by value, so the caller's item stays untouched. The cell is zeroed since a
// copy may sit elsewhere, and icon path and version are reset because a claim renames the file and
// raises the version. For make_source's item the collected uuids are first, second, a-1, a-2, a-3.
SetItemDto shape_of(SetItemDto request, std::vector<std::string>& uuids) {
    request = without_ids(std::move(request));
    request.row = request.col = 0;
    for (auto& state : request.states) {
        uuids.push_back(state.uuid);
        state.uuid.clear();
        if (state.icon) {
            state.icon->path.clear();
            state.icon->version = 0;
        }
    }
    for (auto& entry : request.triggers) blank_uuids(entry.actions, uuids);
    for (auto& event : request.events) blank_uuids(event.actions, uuids);
    return request;
}

// A source with two states (showing the second), a nested tree, and a disabled event in a group.
state::StoredItem make_source(ItemWorld& world) {
    SetItemDto source{world.board_id, 0, 0};
    SetStateDto first = state_with_title("first", "1");
    first.icon->path = "/files/first.png";
    source.states = {first, state_with_title("second", "2")};
    source.triggers = {
        trigger("press", {action("a-1", "if-else", {{"then", {action("a-2")}}, {"else", {}}})})};
    ReconcileEventDto event;
    event.name = "Ev";
    event.settings = "{}";
    event.actions = {action("a-3")};
    event.subscriptions = {SetEventSubscriptionDto{"g", "t", std::nullopt, "{}"}};
    source.events = {event};
    const std::int32_t id = world.save(source);
    auto stored = world.load(id);
    state::Connection& connection = world.database.connection();
    // Showing the second state, disabling the event and putting it in a group give the source
    // values that a copy must not inherit: the copy has to show its first state and have an
    // enabled event outside any group.
    must(world.service.set_state(id, stored.states[1].id));
    const auto group = must(state::SqliteEventGroupRepository().insert(connection, "G"));
    must(world.repositories.events->set_enabled(connection, stored.events[0].id, false));
    must(world.repositories.events->set_group(connection, stored.events[0].id, group.id));
    // Loaded again because the snapshot in stored predates the state, enabled and group changes.
    return world.load(id);
}

struct CopyCase {
    std::string name;
    std::int32_t row;
    std::int32_t col;
    bool occupied_by_other;
};

TEST(CopyItem, CopiesEverythingAnewIntoTheTargetCell) {
    const std::vector<CopyCase> cases = {
        {"empty cell", 1, 1, false},
        {"cell held by another item", 1, 1, true},
        {"the source's own cell", 0, 0, false},
    };
    for (const CopyCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        ItemWorld world;
        const state::StoredItem source = make_source(world);
        if (entry.occupied_by_other) {
            SetItemDto occupant{world.board_id, entry.row, entry.col};
            occupant.states = {state_with_title("occupant", "O")};
            occupant.triggers = {trigger("press", {action("o-1", "if-else", {{"then", {action("o-2")}}})})};
            world.save(occupant);
        }
        world.broadcaster->clear();

        must(world.runner.run(world.service.copy_item(source.id, entry.row, entry.col)));

        const auto placed = world.at(world.board_id, entry.row, entry.col);
        ASSERT_TRUE(placed);
        // Copying onto the source's own cell replaces the source, so the item count below is 1
        // there. It is 2 in the other cases, because an occupant of the target cell is replaced as
        // well.
        const bool source_replaced = entry.row == source.row && entry.col == source.col;
        // SQLite may hand a freed row id out again, so only a copy beside its source must differ.
        if (!source_replaced) {
            EXPECT_NE(placed->id, source.id);
        }
        const auto copy = world.load(placed->id);
        std::vector<std::string> source_uuids;
        std::vector<std::string> copy_uuids;
        SetItemDto expected = shape_of(item_request(source), source_uuids);
        // The copy's events are enabled and in no group whatever the source's were.
        EXPECT_EQ(shape_of(item_request(copy), copy_uuids), expected);
        const std::set<std::string> old_uuids(source_uuids.begin(), source_uuids.end());
        for (const std::string& uuid : copy_uuids) {
            // 36 characters is the length of a textual uuid with its hyphens, so a short test uuid
            // such as a-1 cannot slip through unchanged.
            EXPECT_EQ(uuid.size(), 36u);
            EXPECT_FALSE(old_uuids.contains(uuid));
        }
        EXPECT_TRUE(copy.events[0].enabled);
        EXPECT_FALSE(copy.events[0].event_group_id);
        // A new item shows its first state; its icon is claimed again under its own uuid.
        ASSERT_TRUE(copy.state);
        EXPECT_EQ(copy.state->id, copy.states[0].id);
        EXPECT_EQ(copy.states[0].icon->path, "/files/" + copy.states[0].uuid + ".png");
        EXPECT_EQ(world.broadcaster->calls(),
                  (std::vector<std::string>{"item_state_changed " + std::to_string(copy.id) + " " +
                                            std::to_string(world.board_id) + " " + std::to_string(entry.row) +
                                            " " + std::to_string(entry.col)}));

        EXPECT_EQ(world.count("SELECT COUNT(*) FROM `item`"), source_replaced ? 1 : 2);
        EXPECT_EQ(world.unreachable_lists(), 0);
    }
}

// A change-state action names its state by uuid; the copy's states are new, so the copy's
// actions, nested and in events too, must name the copy's own states, and the source's stay.
TEST(CopyItem, ChangeStateActionsPointAtTheCopysOwnStates) {
    ItemWorld world;
    SetItemDto source{world.board_id, 0, 0};
    source.states = {state_with_title("s-first", "1"), state_with_title("s-second", "2")};
    SetActionDto direct = action("c-1", "change-state");
    // Refers to the second state while the nested action refers to the first, so a rewrite that
    // picked the same state for both would be caught.
    direct.settings = R"({"value":"s-second"})";
    SetActionDto nested = action("c-2", "change-state");
    // The extra key also holds a state uuid, to show that just "value" is rewritten.
    nested.settings = R"({"value":"s-first","other":"s-second"})";
    SetActionDto foreign = action("c-3", "change-state");
    // A value matching none of the source's states has no counterpart in the copy and must pass
    // through unchanged.
    foreign.settings = R"({"value":"not-a-state-of-this-item"})";
    source.triggers = {trigger("press", {direct, action("c-4", "if-else", {{"then", {nested}}}), foreign})};
    ReconcileEventDto event;
    event.name = "Ev";
    event.settings = "{}";
    SetActionDto in_event = action("c-5", "change-state");
    in_event.settings = R"({"value":"s-first"})";
    event.actions = {in_event};
    source.events = {event};
    const std::int32_t id = world.save(source);

    must(world.runner.run(world.service.copy_item(id, 1, 1)));

    const auto placed = world.at(world.board_id, 1, 1);
    ASSERT_TRUE(placed);
    const auto copy = world.load(placed->id);
    ASSERT_EQ(copy.states.size(), 2u);
    const std::string first = copy.states[0].uuid;
    const std::string second = copy.states[1].uuid;
    const auto& actions = copy.triggers.at(0).actions;
    ASSERT_EQ(actions.size(), 3u);
    // The reference follows the state's position: s-second is state 1 of the source, so the copied
    // action must name the uuid of state 1 of the copy.
    EXPECT_EQ(actions[0].settings, R"({"value":")" + second + R"("})");
    EXPECT_EQ(actions[1].children.at("then").at(0).settings,
              R"({"value":")" + first + R"(","other":"s-second"})");
    EXPECT_EQ(actions[2].settings, R"({"value":"not-a-state-of-this-item"})");
    EXPECT_EQ(copy.events.at(0).actions.at(0).settings, R"({"value":")" + first + R"("})");

    const auto original = world.load(id);
    EXPECT_EQ(original.triggers.at(0).actions.at(0).settings, R"({"value":"s-second"})");
}

TEST(CopyItem, MissingSourceFailsBeforeAnyWrite) {
    ItemWorld world;
    make_source(world);
    const std::string before = world.dump();
    // The broadcaster is not cleared before this call, so the empty check at the end also relies
    // on make_source sending no broadcast.
    const auto refused = world.runner.run(world.service.copy_item(99, 1, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Item not found: 99");
    EXPECT_EQ(world.dump(), before);
    EXPECT_TRUE(world.broadcaster->calls().empty());
}

}  // namespace
}  // namespace quorvane::application
