#pragma once

// Moving items between the cells of a board and clearing a cell. The bodies run on the writer
// connection inside the caller's transaction.

#include <cstdint>
#include <optional>
#include <utility>

#include "application/services/item_service/item_repositories.hpp"
#include "domain/error.hpp"
#include "kit/result.hpp"
#include "state/records/item.hpp"

namespace quorvane::state {
class Connection;
}

namespace quorvane::application {

// A cell of one board.
struct Cell {
    std::int32_t row = 0;
    std::int32_t col = 0;

    friend bool operator==(const Cell&, const Cell&) = default;
};

// What a swap left in the two cells: the item now in the second cell, the item now in the first.
struct SwappedItems {
    std::optional<state::StoredItem> in_second;
    std::optional<state::StoredItem> in_first;
};

// The row -1, column -1 of the board, where a swap parks the second item for a moment because
// the unique cell index forbids a direct exchange.
inline constexpr Cell parking_cell{-1, -1};

// Exchanges the contents of two cells of the board; an empty cell takes the other's item. Ids,
// snapshots, states, triggers and events of the items stay as they were. Fails on the unique
// cell index when both cells hold items and the board's parking cell is taken.
[[nodiscard]] Result<SwappedItems, domain::DomainError> swap_items_tx(const ItemRepositories& repositories,
                                                                      state::Connection& connection,
                                                                      std::int32_t board_id, Cell first,
                                                                      Cell second);

// Deletes the item in the cell with everything it owns, its action lists included; true when
// there was one. An empty cell is no failure.
[[nodiscard]] Result<bool, domain::DomainError> delete_item_tx(const ItemRepositories& repositories,
                                                               state::Connection& connection,
                                                               const state::ItemPosition& cell);

}  // namespace quorvane::application
