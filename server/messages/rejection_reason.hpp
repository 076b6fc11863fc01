#pragma once

// Why a client's registration was refused. Written capitalised in the connectionRejected event,
// unlike every other name in the messages.

#include <cstdint>
#include <string_view>

namespace quorvane::server {

// Blocked by the connection policy, or Denied by the user.
enum class RejectionReason : std::uint8_t { Blocked = 0, Denied = 1 };

// "Blocked" or "Denied".
[[nodiscard]] constexpr std::string_view to_string(RejectionReason reason) {
    return reason == RejectionReason::Blocked ? "Blocked" : "Denied";
}

}  // namespace quorvane::server
