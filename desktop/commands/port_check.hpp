#pragma once

// Whether a TCP port can serve the application's HTTP server.

#include <cstdint>

namespace quorvane::desktop {

class HttpPortRecord;

// True when a listening socket on 0.0.0.0 at the port can be opened (and is closed at once).
[[nodiscard]] bool can_listen_on(std::uint16_t port);
// True for the port the running server is recorded on (`recorded` may be null), else as
// `can_listen_on`; 0 lets the system pick a free port for the test socket, so it is available.
[[nodiscard]] bool is_port_available(const HttpPortRecord* recorded, std::uint16_t port);

}  // namespace quorvane::desktop
