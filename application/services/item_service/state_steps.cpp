/*
 * Picks which state an item shows next and writes its snapshot into the item row. Each step first
 * tries a shortcut: it takes the remembered place and state text, and writes only if the row still
 * matches them. When nothing is remembered or the row has changed, advance and random read the row
 * and choose again, while set writes its chosen state without a condition. Successful writes
 * refresh the memory when the caller supplies one, and a mutex guards that memory between threads.
 */
#include "application/services/item_service/state_steps.hpp"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "domain/action.hpp"
#include "state/repositories/item_repository.hpp"

namespace quorvane::application {

// Gives a copy, so the caller can go on using it after the lock is released, even if another
// thread clears or replaces the entry.
std::optional<KnownItemStates::Known> KnownItemStates::find(std::int32_t item_id) const {
    const std::lock_guard lock(mutex_);
    const auto found = known_.find(item_id);
    if (found == known_.end()) return std::nullopt;
    return found->second;
}

void KnownItemStates::remember(std::int32_t item_id, Known known) {
    const std::lock_guard lock(mutex_);
    // Only a new item can trigger the clearing; an update of a remembered one keeps the rest. With
    // 4096 entries, a write for an unknown item empties the map and leaves just that item. The
    // others lose only their shortcut.
    if (known_.size() >= kept_items && !known_.contains(item_id)) known_.clear();
    known_.insert_or_assign(item_id, std::move(known));
}

namespace {

// The item's place, its states and the id its snapshot names, or nothing when a step has
// nothing to go on.
struct CurrentState {
    state::ItemPosition place;
    // May name a state that is no longer in the list; next_state and the random draw each deal
    // with that case.
    std::int32_t current_id = 0;
    std::vector<state::StoredState> states;
};

Result<std::optional<CurrentState>, domain::DomainError> read_current(state::Connection& connection,
                                                                      const state::ItemRepository& items,
                                                                      const state::StateRepository& states,
                                                                      std::int32_t item_id) {
    auto item = items.find_by_id(connection, item_id);
    if (!item) return fail(std::move(item.error()));
    // The checks run from the outside in: the row exists, it has a snapshot, the snapshot has an
    // id. The dereferences further down rely on all three.
    if (!*item || !(*item)->state || !(*item)->state->id) return std::optional<CurrentState>();
    auto listed = states.list_by_item(connection, item_id);
    if (!listed) return fail(std::move(listed.error()));
    if (listed->empty()) return std::optional<CurrentState>();
    const state::StoredItem& read = **item;
    return std::optional<CurrentState>(
        CurrentState{{read.board_id, read.row, read.col}, *read.state->id, std::move(*listed)});
}

// Writes the chosen state's snapshot into the row at `place`; with `expected`, only while the
// row still holds it. Nothing (and no failure) when no row was written.
Result<std::optional<ItemStateUpdate>, domain::DomainError> write_text_step(
    state::Connection& connection, const state::ItemRepository& items, std::int32_t item_id,
    const state::ItemPosition& place, const state::StoredState& chosen,
    const std::optional<state::ItemStateAt>& expected, KnownItemStates* known) {
    domain::StateSnapshot snapshot = snapshot_of(chosen);
    // The same text is written to the row and remembered, so the next conditional write compares
    // against exactly what was stored.
    std::string text = domain::to_json(snapshot);
    auto written = items.write_state_text(connection, item_id, text, expected);
    if (!written) return fail(std::move(written.error()));
    // The memory is left alone here, since nothing was stored that it could describe.
    if (!*written) return std::optional<ItemStateUpdate>();
    // This happens before the transaction has ended. If that is rolled back, the entry describes
    // text the row does not hold, the next conditional write matches nothing, and the step falls
    // back to its other path.
    if (known != nullptr) known->remember(item_id, {{place, std::move(text)}, chosen.id});
    ItemStateUpdate update;
    update.state = std::move(snapshot);
    update.id = item_id;
    update.board_id = place.board_id;
    update.row = place.row;
    update.col = place.col;
    return std::optional<ItemStateUpdate>(std::move(update));
}

// Writes `chosen` for an item this transaction has just read: its place is known, so the row is
// not read back, and a row gone since is ItemNotFound.
StateStepResult write_step(state::Connection& connection, const state::ItemRepository& items, std::int32_t item_id,
                           const CurrentState& current, const state::StoredState& chosen, KnownItemStates* known) {
    // No expected content is given, so the write depends on the item id alone.
    auto written = write_text_step(connection, items, item_id, current.place, chosen, std::nullopt, known);
    if (!written) return written;
    if (!*written) return fail(domain::DomainError(domain::DomainError::ItemNotFound{item_id}));
    return written;
}

std::optional<KnownItemStates::Known> find_known(const KnownItemStates* known, std::int32_t item_id) {
    return known != nullptr ? known->find(item_id) : std::nullopt;
}

// Writes `chosen` on what was known of the item, only while the row still holds it. Nothing when
// it holds something else now: the caller then reads it as it is.
std::optional<StateStepResult> write_on_known(state::Connection& connection, const state::ItemRepository& items,
                                              std::int32_t item_id, const KnownItemStates::Known& seen,
                                              const state::StoredState& chosen, KnownItemStates& known) {
    auto written = write_text_step(connection, items, item_id, seen.at.place, chosen, seen.at, &known);
    // There are three outcomes: an outer nothing means the row did not match and the caller should
    // carry on, a filled update means done, and a failure is returned as a result too, so the
    // caller stops instead of trying again.
    if (written && !*written) return std::nullopt;
    return written;
}

// Whether the listed states are those of the item the caller means.
bool marked(const std::vector<state::StoredState>& listed, const ItemMark& mark) {
    // Without a mark even an empty list passes; with one, an empty list never does.
    if (!mark) return true;
    return std::any_of(listed.begin(), listed.end(),
                       [&](const state::StoredState& state) { return domain::uuid_mark(state.uuid) == *mark; });
}

// The state after `current_id` in ascending id, the first after the last; none when it is gone.
const state::StoredState* next_state(const std::vector<state::StoredState>& listed, std::int32_t current_id) {
    // Relies on the list being in ascending id. With ids 3, 5 and 9, 5 gives 9 and 9 wraps to 3,
    // while 4 gives none. A lone state follows itself and is written again. The result points into
    // the list, which must outlive it unchanged.
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&](const state::StoredState& state) { return state.id == current_id; });
    if (found == listed.end()) return nullptr;
    return std::next(found) == listed.end() ? &listed.front() : &*std::next(found);
}

}  // namespace

std::size_t uniform_index(std::size_t count) {
    // Each thread seeds its generator once and keeps it, so no lock is needed.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The bounds are inclusive, hence the minus one: a count of 3 draws 0, 1 or 2. A count of 0
    // would wrap to the largest value.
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
    // The updated row is handed back, which is how a caller that never read the item learns its
    // place.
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

// Suppose the states are 3, 5 and 9 and 5 is remembered: 9 is written if the row still holds the
// text of 5. If the row has since moved to 3, that write matches nothing, the row is read, and 5
// is written instead.
StateStepResult advance_state_tx(state::Connection& connection, const state::ItemRepository& items,
                                 const state::StateRepository& states, std::int32_t item_id, KnownItemStates* known,
                                 ItemMark mark) {
    if (const auto seen = find_known(known, item_id)) {
        // The states are listed afresh even with a remembered entry; only the read of the item row
        // is saved.
        auto listed = states.list_by_item(connection, item_id);
        if (!listed) return fail(std::move(listed.error()));
        if (!marked(*listed, mark)) return std::optional<ItemStateUpdate>();
        // A remembered state that has been deleted gives no next one, so the row is read in case
        // it names another by now.
        if (const auto* next = next_state(*listed, seen->state_id)) {
            if (auto done = write_on_known(connection, items, item_id, *seen, *next, *known)) return std::move(*done);
        }
    }
    auto current = read_current(connection, items, states, item_id);
    if (!current) return fail(std::move(current.error()));
    if (!*current || !marked((*current)->states, mark)) return std::optional<ItemStateUpdate>();
    // A deleted current state gives no next one; the step does not fall back to the first.
    const auto* next = next_state((*current)->states, (*current)->current_id);
    if (next == nullptr) return std::optional<ItemStateUpdate>();
    return write_step(connection, items, item_id, **current, *next, known);
}

StateStepResult random_state_tx(state::Connection& connection, const state::ItemRepository& items,
                                const state::StateRepository& states, std::int32_t item_id,
                                const IndexPicker& pick, KnownItemStates* known, ItemMark mark) {
    // Removes the current state from the caller's list and returns a pointer into that same list.
    // With states 3, 5 and 9 and 5 current, the picker is called with 2, and index 1 gives 9. If
    // the current state is gone, nothing is removed and all of them can be drawn.
    const auto draw = [&](std::vector<state::StoredState>& candidates,
                          std::int32_t current_id) -> Result<const state::StoredState*, domain::DomainError> {
        std::erase_if(candidates, [&](const state::StoredState& state) { return state.id == current_id; });
        // Returning before the pick keeps the picker from being called with 0.
        if (candidates.empty()) return nullptr;
        const std::size_t index = pick(candidates.size());
        // A picker past the end is a bug in the caller, not a reason to write outside the list.
        if (index >= candidates.size()) {
            return fail(domain::DomainError::infrastructure("random state index out of range"));
        }
        return &candidates[index];
    };
    if (const auto seen = find_known(known, item_id)) {
        auto listed = states.list_by_item(connection, item_id);
        if (!listed) return fail(std::move(listed.error()));
        // The mark has to be checked before the draw, because the draw drops the current state,
        // which may be the very one that carries the mark.
        if (!marked(*listed, mark)) return std::optional<ItemStateUpdate>();
        auto drawn = draw(*listed, seen->state_id);
        if (!drawn) return fail(std::move(drawn.error()));
        // No candidate here only means none besides the remembered state. The row may name a
        // different one by now, so it is read before giving up.
        if (*drawn != nullptr) {
            if (auto done = write_on_known(connection, items, item_id, *seen, **drawn, *known)) return std::move(*done);
        }
    }
    auto current = read_current(connection, items, states, item_id);
    if (!current) return fail(std::move(current.error()));
    if (!*current || !marked((*current)->states, mark)) return std::optional<ItemStateUpdate>();
    // After a conditional write that matched nothing this is a second draw, so one step can call
    // the picker twice.
    auto drawn = draw((*current)->states, (*current)->current_id);
    if (!drawn) return fail(std::move(drawn.error()));
    if (*drawn == nullptr) return std::optional<ItemStateUpdate>();
    return write_step(connection, items, item_id, **current, **drawn, known);
}

StateStepResult set_state_tx(state::Connection& connection, const state::ItemRepository& items,
                             const state::StateRepository& states, std::int32_t item_id, std::int32_t state_id,
                             KnownItemStates* known, ItemMark mark) {
    // The choice does not depend on the current state, so looking the id up among the item's own
    // states is enough, and a state of another item is not found.
    auto listed = states.list_by_item(connection, item_id);
    if (!listed) return fail(std::move(listed.error()));
    const auto found = std::find_if(listed->begin(), listed->end(),
                                    [&](const state::StoredState& state) { return state.id == state_id; });
    if (found == listed->end()) return std::optional<ItemStateUpdate>();
    if (mark && domain::uuid_mark(found->uuid) != *mark) return std::optional<ItemStateUpdate>();
    if (const auto seen = find_known(known, item_id)) {
        if (auto done = write_on_known(connection, items, item_id, *seen, *found, *known)) return std::move(*done);
    }
    // Reached without a remembered entry or after one that no longer matched. This write has no
    // condition on the old content, so the chosen state replaces whatever the row shows.
    auto written = write_current_state(connection, items, item_id, *found);
    if (!written) return fail(std::move(written.error()));
    if (known != nullptr) {
        // The entry is built before the update is moved out below. Its text is serialized here,
        // not read back from the row; should the two differ, the next conditional write fails to
        // match and the slower path runs. The state can be dereferenced because
        // write_current_state fills it on success.
        known->remember(item_id,
                        {{{written->board_id, written->row, written->col}, domain::to_json(*written->state)}, found->id});
    }
    return std::optional<ItemStateUpdate>(std::move(*written));
}

}  // namespace quorvane::application
