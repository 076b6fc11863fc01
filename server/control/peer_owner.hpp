#pragma once

// Who owns the other end of a loopback TCP connection. The control channel runs plugin code as
// this user, so a connection from another account on the machine must not reach it; the
// kernel's socket diagnostics name the owner of the peer's socket.

#include <sys/types.h>

#include <optional>

#include <boost/asio/ip/tcp.hpp>

namespace quorvane::server {

// The user id owning the socket at `peer` that is connected to `local` (as this side sees
// the pair); nothing when the kernel does not know it.
[[nodiscard]] std::optional<uid_t> loopback_peer_uid(const boost::asio::ip::tcp::endpoint& local,
                                                     const boost::asio::ip::tcp::endpoint& peer);

}  // namespace quorvane::server
