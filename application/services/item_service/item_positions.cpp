/*
 * Exchanges two cells of a board by reading both occupants first and then rewriting their item
 * rows through one small move helper; clearing a cell is handed to delete_item_with_lists, which
 * the save code shares. The first failed repository call ends the work with its error, and nothing
 * here undoes earlier moves, so the caller has to roll back.
 */
#include "application/services/item_service/item_positions.hpp"

#include <utility>

#include "application/services/item_service/item_save.hpp"
#include "state/repositories/item_repository.hpp"

namespace quorvane::application {

namespace {

// Moves the item to the cell, writing its own snapshot back unchanged.
state::RepositoryResult<state::StoredItem> move_item(const state::ItemRepository& items,
                                                     state::Connection& connection, const state::StoredItem& item,
                                                     std::int32_t board_id, Cell cell) {
    return items.update(connection, state::ItemUpdate{item.id, board_id, cell.row, cell.col, item.state});
}

}  // namespace

Result<SwappedItems, domain::DomainError> swap_items_tx(const ItemRepositories& repositories,
                                                        state::Connection& connection, std::int32_t board_id,
                                                        Cell first, Cell second) {
    const state::ItemRepository& items = *repositories.items;
    auto in_first = items.find_at_position(connection, state::ItemPosition{board_id, first.row, first.col});
    if (!in_first) return fail(std::move(in_first.error()));
    auto in_second = items.find_at_position(connection, state::ItemPosition{board_id, second.row, second.col});
    if (!in_second) return fail(std::move(in_second.error()));

    SwappedItems swapped;
    if (*in_first && *in_second) {
        // Example: A at (0, 0) and B at (0, 1) are swapped by sending B to (-1, -1), A to (0, 1)
        // and B on to (0, 0). With one empty cell the target is already free and a single move
        // does it.
        auto parked = move_item(items, connection, **in_second, board_id, parking_cell);
        if (!parked) return fail(std::move(parked.error()));
    }
    if (*in_first) {
        auto moved = move_item(items, connection, **in_first, board_id, second);
        if (!moved) return fail(std::move(moved.error()));
        swapped.in_second = std::move(*moved);
    }
    if (*in_second) {
        // The record read at the start still carries the old cell, which does not matter because a
        // move uses only its id and snapshot.
        auto moved = move_item(items, connection, **in_second, board_id, first);
        if (!moved) return fail(std::move(moved.error()));
        swapped.in_first = std::move(*moved);
    }
    return swapped;
}

Result<bool, domain::DomainError> delete_item_tx(const ItemRepositories& repositories,
                                                 state::Connection& connection, const state::ItemPosition& cell) {
    return delete_item_with_lists(repositories, connection, cell);
}

}  // namespace quorvane::application
