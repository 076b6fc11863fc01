/*
 * Saves, looks up, deletes, copies and swaps the items on a board's grid for the editor. Each
 * command reads its arguments, rejects the call at the first that does not fit, then calls the
 * item service and resolves with an envelope. The lookup goes through under_lock and the four
 * changes through under_lock_async. Cells are addressed by board, row and column, while copy_item
 * names its source by id.
 */
#include <optional>
#include <utility>

#include "application/services/item_service/item_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/item_args.hpp"
#include "desktop/commands/item_views.hpp"
#include "desktop/commands/service_call.hpp"

namespace quorvane::desktop::commands {

using domain::DomainError;

// Each item command holds the item service's lock through its announcements, so the editor and
// the surfaces hear of the changes in the order they were committed.

boost::asio::awaitable<void> set_item(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    // The reader checks the whole tree, down to nested actions and negative cells, so a bad part
    // anywhere rejects the call before the lock is asked for.
    auto item = args.record<application::SetItemDto>("item", &read_set_item_dto);
    if (!item) co_return call.responder->reject(std::move(item).error());

    // The item is moved into the service and is spent once the callback has run. The captured
    // locals stay in the coroutine frame until the await ends.
    auto saved = co_await under_lock_async(*context.services->items,
                                           [&](auto& service) { return service.set_item(std::move(*item)); });
    call.responder->resolve(envelope(saved));
}

boost::asio::awaitable<void> get_item_by_position(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto board_id = args.integer("boardId");
    if (!board_id) co_return call.responder->reject(std::move(board_id).error());
    auto row = args.integer("row");
    if (!row) co_return call.responder->reject(std::move(row).error());
    auto col = args.integer("col");
    if (!col) co_return call.responder->reject(std::move(col).error());

    // A lookup has no announcements to hold the lock for, so it takes the plain under_lock.
    auto found = co_await under_lock(*context.services->items, [&](auto& service) {
        return service.get_item_by_position(*board_id, *row, *col);
    });
    // The two outcomes are split here, which lets the found item be moved into item_view_json. The
    // failure goes first, since *found holds a value only past this check.
    if (!found) co_return call.responder->resolve(failure_envelope(found.error()));
    call.responder->resolve(success_envelope(item_view_json(std::move(*found))));
}

boost::asio::awaitable<void> delete_item_by_position(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto board_id = args.integer("boardId");
    if (!board_id) co_return call.responder->reject(std::move(board_id).error());
    auto row = args.integer("row");
    if (!row) co_return call.responder->reject(std::move(row).error());
    auto col = args.integer("col");
    if (!col) co_return call.responder->reject(std::move(col).error());

    auto deleted = co_await under_lock_async(*context.services->items, [&](auto& service) {
        return service.delete_item_by_position(*board_id, *row, *col);
    });
    // The flag is sent as the JSON literal true or false. A false is still a successful result,
    // distinct from a service failure.
    call.responder->resolve(
        envelope(deleted, [](bool flag) { return std::string(flag ? "true" : "false"); }));
}

boost::asio::awaitable<void> copy_item(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());
    auto row = args.cell_index("row");
    if (!row) co_return call.responder->reject(std::move(row).error());
    auto col = args.cell_index("col");
    if (!col) co_return call.responder->reject(std::move(col).error());
    // The board of the target cell; a page that leaves it out pastes onto the source's board.
    auto board_id = args.optional_integer("boardId");
    // Rejects only a board that is present but cannot be read. A left-out one passes, and
    // *board_id then hands an empty optional to the service.
    if (!board_id) co_return call.responder->reject(std::move(board_id).error());

    auto copied = co_await under_lock_async(*context.services->items, [&](auto& service) {
        // The service takes the target board before row and column, although the board is read
        // last above.
        return service.copy_item(*id, *board_id, *row, *col);
    });
    call.responder->resolve(envelope(copied));
}

boost::asio::awaitable<void> swap_items(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto board_id = args.integer("boardId");
    if (!board_id) co_return call.responder->reject(std::move(board_id).error());
    // The reads run in a fixed order, so with row1 and col2 both wrong the page gets the text for
    // row1.
    auto row1 = args.cell_index("row1");
    if (!row1) co_return call.responder->reject(std::move(row1).error());
    auto col1 = args.cell_index("col1");
    if (!col1) co_return call.responder->reject(std::move(col1).error());
    auto row2 = args.cell_index("row2");
    if (!row2) co_return call.responder->reject(std::move(row2).error());
    auto col2 = args.cell_index("col2");
    if (!col2) co_return call.responder->reject(std::move(col2).error());

    auto swapped = co_await under_lock_async(*context.services->items, [&](auto& service) {
        // One board id serves both cells, so a swap stays within a board. The cells go in as two
        // row and column pairs, told apart by position alone.
        return service.swap_items(*board_id, *row1, *col1, *row2, *col2);
    });
    call.responder->resolve(envelope(swapped));
}

}  // namespace quorvane::desktop::commands
