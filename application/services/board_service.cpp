/*
 * Runs board reads on a pooled connection and board writes in writer transactions. The public
 * write methods open the transaction and pass its connection to the matching method ending in _tx,
 * so those bodies can also run inside a transaction the caller already has open. Adding a page and
 * deleting a board are coroutines that go on after the commit: the client state service adopts the
 * page or repairs the current state, and after a delete the notifier tells the clients. Work done
 * after the commit cannot undo the stored change.
 */
#include "application/services/board_service.hpp"

#include <limits>
#include <string_view>

#include "application/services/item_service/board_state.hpp"
#include "application/services/item_service/item_save.hpp"
#include "kit/uuid.hpp"

namespace quorvane::application {

using domain::DomainError;

namespace {

// Shared by folder_number, which parses names, and create_board_tx, which builds them, so both
// stay in step. The trailing space belongs to it: "Folder7" is not a numbered folder.
constexpr std::string_view folder_prefix = "Folder ";

}  // namespace

// "Folder 12", "Folder +12" and "Folder 012" all give 12; "Folder ++1" and "Folder 1a" give
// nothing.
std::optional<std::uint32_t> folder_number(std::string_view name) {
    if (!name.starts_with(folder_prefix)) return std::nullopt;
    name.remove_prefix(folder_prefix.size());
    if (name.starts_with('+')) name.remove_prefix(1);
    // Without this check "Folder " and "Folder +" would skip the loop and count as number 0.
    if (name.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (const char digit : name) {
        if (digit < '0' || digit > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(digit - '0');
        // Checked after every digit, so the 64-bit sum cannot overflow: from at most 4294967295
        // one more digit reaches at most 42949672959. "Folder 4294967296" is turned down at its
        // last digit.
        if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

BoardService::BoardService(std::shared_ptr<const state::BoardRepository> boards, ItemRepositories items,
                           ClientFallbackPolicy fallback, std::shared_ptr<ClientStateService> client_state,
                           state::Database database, Notifier notifier)
    : boards_(std::move(boards)),
      items_(std::move(items)),
      fallback_(std::move(fallback)),
      client_state_(std::move(client_state)),
      database_(std::move(database)),
      notifier_(std::move(notifier)) {}

Result<std::vector<state::StoredBoard>, DomainError> BoardService::list_boards(
    std::int32_t profile_id) const {
    auto connection = state::get_connection(database_);
    if (!connection) return fail(std::move(connection).error());
    return boards_->list_by_profile(**connection, profile_id);
}

Result<std::optional<domain::view::Board>, DomainError> BoardService::get_board_state(
    std::int32_t board_id) const {
    // The namespace qualifier is needed: inside the class the plain name finds this member, not
    // the free function.
    return application::get_board_state(database_, *boards_, *items_.items, board_id);
}

// Listing the folders and inserting the new one share one transaction, so the number is chosen
// from the same rows the insert adds to.
Result<std::int32_t, DomainError> BoardService::create_board(std::int32_t profile_id) const {
    return state::with_writer_transaction(
        database_, [&](state::Connection& connection) { return create_board_tx(connection, profile_id); });
}

Result<std::int32_t, DomainError> BoardService::create_page(std::int32_t profile_id) const {
    return state::with_writer_transaction(
        database_, [&](state::Connection& connection) { return create_page_tx(connection, profile_id); });
}

BoardService::Outcome<void> BoardService::add_page(std::int32_t profile_id) const {
    auto created = create_page(profile_id);
    if (!created) co_return fail(std::move(created).error());
    // The page is already committed here; a failure from adopt_board is returned while the page
    // stays stored.
    co_return co_await client_state_->adopt_board(profile_id, *created);
}

Result<void, DomainError> BoardService::rename_board(std::int32_t board_id, const std::string& name) const {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) {
        return rename_board_tx(connection, board_id, name);
    });
}

BoardService::Outcome<bool> BoardService::delete_board(std::int32_t board_id) const {
    auto deleted = state::with_writer_transaction(
        database_, [&](state::Connection& connection) { return delete_board_tx(connection, board_id); });
    if (!deleted) co_return fail(std::move(deleted).error());
    // A failed repair is the answer and nothing is announced; the delete stays committed.
    if (auto repaired = co_await client_state_->setup_current_state(); !repaired) {
        co_return fail(std::move(repaired).error());
    }
    // The uuids are moved out of the list; after the loop only the deleted flag is still read.
    for (auto& client_uuid : deleted->moved_clients) {
        co_await notifier_.broadcast_current_state_changed(std::move(client_uuid));
    }
    // Not tied to the deleted flag: an unknown board that no client shows also gets this far when
    // the repair succeeds.
    notifier_.spawn_clients_changed();
    co_return deleted->deleted;
}

Result<std::int32_t, DomainError> BoardService::create_board_tx(state::Connection& connection,
                                                                std::int32_t profile_id) const {
    auto boards = boards_->list_by_profile(connection, profile_id);
    if (!boards) return fail(std::move(boards).error());
    // 64 bits wide because a folder may carry 4294967295, and one more than that does not fit 32
    // bits.
    std::uint64_t next = 1;
    for (const auto& board : *boards) {
        if (board.page || !board.name) continue;
        // Gaps are not filled: "Folder 2" and "Folder 7" take next from 1 to 3 to 8, in whatever
        // order they are listed.
        if (auto number = folder_number(*board.name); number && *number >= next)
            next = std::uint64_t{*number} + 1;
    }
    const state::NewBoard folder{profile_id, new_uuid_v4(), std::string(folder_prefix) + std::to_string(next),
                                 std::nullopt, std::nullopt};
    auto inserted = boards_->insert(connection, folder);
    if (!inserted) return fail(std::move(inserted).error());
    return inserted->id;
}

Result<std::int32_t, DomainError> BoardService::create_page_tx(state::Connection& connection,
                                                               std::int32_t profile_id) const {
    auto highest = boards_->max_page_position(connection, profile_id);
    if (!highest) return fail(std::move(highest).error());
    std::int32_t position = 0;
    if (*highest) {
        // Adding one to the largest 32-bit value would be signed overflow, so this case fails
        // before the sum. Otherwise a highest position of 4 gives 5, and positions freed below it
        // are not reused.
        if (**highest == std::numeric_limits<std::int32_t>::max()) {
            return fail(
                DomainError::infrastructure("no page position is left after " + std::to_string(**highest)));
        }
        position = **highest + 1;
    }
    const state::NewBoard page{profile_id, new_uuid_v4(), std::nullopt, std::nullopt, position};
    auto inserted = boards_->insert(connection, page);
    if (!inserted) return fail(std::move(inserted).error());
    return inserted->id;
}

Result<void, DomainError> BoardService::rename_board_tx(state::Connection& connection, std::int32_t board_id,
                                                        const std::string& name) const {
    return boards_->rename(connection, board_id, name);
}

Result<DeletedBoard, DomainError> BoardService::delete_board_tx(state::Connection& connection,
                                                                std::int32_t board_id) const {
    // Comes first because move_board_clients reads the board's row to learn its profile, and
    // client references do not cascade. An error here returns before the lists or the board are
    // touched.
    auto moved = fallback_.move_board_clients(connection, board_id);
    if (!moved) return fail(std::move(moved).error());
    // The board's cascade stops at its items' triggers and events; their lists go here.
    if (auto lists = delete_board_item_lists(items_, connection, board_id); !lists) {
        return fail(std::move(lists).error());
    }
    auto deleted = boards_->delete_(connection, board_id);
    if (!deleted) return fail(std::move(deleted).error());
    return DeletedBoard{*deleted, std::move(*moved)};
}

}  // namespace quorvane::application
