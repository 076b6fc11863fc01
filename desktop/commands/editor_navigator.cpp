/*
 * Moves the editor's own board and profile by asking the client state service. A failure comes
 * back as an infrastructure error that carries the service's error value. Both steps lock the weak
 * services pointer first; the shared pointer then stays in the coroutine frame, so the services
 * live until the awaited call returns.
 */
#include "desktop/commands/editor_navigator.hpp"

#include "application/services/client_state_service.hpp"
#include "desktop/app_state.hpp"

namespace quorvane::desktop {

using domain::DomainError;

namespace {

DomainError services_gone() {
    return DomainError::infrastructure("the application's services are shut down");
}

}  // namespace

EditorNavigator::Outcome EditorNavigator::open_board(std::int32_t board_id) {
    const auto services = services_.lock();
    // Once shutdown has released the services, the step fails here, before anything is moved.
    if (!services) co_return fail(services_gone());
    auto moved = co_await services->client_state->set_current_board_id(board_id);
    if (!moved) co_return fail(DomainError::infrastructure(moved.error()));
    co_return Result<void, DomainError>{};
}

EditorNavigator::Outcome EditorNavigator::switch_profile(std::int32_t profile_id, std::int32_t board_id) {
    const auto services = services_.lock();
    if (!services) co_return fail(services_gone());
    auto moved = co_await services->client_state->switch_profile(profile_id, board_id);
    if (!moved) co_return fail(DomainError::infrastructure(moved.error()));
    co_return Result<void, DomainError>{};
}

}  // namespace quorvane::desktop
