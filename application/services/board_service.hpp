#pragma once

// A profile's boards: listing them, reading one with its items, creating a folder ("Folder " and
// the next free number) or a page (after the last page position), renaming and deleting.
//
// A delete is refused only when clients show the board and its profile has no other board. The
// current-state repair runs after the commit; when it fails (the editor's board was the last one
// of its kind), the delete answers with that failure and announces nothing, and stays committed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/notifier.hpp"
#include "application/services/client_fallback_policy.hpp"
#include "application/services/client_state_service.hpp"
#include "application/services/item_service/item_repositories.hpp"
#include "domain/error.hpp"
#include "domain/views.hpp"
#include "kit/result.hpp"
#include "state/db/database.hpp"
#include "state/repositories/board_repository.hpp"

namespace quorvane::application {

// What a committed board delete did.
struct DeletedBoard {
    bool deleted = false;
    // The uuids of the clients moved off the board, in ascending client id.
    std::vector<std::string> moved_clients;
};

// The number of a folder named "Folder ", an optional "+" and decimal digits that fit 32 unsigned
// bits; nothing for any other name. Only boards without a page count as numbered folders.
[[nodiscard]] std::optional<std::uint32_t> folder_number(std::string_view name);

class BoardService {
public:
    template <typename T>
    using Outcome = boost::asio::awaitable<Result<T, domain::DomainError>>;

    BoardService(std::shared_ptr<const state::BoardRepository> boards, ItemRepositories items,
                 ClientFallbackPolicy fallback, std::shared_ptr<ClientStateService> client_state,
                 state::Database database, Notifier notifier);

    // The profile's boards with their pages, by ascending board id; an unknown profile has none.
    [[nodiscard]] Result<std::vector<state::StoredBoard>, domain::DomainError> list_boards(
        std::int32_t profile_id) const;
    // The board with its items as surfaces show them; nothing when the board does not exist.
    [[nodiscard]] Result<std::optional<domain::view::Board>, domain::DomainError> get_board_state(
        std::int32_t board_id) const;
    // A folder (no page) named "Folder " and one more than the highest numbered folder of the
    // profile, or 1; gives its id. Announces nothing.
    [[nodiscard]] Result<std::int32_t, domain::DomainError> create_board(std::int32_t profile_id) const;
    // An unnamed page after the profile's highest page position, or at 0; gives its id.
    // Announces nothing.
    [[nodiscard]] Result<std::int32_t, domain::DomainError> create_page(std::int32_t profile_id) const;
    // The editor's new page: create_page, then, when the current state has no usable board (its
    // board was deleted with the profile's last page), the new page becomes current.
    Outcome<void> add_page(std::int32_t profile_id) const;
    // Stores the name as given; an unknown board changes nothing and is no failure.
    [[nodiscard]] Result<void, domain::DomainError> rename_board(std::int32_t board_id,
                                                                 const std::string& name) const;
    // Moves the board's clients to another board of its profile and deletes the board with its
    // page and items, and the action lists of the items' triggers and events; then repairs the
    // current state, tells each moved client its current state (awaited, one after the other) and
    // spawns clients changed. True when a row was deleted; a failed repair is the answer.
    Outcome<bool> delete_board(std::int32_t board_id) const;

    // The transaction bodies, on the writer connection of the caller's transaction.
    [[nodiscard]] Result<std::int32_t, domain::DomainError> create_board_tx(state::Connection& connection,
                                                                            std::int32_t profile_id) const;
    [[nodiscard]] Result<std::int32_t, domain::DomainError> create_page_tx(state::Connection& connection,
                                                                           std::int32_t profile_id) const;
    [[nodiscard]] Result<void, domain::DomainError> rename_board_tx(state::Connection& connection,
                                                                    std::int32_t board_id,
                                                                    const std::string& name) const;
    [[nodiscard]] Result<DeletedBoard, domain::DomainError> delete_board_tx(state::Connection& connection,
                                                                            std::int32_t board_id) const;

private:
    std::shared_ptr<const state::BoardRepository> boards_;
    ItemRepositories items_;
    ClientFallbackPolicy fallback_;
    std::shared_ptr<ClientStateService> client_state_;
    state::Database database_;
    Notifier notifier_;
};

}  // namespace quorvane::application
