#pragma once

// The three action steps that change which of its states an item shows: advance to the next
// state, pick a random other state, switch to a chosen state. Each is the body of one writer
// transaction: it reads the item's states, writes the new snapshot into the item row and gives
// what changed (nothing when it changed nothing, which is no failure). The run announces it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "application/ports/event_broadcaster.hpp"
#include "domain/error.hpp"
#include "domain/state_snapshot.hpp"
#include "kit/result.hpp"
#include "state/records/item.hpp"

namespace quorvane::state {
class Connection;
class ItemRepository;
class StateRepository;
}  // namespace quorvane::state

namespace quorvane::application {

using StateStepResult = Result<std::optional<ItemStateUpdate>, domain::DomainError>;

// Each item's place and the text its state column was last written with here, and the state the
// text names. A step that finds its item here writes on that knowledge only while the row still
// holds both (one statement, no read of the row first), so a stale entry costs a read, never a
// wrong step.
class KnownItemStates {
public:
    struct Known {
        state::ItemStateAt at;
        std::int32_t state_id = 0;
    };

    [[nodiscard]] std::optional<Known> find(std::int32_t item_id) const;
    void remember(std::int32_t item_id, Known known);

private:
    // Entries for more items than this are dropped all at once.
    static constexpr std::size_t kept_items = 4096;

    mutable std::mutex mutex_;
    std::unordered_map<std::int32_t, Known> known_;
};

// Chooses an index below `count` (never called with 0).
using IndexPicker = std::function<std::size_t(std::size_t count)>;

// Uniform over [0, count) from the calling thread's own generator.
[[nodiscard]] std::size_t uniform_index(std::size_t count);

// What the item stores as its current state: the state's id, uuid, title, icon and color (its
// name is not part of it).
[[nodiscard]] domain::StateSnapshot snapshot_of(const state::StoredState& state);

// Every step below takes an optional mark (domain::uuid_mark) of what the caller expects the
// item to be: the step changes nothing unless one of the item's states has that uuid mark (the
// chosen state's own, for set_state_tx). Ids are reused, so this is how a run that waited tells
// its item from a new one that took the id.
using ItemMark = std::optional<std::uint64_t>;

// The next state after the current one in ascending id, the first after the last. Nothing when
// the item, its snapshot's id or its states are missing, or the current state is gone. With
// `known`, steps on what it holds of the item and keeps it up to date.
[[nodiscard]] StateStepResult advance_state_tx(state::Connection& connection, const state::ItemRepository& items,
                                               const state::StateRepository& states, std::int32_t item_id,
                                               KnownItemStates* known = nullptr, ItemMark mark = std::nullopt);

// One of the item's other states, drawn by `pick` over them in ascending id; every state when
// the current one is gone. Nothing when there is no other state. With `known`, keeps it up to date.
[[nodiscard]] StateStepResult random_state_tx(state::Connection& connection, const state::ItemRepository& items,
                                              const state::StateRepository& states, std::int32_t item_id,
                                              const IndexPicker& pick = uniform_index,
                                              KnownItemStates* known = nullptr, ItemMark mark = std::nullopt);

// The item's state with that id, written even when it is already current. Nothing when the item
// has no such state (the item row is not read first). With `known`, keeps it up to date.
[[nodiscard]] StateStepResult set_state_tx(state::Connection& connection, const state::ItemRepository& items,
                                           const state::StateRepository& states, std::int32_t item_id,
                                           std::int32_t state_id, KnownItemStates* known = nullptr,
                                           ItemMark mark = std::nullopt);

// Writes the state's snapshot into the item row and gives the news of it.
[[nodiscard]] Result<ItemStateUpdate, domain::DomainError> write_current_state(state::Connection& connection,
                                                                               const state::ItemRepository& items,
                                                                               std::int32_t item_id,
                                                                               const state::StoredState& state);

}  // namespace quorvane::application
