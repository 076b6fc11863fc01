#pragma once

// A board with all its items as the editor and the remote surfaces draw it. The board service
// answers `get_board_state` through this.

#include <cstdint>
#include <optional>

#include "domain/error.hpp"
#include "domain/views.hpp"
#include "kit/result.hpp"
#include "state/records/item.hpp"

namespace quorvane::state {
class BoardRepository;
class Connection;
class ItemRepository;
struct Database;
}  // namespace quorvane::state

namespace quorvane::application {

// The item as a surface shows it: its cell and its current state from the stored snapshot.
[[nodiscard]] domain::view::ItemView item_view(state::StoredItem item);

// The board (with its page when it is one) and its items in the order the repository lists
// them; nothing when no board has the id. Reads on the connection given.
[[nodiscard]] Result<std::optional<domain::view::Board>, domain::DomainError> read_board_state(
    const state::BoardRepository& boards, const state::ItemRepository& items, state::Connection& connection,
    std::int32_t board_id);

// The same on one pooled connection; never waits for the writer.
[[nodiscard]] Result<std::optional<domain::view::Board>, domain::DomainError> get_board_state(
    const state::Database& database, const state::BoardRepository& boards, const state::ItemRepository& items,
    std::int32_t board_id);

}  // namespace quorvane::application
