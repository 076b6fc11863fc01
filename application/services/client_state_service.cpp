/*
 * Keeps the stored current state and the current client's row in step. The public coroutines take
 * the lock and then either hand over to a `_locked` helper or copy the stored state, change the
 * copy and pass it to store_state together with the row update. The helpers take no lock
 * themselves, so they can call one another; the repair path runs ensure, then the usable check,
 * then the fallback. Database connections live in narrow scopes, so none is still held when the
 * store is written or the next connection is taken.
 */
#include "application/services/client_state_service.hpp"

namespace quorvane::application {

using domain::DomainError;
using domain::PersistentState;

ClientStateService::ClientStateService(std::shared_ptr<const state::ClientRepository> clients,
                                       std::shared_ptr<const state::ProfileRepository> profiles,
                                       std::shared_ptr<const state::BoardRepository> boards,
                                       ClientFallbackPolicy fallback, state::Database database,
                                       std::shared_ptr<PersistentStateStore> store, Notifier notifier)
    : clients_(std::move(clients)),
      profiles_(std::move(profiles)),
      boards_(std::move(boards)),
      fallback_(std::move(fallback)),
      database_(std::move(database)),
      store_(std::move(store)),
      notifier_(std::move(notifier)) {}

ClientStateService::Outcome<void> ClientStateService::ensure_current_client() {
    // The guard stays in the coroutine frame until the helper has returned, so its reading,
    // deciding and writing form one step for other operations. Code running under the guard calls
    // the `_locked` helpers and not the public operations, which would take the lock again.
    auto guard = co_await mutex_.lock();
    co_return ensure_current_client_locked();
}

ClientStateService::Outcome<void> ClientStateService::set_current_client_id(
    std::optional<std::int32_t> client_id) {
    auto guard = co_await mutex_.lock();
    co_return set_current_client_id_locked(client_id);
}

// The board is looked up before the state is touched, so a failed query leaves store and row as
// they were. For a profile with boards 7 and 9, listed lowest first, the state gets that profile
// with board 7.
ClientStateService::Outcome<void> ClientStateService::set_current_profile_id(std::int32_t profile_id) {
    auto guard = co_await mutex_.lock();
    std::optional<std::int32_t> chosen_board;
    {
        auto connection = state::get_connection(database_);
        if (!connection) co_return fail(std::move(connection).error());
        auto boards = boards_->list_by_profile(**connection, profile_id);
        if (!boards) co_return fail(std::move(boards).error());
        if (!boards->empty()) chosen_board = boards->front().id;
    }
    PersistentState next = store_->get();
    next.profile_id = profile_id;
    // With no board to choose, the old id stays. Stored board 12 with a new profile 4 that has no
    // boards gives the pair 4 and 12, which usable_locked rejects, so a later setup_current_state
    // replaces it.
    if (chosen_board) next.board_id = chosen_board;
    std::optional<state::ClientUpdate> update;
    if (next.client_id) {
        update = client_move(*next.client_id, profile_id, chosen_board);
    }
    auto written = store_state(next, std::move(update));
    if (!written) co_return fail(std::move(written).error());
    // The result is empty when there is no current client: the state was stored, but there is no
    // row and so no uuid to announce to.
    if (*written) notifier_.spawn_current_state_changed((*written)->uuid);
    co_return Result<void, DomainError>();
}

ClientStateService::Outcome<void> ClientStateService::set_current_board_id(std::int32_t board_id) {
    auto guard = co_await mutex_.lock();
    PersistentState next = store_->get();
    next.board_id = board_id;
    std::optional<state::ClientUpdate> update;
    // No profile goes into the move, matching the state, where just the board id changes.
    if (next.client_id) update = client_move(*next.client_id, std::nullopt, board_id);
    auto written = store_state(next, std::move(update));
    if (!written) co_return fail(std::move(written).error());
    if (*written) notifier_.spawn_current_state_changed((*written)->uuid);
    // Outside the condition above, so it is also announced when no client is current. A failed
    // store or row write has already returned by here.
    notifier_.spawn_clients_changed();
    co_return Result<void, DomainError>();
}

// Unlike set_current_profile_id, this needs no query, because the caller names both ids.
ClientStateService::Outcome<void> ClientStateService::switch_profile(std::int32_t profile_id,
                                                                     std::int32_t board_id) {
    auto guard = co_await mutex_.lock();
    PersistentState next = store_->get();
    next.profile_id = profile_id;
    next.board_id = board_id;
    std::optional<state::ClientUpdate> update;
    if (next.client_id) {
        update = client_move(*next.client_id, profile_id, board_id);
    }
    auto written = store_state(next, std::move(update));
    if (!written) co_return fail(std::move(written).error());
    if (*written) notifier_.spawn_current_state_changed((*written)->uuid);
    co_return Result<void, DomainError>();
}

ClientStateService::Outcome<void> ClientStateService::setup_current_state() {
    auto guard = co_await mutex_.lock();
    co_return setup_current_state_locked();
}

ClientStateService::Outcome<domain::view::ClientState> ClientStateService::get_client_state() {
    auto guard = co_await mutex_.lock();
    const PersistentState state = store_->get();
    // A missing client is no failure here: client_id may be empty and is passed on as it is, while
    // the view needs real profile and board values.
    if (!state.profile_id || !state.board_id)
        co_return fail(DomainError(DomainError::CurrentStateUnavailable{}));
    co_return domain::view::ClientState{state.client_id, *state.profile_id, *state.board_id};
}

// Picks the client from one listing and leaves the storing to set_current_client_id_locked. With
// clients 2, 5 and 8 and a stored id of 5, client 5 stays; once 5 is deleted, 8 is chosen; with an
// empty list the stored id is cleared.
Result<void, DomainError> ClientStateService::ensure_current_client_locked() {
    std::vector<state::StoredClient> clients;
    {
        auto connection = state::get_connection(database_);
        if (!connection) return fail(std::move(connection).error());
        auto listed = clients_->list(**connection);
        if (!listed) return fail(std::move(listed).error());
        clients = std::move(*listed);
    }
    const PersistentState state = store_->get();
    if (state.client_id) {
        for (const auto& client : clients) {
            // Setting the same id again is not wasted work: it copies the profile and board from
            // the row once more, so a move written to the row by another service reaches the
            // stored state.
            if (client.id == *state.client_id) return set_current_client_id_locked(client.id);
        }
    }
    // The list is in ascending id: the last one is the newest client.
    if (!clients.empty()) return set_current_client_id_locked(clients.back().id);
    // Clears the profile and board along with the vanished client. When no client was stored
    // either, nothing is written and the stored profile and board survive.
    if (state.client_id) return set_current_client_id_locked(std::nullopt);
    return {};
}

Result<void, DomainError> ClientStateService::set_current_client_id_locked(
    std::optional<std::int32_t> client_id) {
    PersistentState state = store_->get();
    state.client_id = client_id;
    // Both are cleared before the lookup, so a client without a row cannot keep the ids of the
    // previous client.
    state.profile_id.reset();
    state.board_id.reset();
    if (client_id) {
        auto connection = state::get_connection(database_);
        if (!connection) return fail(std::move(connection).error());
        auto client = clients_->find_by_id(**connection, *client_id);
        if (!client) return fail(std::move(client).error());
        // A missing row is not an error: the id is stored with no profile or board, a state that
        // usable_locked reports as not usable.
        if (*client) {
            state.profile_id = (*client)->profile_id;
            state.board_id = (*client)->board_id;
        }
    }
    return store_->set(state);
}

Result<void, DomainError> ClientStateService::setup_current_state_locked() {
    // This has to come first, because it can replace the client and with it the profile and board
    // that are tested next. The store is read again below for the same reason.
    if (auto ensured = ensure_current_client_locked(); !ensured) return ensured;

    auto usable = usable_locked(store_->get());
    if (!usable) return fail(std::move(usable).error());
    // A usable pair ends the repair without asking the fallback policy or writing the client's row
    // again.
    if (*usable) return {};

    FallbackPair pair;
    {
        auto connection = state::get_connection(database_);
        if (!connection) return fail(std::move(connection).error());
        auto fallback = fallback_.fallback_profile_and_board(**connection, std::nullopt);
        if (!fallback) return fail(std::move(fallback).error());
        pair = *fallback;
    }
    PersistentState next = store_->get();
    next.profile_id = pair.profile_id;
    next.board_id = pair.board_id;
    std::optional<state::ClientUpdate> update;
    if (next.client_id) {
        // The row has to get the fallback pair too. Otherwise the next
        // ensure_current_client_locked would copy the old ids from the row back over the repaired
        // state.
        update = client_move(*next.client_id, pair.profile_id, pair.board_id);
    }
    auto written = store_state(next, std::move(update));
    if (!written) return fail(std::move(written).error());
    return {};
}

// False means the pair needs replacing; a failed query is returned as an error, so a database
// problem does not lead callers to overwrite the state.
Result<bool, DomainError> ClientStateService::usable_locked(const PersistentState& state) const {
    if (!state.profile_id || !state.board_id) return false;
    auto connection = state::get_connection(database_);
    if (!connection) return fail(std::move(connection).error());
    auto profile = profiles_->find_with_layout_and_style(**connection, *state.profile_id);
    if (!profile) return fail(std::move(profile).error());
    auto board = boards_->find_by_id(**connection, *state.board_id);
    if (!board) return fail(std::move(board).error());
    // Existence alone is not enough: profile 3 with a board whose row names profile 4 gives false.
    // The order matters, as both lookups must have found a row before they are dereferenced.
    return *profile && *board && (*board)->profile_id == (*profile)->id;
}

ClientStateService::Outcome<void> ClientStateService::adopt_board(std::int32_t profile_id, std::int32_t board_id) {
    auto guard = co_await mutex_.lock();
    PersistentState next = store_->get();
    auto usable = usable_locked(next);
    if (!usable) co_return fail(std::move(usable).error());
    // The offered ids are ignored when the current pair works, and success is returned without a
    // write or an announcement. Otherwise they are taken as given, without a lookup.
    if (*usable) co_return Result<void, DomainError>();
    next.profile_id = profile_id;
    next.board_id = board_id;
    std::optional<state::ClientUpdate> update;
    if (next.client_id) update = client_move(*next.client_id, profile_id, board_id);
    auto written = store_state(next, std::move(update));
    if (!written) co_return fail(std::move(written).error());
    if (*written) notifier_.spawn_current_state_changed((*written)->uuid);
    co_return Result<void, DomainError>();
}

Result<std::optional<state::StoredClient>, DomainError> ClientStateService::store_state(
    const PersistentState& next, std::optional<state::ClientUpdate> update) {
    // The state first, then the row in a transaction of its own: the file write stays out of the
    // writer lock. A failed row write leaves the new state stored and the row as it was.
    if (auto stored = store_->set(next); !stored) return fail(std::move(stored).error());
    // The empty result tells the caller that the state was stored but no row was written, so there
    // is no client to announce to.
    if (!update) return std::optional<state::StoredClient>();
    auto written = state::with_writer_transaction(
        database_, [&](state::Connection& connection) { return clients_->update(connection, *update); });
    if (!written) return fail(std::move(written).error());
    return std::optional<state::StoredClient>(std::move(*written));
}

}  // namespace quorvane::application
