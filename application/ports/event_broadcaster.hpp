#pragma once

// The port through which the application services announce committed changes. The desktop shell
// implements it once and turns each call into an editor event, a message to the connected
// surfaces, or both. Implementations are called from many tasks at once.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.hpp"
#include "domain/state_snapshot.hpp"
#include "kit/result.hpp"
#include "state/records/variable.hpp"

namespace quorvane::application {

// A stored variable as the repository reads and writes it.
using VariableRecord = state::StoredVariable;

// One cell of a board.
struct BoardCell {
    std::int32_t board_id = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;
    friend bool operator==(const BoardCell&, const BoardCell&) = default;
};

// The news that one item now shows a different state.
struct ItemStateUpdate {
    // The snapshot now stored in the item's state column.
    std::optional<domain::StateSnapshot> state;
    // The item's id; every producer sets it.
    std::optional<std::int32_t> id;
    std::int32_t board_id = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;
    // The surface that caused the change (see Navigator::surface), told first; none otherwise.
    std::optional<std::string> first_surface;
    // The cell the item left when the change moved it; announced empty with the item.
    std::optional<BoardCell> vacated;
};

class EventBroadcaster {
public:
    using Outcome = boost::asio::awaitable<Result<void, domain::DomainError>>;

    virtual ~EventBroadcaster() = default;

    virtual Outcome item_state_changed(const ItemStateUpdate& update) = 0;
    virtual Outcome item_deleted(std::int32_t board_id, std::int32_t row, std::int32_t col) = 0;
    virtual Outcome clients_changed() = 0;
    virtual Outcome profile_changed(std::int32_t profile_id) = 0;
    virtual Outcome current_state_changed(std::string client_uuid) = 0;
    virtual Outcome client_deleted(std::string client_uuid) = 0;
    virtual Outcome variable_updated(const VariableRecord& variable) = 0;
    virtual Outcome variable_deleted(std::string variable_uuid) = 0;
};

}  // namespace quorvane::application
