#pragma once

// How a running action list moves its audience to another board or profile, without knowing
// whether the run belongs to a remote surface, the editor or a plugin event. Each operation does
// nothing and succeeds unless an implementation overrides it.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

class Navigator {
public:
    using Outcome = boost::asio::awaitable<Result<void, domain::DomainError>>;

    virtual ~Navigator() = default;

    virtual Outcome open_board(std::int32_t board_id);
    virtual Outcome switch_profile(std::int32_t profile_id, std::int32_t board_id);
    // The connection of the surface whose input started the run, as the LAN server names it;
    // its announcements reach that surface first. None by default.
    [[nodiscard]] virtual const std::string* surface() const { return nullptr; }
};

// The navigator of runs that have no surface (those started by plugin events): both operations
// keep the do-nothing defaults.
class NoopNavigator final : public Navigator {};

}  // namespace quorvane::application
