/*
 * Writes the three kinds of violation report as warnings with the same five fields, so one reader
 * can handle them all. The log target and message tell the kinds apart, and the caller supplies
 * the violation code and endpoint.
 */
#include "server/gateway/violation_reports.hpp"

#include <string>

#include "kit/log/log.hpp"

namespace quorvane::server {

void log_policy_violation(std::string_view plugin_id, ConnectionRole role, const ConnectionId& connection_id,
                          std::string_view endpoint, std::string_view violation_code) {
    log::warn("security", "WebSocket policy violation",
              {{"violation_code", violation_code},
               {"plugin_id", plugin_id},
               {"role", role_name(role)},
               {"connection_id", connection_id.text()},
               {"endpoint", endpoint}});
}

void log_contract_violation(std::string_view plugin_id, ConnectionRole role, const ConnectionId& connection_id,
                            std::string_view endpoint, std::string_view violation_code) {
    log::warn("contract", "Plugin manifest contract violation",
              {{"violation_code", violation_code},
               {"plugin_id", plugin_id},
               {"role", role_name(role)},
               {"connection_id", connection_id.text()},
               {"endpoint", endpoint}});
}

// Takes no role, since the host made the request and the plugin may have no connection at that
// moment.
void log_host_contract_violation(std::string_view plugin_id, const std::optional<ConnectionId>& connection_id,
                                 std::string_view endpoint, std::string_view violation_code) {
    // The id is wrapped here, unlike the bare text in the other two reports: id abc is logged as
    // Some(abc), and a missing one as None.
    const std::string connection = connection_id ? "Some(" + connection_id->text() + ")" : std::string("None");
    log::warn("contract", "Host request rejected by the Plugin manifest",
              {{"violation_code", violation_code},
               {"plugin_id", plugin_id},
               {"role", "host"},
               {"connection_id", connection},
               {"endpoint", endpoint}});
}

}  // namespace quorvane::server
