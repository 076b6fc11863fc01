/*
 * Saves boards and items into a test database and reads them back through get_board_state,
 * checking the view a surface receives. One test covers a page with two items, one showing a state
 * and one without states. The other covers a board that has no page and an id that matches no
 * board. Items must be saved before the read, since the view is built from stored rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "application/services/item_service/board_state.hpp"
#include "support/application/item_world.hpp"

namespace quorvane::application {
namespace {

using testing::ItemWorld;
using testing::must;
using testing::state_with_title;

TEST(BoardState, ReadsThePageBoardWithItsItemsAsSurfacesShowThem) {
    ItemWorld world;
    state::Connection& connection = world.database.connection();
    const state::SqliteBoardRepository boards;
    const auto page =
        must(boards.insert(connection, state::NewBoard{world.profile_id, "page-uuid", "Home", "/files/home.png", 0}));
    SetItemDto shown{page.id, 0, 1};
    shown.states = {state_with_title("s", "Hello")};
    const std::int32_t with_state = world.save(shown);
    const std::int32_t without_state = world.save(SetItemDto{page.id, 2, 0});

    const auto board = must(get_board_state(world.database.database(), boards, *world.repositories.items, page.id));
    ASSERT_TRUE(board);
    EXPECT_EQ(board->board_id, page.id);
    EXPECT_EQ(board->uuid, "page-uuid");
    EXPECT_EQ(board->name, "Home");
    EXPECT_EQ(board->icon, "/files/home.png");
    ASSERT_TRUE(board->page);
    EXPECT_EQ(board->page->board_id, page.id);
    EXPECT_EQ(board->page->position, 0);
    ASSERT_EQ(board->items.size(), 2u);
    // Dereferences the search result without an end check, so it may only be given ids that are in
    // the list. Both callers pass ids returned by save.
    const auto find = [&](std::int32_t id) {
        return *std::find_if(board->items.begin(), board->items.end(),
                             [&](const domain::view::ItemView& item) { return item.id == id; });
    };
    const auto stored = world.load(with_state);
    const domain::view::ItemView first = find(with_state);
    EXPECT_EQ(first.board_id, page.id);
    EXPECT_EQ(first.row, 0);
    EXPECT_EQ(first.col, 1);
    EXPECT_EQ(first.state.id, stored.states[0].id);
    EXPECT_EQ(first.state.title, stored.states[0].title_state);
    const domain::view::ItemView second = find(without_state);
    EXPECT_FALSE(second.state.id);
    EXPECT_FALSE(second.state.title);
    // An item without states still serializes its state object, with each of the four fields null,
    // so the explicit nulls and the key order are part of what is checked.
    EXPECT_EQ(domain::view::to_json(second),
              R"({"id":)" + std::to_string(without_state) + R"(,"boardId":)" + std::to_string(page.id) +
                  R"(,"row":2,"col":0,"state":{"id":null,"title":null,"icon":null,"color":null}})");
}

TEST(BoardState, AFolderWithoutItemsHasNoPageAndAnEmptyList) {
    ItemWorld world;
    const state::SqliteBoardRepository boards;
    const auto folder = get_board_state(world.database.database(), boards, *world.repositories.items, world.board_id);
    ASSERT_TRUE(must(folder));
    EXPECT_FALSE((*folder)->page);
    EXPECT_TRUE((*folder)->items.empty());
    // An unknown board id counts as a successful read with no board, so the unwrapped value is
    // empty.
    EXPECT_FALSE(must(get_board_state(world.database.database(), boards, *world.repositories.items, 9999)));
}

}  // namespace
}  // namespace quorvane::application
