#pragma once

// Saving an item whole: the item row, its triggers with their action trees, the events bound to
// it, its states with their title, icon and color, and last the snapshot of its current state.
// The bodies here run on the writer connection inside the caller's one transaction, so a save is
// applied completely or not at all.

#include <cstdint>
#include <optional>
#include <vector>

#include "application/dto/item_dto.hpp"
#include "application/ports/event_broadcaster.hpp"
#include "application/services/item_service/item_repositories.hpp"
#include "domain/error.hpp"
#include "kit/result.hpp"
#include "state/records/item.hpp"

namespace quorvane::state {
class Connection;
}

namespace quorvane::application {

class FileStore;

// The news of the saved item's current state, or nothing when it has no state.
using ItemSaveResult = Result<std::optional<ItemStateUpdate>, domain::DomainError>;

// The saved state with that id, else the first one; nullptr for no states.
[[nodiscard]] const state::StoredState* pick_state_or_first(const std::vector<state::StoredState>& saved,
                                                            std::optional<std::int32_t> id);

// Makes the stored item equal to the request. With an id the item must exist (ItemNotFound) and
// moves to the request's cell; without one it is inserted there. Before anything is written the
// request is checked: every trigger type must parse (InvalidItemState with the parse message),
// every trigger, state and action id must be one of this item's rows and be given once
// (InvalidItemState), every event id one of this item's events (EventNotFound). The item keeps
// the state its snapshot named when that state is still sent, else shows the first sent state.
[[nodiscard]] ItemSaveResult save_item_tx(const ItemRepositories& repositories, FileStore& files,
                                          state::Connection& connection, SetItemDto item);

// Clears the request's cell (the item there goes with its action lists), then saves the request,
// which carries no ids.
[[nodiscard]] ItemSaveResult copy_item_tx(const ItemRepositories& repositories, FileStore& files,
                                          state::Connection& connection, SetItemDto copy);

// The save request of an independent copy of a stored item (loaded with its details) into
// another cell of its board: no ids, new uuids for the states and actions, the same names, looks,
// trigger types, events, subscriptions and action trees.
[[nodiscard]] SetItemDto copy_request(const state::StoredItem& source, std::int32_t row, std::int32_t col);

// Deletes the item in the cell together with the action lists of its triggers and events (and
// every list below them); true when there was an item.
[[nodiscard]] Result<bool, domain::DomainError> delete_item_with_lists(const ItemRepositories& repositories,
                                                                       state::Connection& connection,
                                                                       const state::ItemPosition& cell);

// Deletes the action lists of the triggers and events of every item on the board (and every list
// below them), which takes those triggers and events along; the items themselves stay for the
// board's own delete, whose cascade does not reach the lists.
[[nodiscard]] Result<void, domain::DomainError> delete_board_item_lists(const ItemRepositories& repositories,
                                                                        state::Connection& connection,
                                                                        std::int32_t board_id);

}  // namespace quorvane::application
