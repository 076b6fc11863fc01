/*
 * Gives both navigation operations a default body: a coroutine that ignores its arguments and
 * completes at once with success.
 */
#include "application/ports/navigator.hpp"

namespace quorvane::application {

Navigator::Outcome Navigator::open_board(std::int32_t /*board_id*/) {
    co_return Result<void, domain::DomainError>();
}

Navigator::Outcome Navigator::switch_profile(std::int32_t /*profile_id*/, std::int32_t /*board_id*/) {
    co_return Result<void, domain::DomainError>();
}

}  // namespace quorvane::application
