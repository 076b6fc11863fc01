#pragma once

// The three action steps that change which of its states an item shows: advance to the next
// state, pick a random other state, switch to a chosen state. Each is the body of one writer
// transaction: it reads the item's states, writes the new snapshot into the item row and gives
// what changed (nothing when it changed nothing, which is no failure). The run announces it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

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

// Chooses an index below `count` (never called with 0).
using IndexPicker = std::function<std::size_t(std::size_t count)>;

// Uniform over [0, count) from the calling thread's own generator.
[[nodiscard]] std::size_t uniform_index(std::size_t count);

// What the item stores as its current state: the state's id, uuid, title, icon and color (its
// name is not part of it).
[[nodiscard]] domain::StateSnapshot snapshot_of(const state::StoredState& state);

// The next state after the current one in ascending id, the first after the last. Nothing when
// the item, its snapshot's id or its states are missing, or the current state is gone.
[[nodiscard]] StateStepResult advance_state_tx(state::Connection& connection, const state::ItemRepository& items,
                                               const state::StateRepository& states, std::int32_t item_id);

// One of the item's other states, drawn by `pick` over them in ascending id; every state when
// the current one is gone. Nothing when there is no other state.
[[nodiscard]] StateStepResult random_state_tx(state::Connection& connection, const state::ItemRepository& items,
                                              const state::StateRepository& states, std::int32_t item_id,
                                              const IndexPicker& pick = uniform_index);

// The item's state with that id, written even when it is already current. Nothing when the item
// has no such state (the item row is not read first).
[[nodiscard]] StateStepResult set_state_tx(state::Connection& connection, const state::ItemRepository& items,
                                           const state::StateRepository& states, std::int32_t item_id,
                                           std::int32_t state_id);

// Writes the state's snapshot into the item row and gives the news of it.
[[nodiscard]] Result<ItemStateUpdate, domain::DomainError> write_current_state(state::Connection& connection,
                                                                               const state::ItemRepository& items,
                                                                               std::int32_t item_id,
                                                                               const state::StoredState& state);

}  // namespace quorvane::application
