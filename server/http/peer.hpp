#pragma once

// The peer of an HTTP connection, as the upgrade handlers look at it.

#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace quorvane::server {

using PeerAddress = boost::asio::ip::tcp::endpoint;

// Local means IPv4 127.0.0.0/8 or IPv6 ::1; an IPv4-mapped IPv6 address is not local.
[[nodiscard]] bool is_loopback_peer(const boost::asio::ip::address& address);

// "127.0.0.1:5000", or "[::1]:5000" for IPv6.
[[nodiscard]] std::string peer_text(const PeerAddress& peer);

}  // namespace quorvane::server
