/*
 * Moves the client behind one connection to another board or profile on behalf of a run. Both
 * methods find the client in the registry at call time, then call the client service under the
 * shared clients lock.
 */
#include "server/handlers/client_navigator.hpp"

#include "application/services/client_service.hpp"
#include "kit/async/async_mutex.hpp"
#include "server/session/live_session_registry.hpp"

namespace quorvane::server {

ClientNavigator::ClientNavigator(std::shared_ptr<LiveSessionRegistry> registry,
                                 std::shared_ptr<application::ClientService> clients,
                                 std::shared_ptr<async::AsyncMutex> clients_lock, ConnectionId connection_id,
                                 RunsInFlight::Slot slot)
    : registry_(std::move(registry)),
      clients_(std::move(clients)),
      clients_lock_(std::move(clients_lock)),
      connection_id_(std::move(connection_id)),
      slot_(std::move(slot)) {}

ClientNavigator::Outcome ClientNavigator::open_board(std::int32_t board_id) {
    const auto uuid = registry_->read([&](const SessionMaps& maps) { return maps.client_of_connection(connection_id_); });
    // With no client registered for the connection the step succeeds without moving anyone, so the
    // run sees no error.
    if (!uuid) co_return Result<void, domain::DomainError>();
    // Declared outside the block so that the result outlives the guard, which frees the lock
    // before the error is translated.
    Result<void, domain::DomainError> moved;
    {
        auto guard = co_await clients_lock_->lock();
        moved = co_await clients_->set_board(*uuid, board_id, application::AnnounceCurrentState::Yes);
    }
    // The service's error is rewrapped as an infrastructure error: its text is kept, its original
    // kind is not.
    if (!moved) co_return fail(domain::DomainError::infrastructure(moved.error().text()));
    co_return moved;
}

ClientNavigator::Outcome ClientNavigator::switch_profile(std::int32_t profile_id, std::int32_t board_id) {
    const auto uuid = registry_->read([&](const SessionMaps& maps) { return maps.client_of_connection(connection_id_); });
    if (!uuid) co_return Result<void, domain::DomainError>();
    Result<void, domain::DomainError> moved;
    {
        // This is the same lock open_board takes, so a board change and a profile change cannot
        // interleave.
        auto guard = co_await clients_lock_->lock();
        moved = co_await clients_->set_profile(*uuid, profile_id, board_id, application::AnnounceCurrentState::Yes);
    }
    if (!moved) co_return fail(domain::DomainError::infrastructure(moved.error().text()));
    co_return moved;
}

}  // namespace quorvane::server
