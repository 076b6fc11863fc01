#pragma once

// Which clients have a live connection right now; the server implements it.

#include <string>
#include <unordered_set>

namespace quorvane::application {

class ClientPresence {
public:
    virtual ~ClientPresence() = default;
    // A snapshot of the uuids of the connected clients.
    [[nodiscard]] virtual std::unordered_set<std::string> connected_client_uuids() const = 0;
};

}  // namespace quorvane::application
