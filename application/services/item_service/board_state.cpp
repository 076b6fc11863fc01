/*
 * Builds the view of one board from its stored row and its items. get_board_state supplies a
 * connection and a transaction around read_board_state, which runs on whatever connection it is
 * given and so also fits inside a transaction a caller has already opened. A board that does not
 * exist is a success holding an empty optional, which keeps it apart from a failed read.
 */
#include "application/services/item_service/board_state.hpp"

#include <utility>

#include "state/db/database.hpp"
#include "state/repositories/board_repository.hpp"
#include "state/repositories/item_repository.hpp"

namespace quorvane::application {

// Takes the record by value so its texts can be moved into the view. An item without a state keeps
// the view's default state.
domain::view::ItemView item_view(state::StoredItem item) {
    domain::view::ItemView view{item.id, item.board_id, item.row, item.col, {}};
    if (item.state) {
        view.state.id = item.state->id;
        view.state.title = std::move(item.state->title);
        view.state.icon = std::move(item.state->icon);
        view.state.color = std::move(item.state->color);
    }
    return view;
}

Result<std::optional<domain::view::Board>, domain::DomainError> read_board_state(const state::BoardRepository& boards,
                                                                                 const state::ItemRepository& items,
                                                                                 state::Connection& connection,
                                                                                 std::int32_t board_id) {
    auto board = boards.find_by_id(connection, board_id);
    if (!board) return fail(std::move(board.error()));
    // Returns before the items are read, so an unknown board costs one query.
    if (!*board) return std::optional<domain::view::Board>();
    auto listed = items.list_by_board(connection, board_id);
    if (!listed) return fail(std::move(listed.error()));

    domain::view::Board view;
    view.board_id = (*board)->id;
    view.uuid = std::move((*board)->uuid);
    view.name = std::move((*board)->name);
    view.icon = std::move((*board)->icon);
    // Set only for a board that has a page; otherwise the view's page stays as it was constructed.
    if ((*board)->page) view.page = domain::view::Page{(*board)->page->board_id, (*board)->page->position};
    view.items.reserve(listed->size());
    // Keeps the order in which the repository listed the items.
    for (state::StoredItem& item : *listed) view.items.push_back(item_view(std::move(item)));
    return std::optional<domain::view::Board>(std::move(view));
}

Result<std::optional<domain::view::Board>, domain::DomainError> get_board_state(const state::Database& database,
                                                                                const state::BoardRepository& boards,
                                                                                const state::ItemRepository& items,
                                                                                std::int32_t board_id) {
    // The pooled connection must stay in scope to the end of the function, because reader refers
    // into it.
    auto connection = state::get_connection(database);
    if (!connection) return fail(std::move(connection.error()));
    // One read transaction for the board and its items: both come from the same snapshot, and
    // the reads take the database's read lock once instead of once per statement.
    state::Connection& reader = connection->connection();
    if (auto begun = reader.begin_transaction(); !begun) return fail(begun.error().to_domain());
    // The result is not tested here, so the transaction is ended after a failed read too.
    auto board = read_board_state(boards, items, reader, board_id);
    // A read has nothing to commit; a failed end leaves the connection to the pool's rollback.
    if (auto ended = reader.commit_transaction(); !ended && board) return fail(ended.error().to_domain());
    // If both the read and the commit failed, the read's error is the one returned, since it came
    // first and explains more.
    return board;
}

}  // namespace quorvane::application
