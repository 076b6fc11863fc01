/*
 * Tests swapping two cells of a board and deleting by cell, against a SQLite-backed world with a
 * recording broadcaster. place fills a cell with an item that owns states, a trigger, nested
 * actions and an event, so lost or orphaned rows show up in the counts. changed and deleted build
 * the exact broadcast lines to compare with. Each test clears the broadcaster after its setup, so
 * that calls() holds just what the tested operation sent.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/application/item_world.hpp"

namespace quorvane::application {
namespace {

using testing::action;
using testing::ItemWorld;
using testing::must;
using testing::state_with_title;
using testing::trigger;

// Tag "a" gives states a-1 and a-2, action a-a and, nested under "then", action a-b. State uuids
// are unique in the store, so tags must differ between items placed in one world.
std::int32_t place(ItemWorld& world, std::int32_t row, std::int32_t col, const std::string& tag) {
    SetItemDto item{world.board_id, row, col};
    item.states = {state_with_title(tag + "-1", tag), state_with_title(tag + "-2", tag)};
    item.triggers = {trigger("press", {action(tag + "-a", "if-else", {{"then", {action(tag + "-b")}}})})};
    ReconcileEventDto event;
    event.name = tag;
    item.events = {event};
    return world.save(item);
}

std::string changed(std::int32_t id, std::int32_t board, Cell cell) {
    return "item_state_changed " + std::to_string(id) + " " + std::to_string(board) + " " +
           std::to_string(cell.row) + " " + std::to_string(cell.col);
}

std::string deleted(std::int32_t board, Cell cell) {
    return "item_deleted " + std::to_string(board) + " " + std::to_string(cell.row) + " " +
           std::to_string(cell.col);
}

struct SwapCase {
    std::string name;
    Cell first;
    Cell second;
    bool first_held;
    bool second_held;
};

TEST(ItemPositions, SwapExchangesTheCellsAndAnnouncesTheSecondCellFirst) {
    const std::vector<SwapCase> cases = {
        {"both cells held", {0, 0}, {1, 2}, true, true},
        {"into an empty cell", {0, 0}, {1, 2}, true, false},
        {"out of an empty cell", {0, 0}, {1, 2}, false, true},
        {"two empty cells", {0, 0}, {1, 2}, false, false},
        {"a held cell with itself", {0, 0}, {0, 0}, true, true},
    };
    for (const SwapCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        ItemWorld world;
        std::optional<std::int32_t> a;
        std::optional<std::int32_t> b;
        if (entry.first_held) a = place(world, entry.first.row, entry.first.col, "a");
        // For a cell swapped with itself only one item is placed, since two items cannot share a
        // cell. b then becomes the same item as a, so both expectations below name one id.
        if (entry.second_held && !(entry.first == entry.second)) b = place(world, entry.second.row, entry.second.col, "b");
        if (entry.first == entry.second) b = a;
        std::optional<state::StoredItem> a_before;
        if (a) a_before = world.load(*a);
        const std::int64_t rows_before = world.count("SELECT COUNT(*) FROM `state`") +
                                         world.count("SELECT COUNT(*) FROM `trigger`") +
                                         world.count("SELECT COUNT(*) FROM `event`");
        world.broadcaster->clear();

        must(world.runner.run(world.service.swap_items(world.board_id, entry.first.row, entry.first.col,
                                                       entry.second.row, entry.second.col)));

        const auto in_first = world.at(world.board_id, entry.first.row, entry.first.col);
        const auto in_second = world.at(world.board_id, entry.second.row, entry.second.col);
        // The items cross over: a is expected in the second cell and b in the first. An empty cell
        // maps to nullopt, so a case where just a exists expects nullopt in the first cell.
        EXPECT_EQ(in_second ? std::optional(in_second->id) : std::nullopt, a);
        EXPECT_EQ(in_first ? std::optional(in_first->id) : std::nullopt, b);
        // No item may be left in the parking cell, or the next swap of two held cells on this
        // board would fail on the unique cell constraint.
        EXPECT_FALSE(world.at(world.board_id, parking_cell.row, parking_cell.col));
        if (a) {
            // The moved item keeps its id, rows and current state.
            const auto a_after = world.load(*a);
            EXPECT_EQ(a_after.state, a_before->state);
            EXPECT_EQ(testing::item_request(a_after).states, testing::item_request(*a_before).states);
        }
        EXPECT_EQ(world.count("SELECT COUNT(*) FROM `state`") + world.count("SELECT COUNT(*) FROM `trigger`") +
                      world.count("SELECT COUNT(*) FROM `event`"),
                  rows_before);
        // With a held at 0 0 and 1 2 empty, the list is a's change at 1 2, then a deletion at 0 0.
        // For a swap with itself it is the same change line twice.
        const std::vector<std::string> expected{
            a ? changed(*a, world.board_id, entry.second) : deleted(world.board_id, entry.second),
            b ? changed(*b, world.board_id, entry.first) : deleted(world.board_id, entry.first)};
        EXPECT_EQ(world.broadcaster->calls(), expected);
    }
}

TEST(ItemPositions, SwapOfTwoHeldCellsFailsWholeWhenTheParkingCellIsTaken) {
    ItemWorld world;
    place(world, 0, 0, "a");
    place(world, 0, 1, "b");
    // Occupying the parking cell makes the swap fail on the UNIQUE constraint, and the equal dumps
    // show that it is rolled back as a whole.
    place(world, parking_cell.row, parking_cell.col, "parked");
    const std::string before = world.dump();
    world.broadcaster->clear();
    const auto refused = world.runner.run(world.service.swap_items(world.board_id, 0, 0, 0, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "Infrastructure error: UNIQUE constraint failed: item.board_id, item.row, item.col");
    EXPECT_EQ(world.dump(), before);
    EXPECT_TRUE(world.broadcaster->calls().empty());
}

TEST(ItemPositions, DeleteByPositionRemovesTheItemWithEverythingItOwns) {
    ItemWorld world;
    place(world, 1, 1, "gone");
    const std::int32_t kept = place(world, 2, 2, "kept");
    const auto kept_before = world.load(kept);
    world.broadcaster->clear();

    EXPECT_TRUE(must(world.runner.run(world.service.delete_item_by_position(world.board_id, 1, 1))));
    EXPECT_EQ(world.broadcaster->calls(), (std::vector<std::string>{deleted(world.board_id, {1, 1})}));
    EXPECT_FALSE(world.at(world.board_id, 1, 1));
    EXPECT_EQ(testing::item_request(world.load(kept)), testing::item_request(kept_before));
    // Only the kept item's rows remain: its two states, one trigger, one event and their lists.
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `state`"), 2);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `trigger`"), 1);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `event`"), 1);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action`"), 2);
    // Three lists remain: the press trigger's, the nested "then" list of kept-a, and the event's
    // own list, which exists though the event has no actions.
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action_list`"), 3);
    EXPECT_EQ(world.unreachable_lists(), 0);

    world.broadcaster->clear();
    const std::string before = world.dump();
    // Deleting from an already empty cell succeeds with false, sends no broadcast and changes no
    // row.
    EXPECT_FALSE(must(world.runner.run(world.service.delete_item_by_position(world.board_id, 1, 1))));
    EXPECT_TRUE(world.broadcaster->calls().empty());
    EXPECT_EQ(world.dump(), before);
}

}  // namespace
}  // namespace quorvane::application
