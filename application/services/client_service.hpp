#pragma once

// The remote surfaces known to the application: reading, renaming, creating and deleting client
// rows, and moving one client to another board or profile (the client navigator and the
// surface's own board changes). The composition root shares one instance behind an async lock.
//
// Changes that the editor's current state may depend on are followed by the client state
// service's repair, after this service's own transaction has committed. When that repair fails,
// the operation answers with its failure and announces nothing; the committed change stays.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/notifier.hpp"
#include "application/ports/client_presence.hpp"
#include "application/services/client_state_service.hpp"
#include "domain/error.hpp"
#include "domain/views.hpp"
#include "kit/result.hpp"
#include "state/db/database.hpp"
#include "state/repositories/board_repository.hpp"
#include "state/repositories/client_repository.hpp"
#include "state/repositories/item_repository.hpp"

namespace quorvane::application {

// Whether a client navigation also sends the client its new current state.
enum class AnnounceCurrentState { No, Yes };

class ClientService {
public:
    template <typename T>
    using Outcome = boost::asio::awaitable<Result<T, domain::DomainError>>;

    ClientService(std::shared_ptr<const state::ClientRepository> clients,
                  std::shared_ptr<const state::ProfileRepository> profiles,
                  std::shared_ptr<const state::BoardRepository> boards,
                  std::shared_ptr<const state::ItemRepository> items,
                  std::shared_ptr<ClientStateService> client_state, state::Database database,
                  Notifier notifier, std::shared_ptr<const ClientPresence> presence);

    // The client with that uuid, `online` always false (presence is not asked), or nothing.
    [[nodiscard]] Result<std::optional<domain::view::Client>, domain::DomainError> get_client(
        const std::string& uuid) const;
    // Every client by ascending id, `online` from one presence snapshot.
    [[nodiscard]] Result<std::vector<domain::view::Client>, domain::DomainError> list_clients() const;
    // Stores the name exactly as given; announces nothing. A missing id is ClientNotFound. Without
    // a name there is nothing to write: the query layer's refusal, and nothing changes.
    [[nodiscard]] Result<state::StoredClient, domain::DomainError> update_client(
        std::int32_t id, const std::optional<std::string>& name) const;
    // Deletes the row, repairs the current state and, when the client existed, spawns the
    // client-deleted announcement with its uuid. True when a row was deleted.
    Outcome<bool> delete_client(std::int32_t id) const;
    // A new row with a fresh random uuid (not the one a surface sends when registering), on a
    // board that exists; otherwise CurrentStateUnavailable and nothing is stored.
    [[nodiscard]] Result<state::StoredClient, domain::DomainError> create_client(const std::string& name,
                                                                                 std::int32_t profile_id,
                                                                                 std::int32_t board_id) const;
    // Sets the client's board (unchecked against its profile; an unknown uuid changes nothing),
    // repairs the current state and spawns clients changed and, when asked, current state changed.
    Outcome<void> set_board(const std::string& uuid, std::int32_t board_id,
                            AnnounceCurrentState announce) const;
    // As set_board, setting both the profile and the board.
    Outcome<void> set_profile(const std::string& uuid, std::int32_t profile_id, std::int32_t board_id,
                              AnnounceCurrentState announce) const;
    // The navigator's moves: set_board and set_profile with the current state announced.
    Outcome<void> open_board(const std::string& uuid, std::int32_t board_id) const;
    Outcome<void> switch_profile(const std::string& uuid, std::int32_t profile_id,
                                 std::int32_t board_id) const;
    // Everything a surface needs to draw the client's current board: every board of its profile
    // with its items, and the profile's layout and style (zero numbers and null texts when a row is
    // missing). Nothing when the profile does not exist; ClientNotFound for an unknown client.
    [[nodiscard]] Result<std::optional<domain::view::ClientStatePayload>, domain::DomainError>
    client_state_snapshot(std::int32_t client_id) const;

private:
    Outcome<void> move_client(std::string uuid, std::optional<std::int32_t> profile_id, std::int32_t board_id,
                              AnnounceCurrentState announce) const;

    std::shared_ptr<const state::ClientRepository> clients_;
    std::shared_ptr<const state::ProfileRepository> profiles_;
    std::shared_ptr<const state::BoardRepository> boards_;
    std::shared_ptr<const state::ItemRepository> items_;
    std::shared_ptr<ClientStateService> client_state_;
    state::Database database_;
    Notifier notifier_;
    std::shared_ptr<const ClientPresence> presence_;
};

}  // namespace quorvane::application
