#pragma once

// How the end of a connection's reading is told apart: the peer went away (a closed tab, a
// reloaded page, a killed process), or the socket failed.

#include <boost/system/error_code.hpp>

namespace quorvane::server {

// True when the error only says the peer is gone: it closed, reset the connection, or the socket
// found itself no longer connected after a send met the peer's reset.
[[nodiscard]] bool is_peer_gone(const boost::system::error_code& error);

}  // namespace quorvane::server
