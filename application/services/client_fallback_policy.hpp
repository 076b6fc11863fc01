#pragma once

// Picks the profile and board that clients and the editor's current state fall back on, and moves
// clients off a profile or board that is about to be deleted (the client table's references do
// not cascade). Every operation runs on the connection it is given: the caller's open writer
// transaction when clients are moved, a pooled connection otherwise. It takes no lock of its own.
//
// The choice is deterministic: profiles by ascending id, each profile's boards by ascending id.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/error.hpp"
#include "kit/result.hpp"
#include "state/repositories/board_repository.hpp"
#include "state/repositories/client_repository.hpp"

namespace quorvane::state {
class Connection;
}

namespace quorvane::application {

// A profile and one of its boards.
struct FallbackPair {
    std::int32_t profile_id = 0;
    std::int32_t board_id = 0;

    friend bool operator==(const FallbackPair&, const FallbackPair&) = default;
};

// The change that moves one client: only the profile and board given are written.
[[nodiscard]] state::ClientUpdate client_move(std::int32_t client_id, std::optional<std::int32_t> profile_id,
                                              std::optional<std::int32_t> board_id);

class ClientFallbackPolicy {
public:
    ClientFallbackPolicy(std::shared_ptr<const state::ClientRepository> clients,
                         std::shared_ptr<const state::ProfileRepository> profiles,
                         std::shared_ptr<const state::BoardRepository> boards);

    // Moves every client of the profile to the fallback pair outside it, in ascending client id.
    // Fails with the fallback's error before any client is changed.
    [[nodiscard]] Result<void, domain::DomainError> move_profile_clients(state::Connection& connection,
                                                                         std::int32_t profile_id) const;
    // Moves every client that shows the board to the first other board of the board's profile and
    // gives their uuids in ascending client id. No client on the board: an empty list, without
    // reading the board. Clients on a board that does not exist: BoardNotFound.
    [[nodiscard]] Result<std::vector<std::string>, domain::DomainError> move_board_clients(
        state::Connection& connection, std::int32_t board_id) const;
    // The first profile (lowest id, other than `excluded_profile`) with its lowest board. No such
    // profile: NoFallbackProfile; that profile without boards: NoFallbackBoard, even when a later
    // profile has boards.
    [[nodiscard]] Result<FallbackPair, domain::DomainError> fallback_profile_and_board(
        state::Connection& connection, std::optional<std::int32_t> excluded_profile) const;
    // The profile's lowest board other than `excluded_board`; none: NoFallbackBoard.
    [[nodiscard]] Result<std::int32_t, domain::DomainError> fallback_board(state::Connection& connection,
                                                                           std::int32_t profile_id,
                                                                           std::int32_t excluded_board) const;

private:
    std::shared_ptr<const state::ClientRepository> clients_;
    std::shared_ptr<const state::ProfileRepository> profiles_;
    std::shared_ptr<const state::BoardRepository> boards_;
};

}  // namespace quorvane::application
