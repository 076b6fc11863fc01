/*
 * Makes connection ids from fresh random UUIDs and names roles for the logs.
 */
#include "server/session/connection_id.hpp"

#include "kit/uuid.hpp"

namespace quorvane::server {

ConnectionId ConnectionId::make() {
    return ConnectionId(new_uuid_v4());
}

std::string_view role_name(ConnectionRole role) {
    switch (role) {
        case ConnectionRole::Client: return "Client";
        case ConnectionRole::Plugin: return "Plugin";
        case ConnectionRole::Editor: return "Editor";
    }
    // Reached only by a value outside the enum.
    return "Client";
}

}  // namespace quorvane::server
