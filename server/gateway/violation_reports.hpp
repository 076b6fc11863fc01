#pragma once

// The machine-readable reports of misbehaving peers: policy violations (target "security") and
// manifest contract violations (target "contract"). They change nothing by themselves.

#include <optional>
#include <string_view>

#include "server/session/connection_id.hpp"

namespace quorvane::server {

namespace violation {
inline constexpr std::string_view malformed_plugin_message = "MALFORMED_PLUGIN_MESSAGE";
inline constexpr std::string_view malformed_editor_message = "MALFORMED_EDITOR_MESSAGE";
inline constexpr std::string_view foreign_plugin_request = "FOREIGN_PLUGIN_REQUEST";
inline constexpr std::string_view undeclared_variable_source = "UNDECLARED_VARIABLE_SOURCE";
inline constexpr std::string_view undeclared_event_source = "UNDECLARED_EVENT_SOURCE";
inline constexpr std::string_view undeclared_query_source = "UNDECLARED_QUERY_SOURCE";
inline constexpr std::string_view undeclared_options_source = "UNDECLARED_OPTIONS_SOURCE";
inline constexpr std::string_view undeclared_action = "UNDECLARED_ACTION";
}  // namespace violation

void log_policy_violation(std::string_view plugin_id, ConnectionRole role, const ConnectionId& connection_id,
                          std::string_view endpoint, std::string_view violation_code);
void log_contract_violation(std::string_view plugin_id, ConnectionRole role, const ConnectionId& connection_id,
                            std::string_view endpoint, std::string_view violation_code);
// The gateway's form: the host asked, so the role is "host" and the connection is optional
// ("Some(<uuid>)" or "None").
void log_host_contract_violation(std::string_view plugin_id, const std::optional<ConnectionId>& connection_id,
                                 std::string_view endpoint, std::string_view violation_code);

}  // namespace quorvane::server
