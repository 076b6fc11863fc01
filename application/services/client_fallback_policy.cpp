#include "application/services/client_fallback_policy.hpp"

#include <algorithm>

namespace quorvane::application {

using domain::DomainError;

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
    if (moving.empty()) return {};

    auto fallback = fallback_profile_and_board(connection, profile_id);
    if (!fallback) return fail(std::move(fallback).error());
    for (const auto& client : moving) {
        auto updated = clients_->update(connection, client_move(client.id, fallback->profile_id, fallback->board_id));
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
    if (moving.empty()) return moved;

    auto board = boards_->find_by_id(connection, board_id);
    if (!board) return fail(std::move(board).error());
    if (!*board) return fail(DomainError(DomainError::BoardNotFound{board_id}));
    const std::int32_t profile_id = (*board)->profile_id;
    auto fallback = fallback_board(connection, profile_id, board_id);
    if (!fallback) return fail(std::move(fallback).error());
    for (const auto& client : moving) {
        auto updated = clients_->update(connection, client_move(client.id, profile_id, *fallback));
        if (!updated) return fail(std::move(updated).error());
        moved.push_back(std::move(updated->uuid));
    }
    return moved;
}

Result<FallbackPair, DomainError> ClientFallbackPolicy::fallback_profile_and_board(
    state::Connection& connection, std::optional<std::int32_t> excluded_profile,
    std::optional<std::int32_t> excluded_board) const {
    auto listed = profiles_->list_ids(connection);
    if (!listed) return fail(std::move(listed).error());
    std::vector<std::int32_t> candidates = std::move(*listed);
    // The listing has no defined order; the fallback must not depend on the file's row order.
    std::sort(candidates.begin(), candidates.end());
    bool any_candidate = false;
    for (const std::int32_t profile_id : candidates) {
        if (excluded_profile && profile_id == *excluded_profile) continue;
        any_candidate = true;
        auto boards = boards_->list_by_profile(connection, profile_id);
        if (!boards) return fail(std::move(boards).error());
        for (const auto& board : *boards) {
            if (excluded_board && board.id == *excluded_board) continue;
            return FallbackPair{profile_id, board.id};
        }
    }
    if (!any_candidate) return fail(DomainError(DomainError::NoFallbackProfile{}));
    return fail(DomainError(DomainError::NoFallbackBoard{}));
}

Result<std::int32_t, DomainError> ClientFallbackPolicy::fallback_board(state::Connection& connection,
                                                                      std::int32_t profile_id,
                                                                      std::int32_t excluded_board) const {
    auto boards = boards_->list_by_profile(connection, profile_id);
    if (!boards) return fail(std::move(boards).error());
    for (const auto& board : *boards) {
        if (board.id != excluded_board) return board.id;
    }
    return fail(DomainError(DomainError::NoFallbackBoard{}));
}

}  // namespace quorvane::application
