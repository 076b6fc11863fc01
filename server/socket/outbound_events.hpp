#pragma once

// The JSON texts of the events that the connection loop sends by itself. A failure carries the
// JSON writer's error text.

#include <string>

#include "kit/result.hpp"
#include "server/handlers/message_dispatcher.hpp"

namespace quorvane::server {

// The client's "connectionPending" event.
[[nodiscard]] Result<std::string, std::string> connection_pending_text();
// The client's "connectionRejected" event with its reason.
[[nodiscard]] Result<std::string, std::string> connection_rejected_text(RejectionReason reason);
// The plugin's "authenticated" event.
[[nodiscard]] Result<std::string, std::string> encode_plugin_authenticated();
// The editor panel's "authenticated" event.
[[nodiscard]] Result<std::string, std::string> encode_editor_authenticated();

}  // namespace quorvane::server
