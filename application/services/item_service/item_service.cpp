/*
 * Runs item edits and state steps in two layers over one database handle. The lower methods wrap a
 * transaction body in a writer transaction and hand back its result. The command coroutines call
 * those first and await the notifier only once the transaction has returned, so a failed write is
 * never broadcast. Reads for a copy or a cell lookup use a connection of their own, outside the
 * writer transaction. Errors pass up through both layers as they came.
 */
#include "application/services/item_service/item_service.hpp"

#include <utility>

#include "application/ports/file_store.hpp"
#include "state/repositories/item_repository.hpp"

namespace quorvane::application {

// The pointers for files, items and states are dereferenced by the transactions below, so all of
// them must be set before the service is built.
ItemService::ItemService(state::Database database, ItemRepositories repositories, std::shared_ptr<FileStore> files,
                         Notifier notifier)
    : database_(std::move(database)),
      repositories_(std::move(repositories)),
      files_(std::move(files)),
      notifier_(std::move(notifier)) {}

ItemSaveResult ItemService::set_item_tx(SetItemDto item) {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) {
        // The request is moved into the save, so this body is good for one run per call.
        return save_item_tx(repositories_, *files_, connection, std::move(item));
    });
}

ItemSaveResult ItemService::copy_item_tx(SetItemDto copy) {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) {
        // The namespace qualifier is needed: inside the class the plain name finds this member,
        // which hides the free function. The swap and delete below do the same.
        return application::copy_item_tx(repositories_, *files_, connection, std::move(copy));
    });
}

Result<SwappedItems, domain::DomainError> ItemService::swap_items_tx(std::int32_t board_id, Cell first,
                                                                     Cell second) {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) {
        return application::swap_items_tx(repositories_, connection, board_id, first, second);
    });
}

Result<bool, domain::DomainError> ItemService::delete_item_tx(std::int32_t board_id, std::int32_t row,
                                                              std::int32_t col) {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) {
        return application::delete_item_tx(repositories_, connection, state::ItemPosition{board_id, row, col});
    });
}

StateStepResult ItemService::advance_state(std::int32_t item_id) {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) {
        // No known states and no mark are passed, so the step reads the item row and accepts
        // whichever item has the id. The two steps below also run without them.
        return advance_state_tx(connection, *repositories_.items, *repositories_.states, item_id);
    });
}

StateStepResult ItemService::random_state(std::int32_t item_id) {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) {
        // The picker is left at its default, uniform_index.
        return random_state_tx(connection, *repositories_.items, *repositories_.states, item_id);
    });
}

StateStepResult ItemService::set_state(std::int32_t item_id, std::int32_t state_id) {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) {
        return set_state_tx(connection, *repositories_.items, *repositories_.states, item_id, state_id);
    });
}

Result<SetItemDto, domain::DomainError> ItemService::prepare_copy(std::int32_t source_id, std::int32_t row,
                                                                  std::int32_t col) const {
    auto connection = state::get_connection(database_);
    if (!connection) return fail(std::move(connection.error()));
    auto source = repositories_.items->load_with_details(connection->connection(), source_id);
    if (!source) return fail(std::move(source.error()));
    // A successful read can still hold no item; that becomes an error here because there is
    // nothing to copy.
    if (!*source) return fail(domain::DomainError::ItemNotFound{source_id});
    return copy_request(**source, row, col);
}

Result<std::optional<state::StoredItem>, domain::DomainError> ItemService::get_item_by_position(
    std::int32_t board_id, std::int32_t row, std::int32_t col) const {
    auto connection = state::get_connection(database_);
    if (!connection) return fail(std::move(connection.error()));
    // An empty cell is passed on as a success holding nothing, unlike the missing source in
    // prepare_copy.
    return repositories_.items->load_with_details_at_position(connection->connection(),
                                                              state::ItemPosition{board_id, row, col});
}

ItemService::Outcome<void> ItemService::set_item(SetItemDto item) {
    auto saved = set_item_tx(std::move(item));
    if (!saved) co_return fail(std::move(saved.error()));
    // A save without a current state is still a success; it just has nothing to announce.
    if (*saved) co_await notifier_.broadcast_item_state_change(**saved);
    co_return Result<void, domain::DomainError>();
}

ItemService::Outcome<void> ItemService::copy_item(std::int32_t source_id, std::int32_t row, std::int32_t col) {
    // Passing no board keeps the one prepare_copy took from the source. The arguments are all
    // plain values, so the returned coroutine holds no reference to this call.
    return copy_item(source_id, std::nullopt, row, col);
}

ItemService::Outcome<void> ItemService::copy_item(std::int32_t source_id,
                                                  std::optional<std::int32_t> board_id, std::int32_t row,
                                                  std::int32_t col) {
    auto copy = prepare_copy(source_id, row, col);
    if (!copy) co_return fail(std::move(copy.error()));
    // The request comes back aimed at the source's board, so the override must come before the
    // save, which clears the target cell. A source on board 1 pasted to board 2 at row 0, column 3
    // clears and fills that cell of board 2.
    if (board_id) copy->board_id = *board_id;
    auto saved = copy_item_tx(std::move(*copy));
    if (!saved) co_return fail(std::move(saved.error()));
    if (*saved) co_await notifier_.broadcast_item_state_change(**saved);
    co_return Result<void, domain::DomainError>();
}

ItemService::Outcome<void> ItemService::swap_items(std::int32_t board_id, std::int32_t row1, std::int32_t col1,
                                                   std::int32_t row2, std::int32_t col2) {
    const Cell first{row1, col1};
    const Cell second{row2, col2};
    auto swapped = swap_items_tx(board_id, first, second);
    if (!swapped) co_return fail(std::move(swapped.error()));
    // announce_cell takes the item by reference across its suspension; awaiting it here keeps
    // swapped alive in this coroutine's frame until it is done.
    co_await announce_cell(board_id, second, swapped->in_second);
    co_await announce_cell(board_id, first, swapped->in_first);
    co_return Result<void, domain::DomainError>();
}

ItemService::Outcome<bool> ItemService::delete_item_by_position(std::int32_t board_id, std::int32_t row,
                                                                std::int32_t col) {
    auto deleted = delete_item_tx(board_id, row, col);
    if (!deleted) co_return fail(std::move(deleted.error()));
    // An empty cell gives false, which is a success without a broadcast.
    if (*deleted) co_await notifier_.broadcast_item_deletion(board_id, row, col);
    co_return *deleted;
}

boost::asio::awaitable<void> ItemService::announce_cell(std::int32_t board_id, Cell cell,
                                                        const std::optional<state::StoredItem>& item) const {
    if (!item) {
        co_await notifier_.broadcast_item_deletion(board_id, cell.row, cell.col);
        co_return;
    }
    ItemStateUpdate update;
    // The state may be empty: an item without a current state is still announced as an update, not
    // as a deletion. The position comes from the item itself, so the item must already carry its
    // place after the swap.
    update.state = item->state;
    update.id = item->id;
    update.board_id = item->board_id;
    update.row = item->row;
    update.col = item->col;
    co_await notifier_.broadcast_item_state_change(update);
}

}  // namespace quorvane::application
