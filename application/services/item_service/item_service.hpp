#pragma once

// The item service: saving, copying, moving and deleting items, and the state steps of a run.
// The `_tx` operations and the steps each run as one writer transaction and announce nothing;
// the command operations run the same transaction and then await its announcements (a failed
// broadcast is logged by the notifier and never fails the operation). The editor commands hold
// the service's lock around a command operation, so announcements leave in commit order.

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "application/dto/item_dto.hpp"
#include "application/notifier.hpp"
#include "application/services/item_service/item_positions.hpp"
#include "application/services/item_service/item_repositories.hpp"
#include "application/services/item_service/item_save.hpp"
#include "application/services/item_service/state_steps.hpp"
#include "domain/error.hpp"
#include "kit/result.hpp"
#include "state/db/database.hpp"

namespace quorvane::application {

class FileStore;

class ItemService {
public:
    template <typename T>
    using Outcome = boost::asio::awaitable<Result<T, domain::DomainError>>;

    ItemService(state::Database database, ItemRepositories repositories, std::shared_ptr<FileStore> files,
                Notifier notifier);
    ItemService(const ItemService&) = delete;
    ItemService& operator=(const ItemService&) = delete;

    // Saves the item whole (see save_item_tx).
    [[nodiscard]] ItemSaveResult set_item_tx(SetItemDto item);
    // Clears the copy's cell, then saves the copy.
    [[nodiscard]] ItemSaveResult copy_item_tx(SetItemDto copy);
    [[nodiscard]] Result<SwappedItems, domain::DomainError> swap_items_tx(std::int32_t board_id, Cell first,
                                                                          Cell second);
    [[nodiscard]] Result<bool, domain::DomainError> delete_item_tx(std::int32_t board_id, std::int32_t row,
                                                                   std::int32_t col);

    // The state steps; the run announces what they give.
    [[nodiscard]] StateStepResult advance_state(std::int32_t item_id);
    [[nodiscard]] StateStepResult random_state(std::int32_t item_id);
    [[nodiscard]] StateStepResult set_state(std::int32_t item_id, std::int32_t state_id);

    // The save request of a copy of the item into another cell of its board, read on a pooled
    // connection; ItemNotFound when no item has the id.
    [[nodiscard]] Result<SetItemDto, domain::DomainError> prepare_copy(std::int32_t source_id, std::int32_t row,
                                                                       std::int32_t col) const;
    // The item in the cell with its states, triggers and events, read on a pooled connection.
    [[nodiscard]] Result<std::optional<state::StoredItem>, domain::DomainError> get_item_by_position(
        std::int32_t board_id, std::int32_t row, std::int32_t col) const;

    // `set_item`: the save, then the item's new current state announced when it has one.
    [[nodiscard]] Outcome<void> set_item(SetItemDto item);
    // `copy_item`: the copy into (row, col) of the source's board, then its state announced.
    [[nodiscard]] Outcome<void> copy_item(std::int32_t source_id, std::int32_t row, std::int32_t col);
    // The same into a cell of `board_id` when one is given: a paste lands on the board of the
    // cell it was aimed at, whichever board the source sits on.
    [[nodiscard]] Outcome<void> copy_item(std::int32_t source_id, std::optional<std::int32_t> board_id,
                                          std::int32_t row, std::int32_t col);
    // `swap_items`: the swap, then both cells announced, the second first: an item as its state,
    // an empty cell as a deletion.
    [[nodiscard]] Outcome<void> swap_items(std::int32_t board_id, std::int32_t row1, std::int32_t col1,
                                           std::int32_t row2, std::int32_t col2);
    // `delete_item_by_position`: the delete, then the cell announced when an item was deleted.
    [[nodiscard]] Outcome<bool> delete_item_by_position(std::int32_t board_id, std::int32_t row, std::int32_t col);

    [[nodiscard]] const ItemRepositories& repositories() const { return repositories_; }
    [[nodiscard]] const state::Database& database() const { return database_; }

private:
    // Announces the cell as its item's state, or as deleted when it is empty now.
    boost::asio::awaitable<void> announce_cell(std::int32_t board_id, Cell cell,
                                               const std::optional<state::StoredItem>& item) const;

    state::Database database_;
    ItemRepositories repositories_;
    std::shared_ptr<FileStore> files_;
    Notifier notifier_;
};

}  // namespace quorvane::application
