#pragma once

// The navigator of runs the editor starts (trying out a trigger): an open-board or switch-profile
// step moves the editor's current board and profile, and the current client with them, instead of
// the surface that pressed.

#include <cstdint>
#include <memory>

#include "application/ports/navigator.hpp"

namespace quorvane::desktop {

struct AppServices;

class EditorNavigator final : public application::Navigator {
public:
    // Weak: a run still going at shutdown must not keep the services alive.
    explicit EditorNavigator(std::weak_ptr<AppServices> services) : services_(std::move(services)) {}

    Outcome open_board(std::int32_t board_id) override;
    Outcome switch_profile(std::int32_t profile_id, std::int32_t board_id) override;

private:
    std::weak_ptr<AppServices> services_;
};

}  // namespace quorvane::desktop
