#include "application/services/item_service/state_steps.hpp"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "state/repositories/item_repository.hpp"

namespace quorvane::application {

namespace {

// The item's place, its states and the id its snapshot names, or nothing when a step has
// nothing to go on.
struct CurrentState {
    std::int32_t board_id = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;
    std::int32_t current_id = 0;
    std::vector<state::StoredState> states;
};

Result<std::optional<CurrentState>, domain::DomainError> read_current(state::Connection& connection,
                                                                      const state::ItemRepository& items,
                                                                      const state::StateRepository& states,
                                                                      std::int32_t item_id) {
    auto item = items.find_by_id(connection, item_id);
    if (!item) return fail(std::move(item.error()));
    if (!*item || !(*item)->state || !(*item)->state->id) return std::optional<CurrentState>();
    auto listed = states.list_by_item(connection, item_id);
    if (!listed) return fail(std::move(listed.error()));
    if (listed->empty()) return std::optional<CurrentState>();
    const state::StoredItem& read = **item;
    return std::optional<CurrentState>(
        CurrentState{read.board_id, read.row, read.col, *read.state->id, std::move(*listed)});
}

StateStepResult write_step(state::Connection& connection, const state::ItemRepository& items, std::int32_t item_id,
                           const state::StoredState& chosen) {
    auto written = write_current_state(connection, items, item_id, chosen);
    if (!written) return fail(std::move(written.error()));
    return std::optional<ItemStateUpdate>(std::move(*written));
}

// As write_step for an item this transaction has just read: its place is known, so the row is
// not read back.
StateStepResult write_step(state::Connection& connection, const state::ItemRepository& items, std::int32_t item_id,
                           const CurrentState& current, const state::StoredState& chosen) {
    domain::StateSnapshot snapshot = snapshot_of(chosen);
    auto written = items.write_state(connection, item_id, snapshot);
    if (!written) return fail(std::move(written.error()));
    if (!*written) return fail(domain::DomainError(domain::DomainError::ItemNotFound{item_id}));
    ItemStateUpdate update;
    update.state = std::move(snapshot);
    update.id = item_id;
    update.board_id = current.board_id;
    update.row = current.row;
    update.col = current.col;
    return std::optional<ItemStateUpdate>(std::move(update));
}

}  // namespace

std::size_t uniform_index(std::size_t count) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

domain::StateSnapshot snapshot_of(const state::StoredState& state) {
    domain::StateSnapshot snapshot;
    snapshot.id = state.id;
    snapshot.uuid = state.uuid;
    snapshot.title = state.title_state;
    snapshot.icon = state.icon;
    snapshot.color = state.color;
    return snapshot;
}

Result<ItemStateUpdate, domain::DomainError> write_current_state(state::Connection& connection,
                                                                 const state::ItemRepository& items,
                                                                 std::int32_t item_id,
                                                                 const state::StoredState& state) {
    domain::StateSnapshot snapshot = snapshot_of(state);
    auto updated = items.update_state(connection, item_id, snapshot);
    if (!updated) return fail(std::move(updated.error()));
    ItemStateUpdate update;
    update.state = std::move(snapshot);
    update.id = updated->id;
    update.board_id = updated->board_id;
    update.row = updated->row;
    update.col = updated->col;
    return update;
}

StateStepResult advance_state_tx(state::Connection& connection, const state::ItemRepository& items,
                                 const state::StateRepository& states, std::int32_t item_id) {
    auto current = read_current(connection, items, states, item_id);
    if (!current) return fail(std::move(current.error()));
    if (!*current) return std::optional<ItemStateUpdate>();
    const auto& listed = (*current)->states;
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const state::StoredState& state) {
        return state.id == (*current)->current_id;
    });
    // A deleted current state gives no next one; the step does not fall back to the first.
    if (found == listed.end()) return std::optional<ItemStateUpdate>();
    const auto next = std::next(found) == listed.end() ? listed.begin() : std::next(found);
    return write_step(connection, items, item_id, **current, *next);
}

StateStepResult random_state_tx(state::Connection& connection, const state::ItemRepository& items,
                                const state::StateRepository& states, std::int32_t item_id,
                                const IndexPicker& pick) {
    auto current = read_current(connection, items, states, item_id);
    if (!current) return fail(std::move(current.error()));
    if (!*current) return std::optional<ItemStateUpdate>();
    std::vector<state::StoredState> candidates = std::move((*current)->states);
    const std::int32_t current_id = (*current)->current_id;
    std::erase_if(candidates, [&](const state::StoredState& state) { return state.id == current_id; });
    if (candidates.empty()) return std::optional<ItemStateUpdate>();
    const std::size_t index = pick(candidates.size());
    // A picker past the end is a bug in the caller, not a reason to write outside the list.
    if (index >= candidates.size()) {
        return fail(domain::DomainError::infrastructure("random state index out of range"));
    }
    return write_step(connection, items, item_id, **current, candidates[index]);
}

StateStepResult set_state_tx(state::Connection& connection, const state::ItemRepository& items,
                             const state::StateRepository& states, std::int32_t item_id, std::int32_t state_id) {
    auto listed = states.list_by_item(connection, item_id);
    if (!listed) return fail(std::move(listed.error()));
    const auto found = std::find_if(listed->begin(), listed->end(),
                                    [&](const state::StoredState& state) { return state.id == state_id; });
    if (found == listed->end()) return std::optional<ItemStateUpdate>();
    return write_step(connection, items, item_id, *found);
}

}  // namespace quorvane::application
