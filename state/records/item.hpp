#pragma once

// The stored records of the tables item, state, title, icon and color.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/state_snapshot.hpp"
#include "state/records/action.hpp"
#include "state/records/event.hpp"

namespace quorvane::state {

// The cell of a board.
struct ItemPosition {
    std::int32_t board_id = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;

    friend bool operator==(const ItemPosition&, const ItemPosition&) = default;
};

// What an item row's place and state column held, as a write left them.
struct ItemStateAt {
    ItemPosition place;
    std::string text;  // the snapshot's JSON text
};

// One state row with its appearance rows.
struct StoredState {
    std::int32_t id = 0;
    std::string uuid;
    std::int32_t item_id = 0;
    std::optional<std::string> title;  // the state row's own title column
    std::optional<domain::TitleState> title_state;
    std::optional<domain::IconState> icon;
    std::optional<domain::ColorState> color;
};

// One item row, with room for its details.
struct StoredItem {
    std::int32_t id = 0;
    std::int32_t board_id = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;
    std::optional<domain::StateSnapshot> state;
    std::vector<StoredState> states;      // empty unless loaded with details
    std::vector<StoredTrigger> triggers;  // empty unless loaded with details
    std::vector<StoredEvent> events;      // empty unless loaded with details
};

struct NewItem {
    std::int32_t board_id = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;
    std::optional<domain::StateSnapshot> state;
};

// Every column is written; an absent state writes NULL.
struct ItemUpdate {
    std::int32_t id = 0;
    std::int32_t board_id = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;
    std::optional<domain::StateSnapshot> state;
};

}  // namespace quorvane::state
