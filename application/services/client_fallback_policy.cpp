/*
 * Finds a replacement place for clients whose profile or board is going away and writes it to
 * their rows. Both move methods follow the same path: list all clients, keep the affected ones,
 * choose one target for the whole group, then update row by row on the caller's connection. They
 * must run before the profile or board is deleted. An update that fails midway returns at once, so
 * undoing the earlier ones is up to the caller's transaction.
 */
#include "application/services/client_fallback_policy.hpp"

#include <algorithm>

namespace quorvane::application {

using domain::DomainError;

// An empty profile_id leaves the client in its profile. The name is not set here, so a move does
// not rename the client.
state::ClientUpdate client_move(std::int32_t client_id, std::optional<std::int32_t> profile_id,
                                std::optional<std::int32_t> board_id) {
    state::ClientUpdate update;
    update.id = client_id;
    update.profile_id = profile_id;
    update.board_id = board_id;
    return update;
}

ClientFallbackPolicy::ClientFallbackPolicy(std::shared_ptr<const state::ClientRepository> clients,
                                           std::shared_ptr<const state::ProfileRepository> profiles,
                                           std::shared_ptr<const state::BoardRepository> boards)
    : clients_(std::move(clients)), profiles_(std::move(profiles)), boards_(std::move(boards)) {}

Result<void, DomainError> ClientFallbackPolicy::move_profile_clients(state::Connection& connection,
                                                                     std::int32_t profile_id) const {
    auto listed = clients_->list(connection);
    if (!listed) return fail(std::move(listed).error());
    std::vector<state::StoredClient> moving;
    for (auto& client : *listed) {
        if (client.profile_id == profile_id) moving.push_back(std::move(client));
    }
    // Leaving before the fallback is looked up lets a profile without clients pass even when it is
    // the last one and NoFallbackProfile would follow.
    if (moving.empty()) return {};

    auto fallback = fallback_profile_and_board(connection, profile_id);
    if (!fallback) return fail(std::move(fallback).error());
    for (const auto& client : moving) {
        auto updated =
            clients_->update(connection, client_move(client.id, fallback->profile_id, fallback->board_id));
        if (!updated) return fail(std::move(updated).error());
    }
    return {};
}

Result<std::vector<std::string>, DomainError> ClientFallbackPolicy::move_board_clients(
    state::Connection& connection, std::int32_t board_id) const {
    auto listed = clients_->list(connection);
    if (!listed) return fail(std::move(listed).error());
    std::vector<state::StoredClient> moving;
    for (auto& client : *listed) {
        if (client.board_id == board_id) moving.push_back(std::move(client));
    }
    std::vector<std::string> moved;
    // As for profiles, a board nobody shows needs no fallback, so the profile's last board can
    // pass here.
    if (moving.empty()) return moved;

    auto board = boards_->find_by_id(connection, board_id);
    if (!board) return fail(std::move(board).error());
    if (!*board) return fail(DomainError(DomainError::BoardNotFound{board_id}));
    const std::int32_t profile_id = (*board)->profile_id;
    auto fallback = fallback_board(connection, profile_id, board_id);
    if (!fallback) return fail(std::move(fallback).error());
    for (const auto& client : moving) {
        // The profile is written along with the board, taken from the board's row and not from the
        // client's, so both columns agree after the move.
        auto updated = clients_->update(connection, client_move(client.id, profile_id, *fallback));
        if (!updated) return fail(std::move(updated).error());
        moved.push_back(std::move(updated->uuid));
    }
    return moved;
}

Result<FallbackPair, DomainError> ClientFallbackPolicy::fallback_profile_and_board(
    state::Connection& connection, std::optional<std::int32_t> excluded_profile) const {
    auto listed = profiles_->list_ids(connection);
    if (!listed) return fail(std::move(listed).error());
    std::vector<std::int32_t> candidates = std::move(*listed);
    // The listing has no defined order; the fallback must not depend on the file's row order.
    std::sort(candidates.begin(), candidates.end());
    // With ids 5, 2 and 9 and 2 excluded, the sorted list 2, 5, 9 gives 5; with nothing excluded
    // it gives 2.
    const auto chosen = std::find_if(candidates.begin(), candidates.end(), [&](std::int32_t profile_id) {
        return !excluded_profile || profile_id != *excluded_profile;
    });
    if (chosen == candidates.end()) return fail(DomainError(DomainError::NoFallbackProfile{}));
    // Only the first candidate is looked at: a later profile with boards is not tried.
    auto boards = boards_->list_by_profile(connection, *chosen);
    if (!boards) return fail(std::move(boards).error());
    if (boards->empty()) return fail(DomainError(DomainError::NoFallbackBoard{}));
    // The front board is the lowest only because list_by_profile lists by ascending id; unlike the
    // profile ids, the boards are not sorted here.
    return FallbackPair{*chosen, boards->front().id};
}

Result<std::int32_t, DomainError> ClientFallbackPolicy::fallback_board(state::Connection& connection,
                                                                       std::int32_t profile_id,
                                                                       std::int32_t excluded_board) const {
    auto boards = boards_->list_by_profile(connection, profile_id);
    if (!boards) return fail(std::move(boards).error());
    // Takes the first id that differs, so it relies on the same listing order: of boards 3, 4 and
    // 8, excluding 3 gives 4 and excluding 8 gives 3.
    for (const auto& board : *boards) {
        if (board.id != excluded_board) return board.id;
    }
    return fail(DomainError(DomainError::NoFallbackBoard{}));
}

}  // namespace quorvane::application
