#pragma once

// The editor's current state: the current client (or none), profile and board, kept in the
// persistent state store so it survives restarts. When there is a current client, its row in the
// client table follows every change of the current profile or board. The state is stored first and
// the row written afterwards in its own writer transaction, so a file write never holds the writer
// lock; when the row write fails, the new state stays stored and the row keeps its old ids.
//
// Every operation takes the service's one async lock and holds it until its result is ready, so
// changes from the editor, the navigator, start-up and the other services run one at a time.
// Announcements are spawned under the lock and not awaited.

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "application/notifier.hpp"
#include "application/ports/persistent_state_store.hpp"
#include "application/services/client_fallback_policy.hpp"
#include "domain/error.hpp"
#include "domain/views.hpp"
#include "kit/async/async_mutex.hpp"
#include "kit/result.hpp"
#include "state/db/database.hpp"
#include "state/repositories/board_repository.hpp"
#include "state/repositories/client_repository.hpp"

namespace quorvane::application {

class ClientStateService {
public:
    template <typename T>
    using Outcome = boost::asio::awaitable<Result<T, domain::DomainError>>;

    ClientStateService(std::shared_ptr<const state::ClientRepository> clients,
                       std::shared_ptr<const state::ProfileRepository> profiles,
                       std::shared_ptr<const state::BoardRepository> boards, ClientFallbackPolicy fallback,
                       state::Database database, std::shared_ptr<PersistentStateStore> store,
                       Notifier notifier);

    ClientStateService(const ClientStateService&) = delete;
    ClientStateService& operator=(const ClientStateService&) = delete;

    // Makes a client that exists current: the stored one when it still exists, else the newest
    // (highest id), else none.
    Outcome<void> ensure_current_client();
    // Sets the current client and copies its profile and board; an id without a row is kept with
    // both cleared; no client clears both. Writes no row and announces nothing.
    Outcome<void> set_current_client_id(std::optional<std::int32_t> client_id);
    // The profile and its lowest board (the board stays when the profile has none); the current
    // client follows and is told its current state.
    Outcome<void> set_current_profile_id(std::int32_t profile_id);
    // Unchecked against the profile; the current client follows and is told; clients changed is
    // announced in every successful case.
    Outcome<void> set_current_board_id(std::int32_t board_id);
    // Both ids as given, unchecked; the current client follows and is told.
    Outcome<void> switch_profile(std::int32_t profile_id, std::int32_t board_id);
    // The repair run at start-up and after a client, board or profile changed elsewhere: makes the
    // current client exist, then replaces a profile and board that are missing, gone or do not
    // belong together with the fallback pair. Announces nothing.
    Outcome<void> setup_current_state();
    // Makes the board current when the stored profile and board are missing, gone or do not
    // belong together; the current client follows and is told. A usable state stays as it is.
    Outcome<void> adopt_board(std::int32_t profile_id, std::int32_t board_id);
    // CurrentStateUnavailable unless both the profile and the board are set.
    Outcome<domain::view::ClientState> get_client_state();

private:
    [[nodiscard]] Result<void, domain::DomainError> ensure_current_client_locked();
    [[nodiscard]] Result<void, domain::DomainError> set_current_client_id_locked(
        std::optional<std::int32_t> client_id);
    [[nodiscard]] Result<void, domain::DomainError> setup_current_state_locked();
    // Whether the stored profile and board are both set, exist and belong together.
    [[nodiscard]] Result<bool, domain::DomainError> usable_locked(const domain::PersistentState& state) const;
    // Stores `next`, then writes `update` to the client's row when there is one and gives the
    // updated row. A failed store writes no row.
    [[nodiscard]] Result<std::optional<state::StoredClient>, domain::DomainError> store_state(
        const domain::PersistentState& next, std::optional<state::ClientUpdate> update);

    std::shared_ptr<const state::ClientRepository> clients_;
    std::shared_ptr<const state::ProfileRepository> profiles_;
    std::shared_ptr<const state::BoardRepository> boards_;
    ClientFallbackPolicy fallback_;
    state::Database database_;
    std::shared_ptr<PersistentStateStore> store_;
    Notifier notifier_;
    async::AsyncMutex mutex_;
};

}  // namespace quorvane::application
