#pragma once

// Who owns the other end of a loopback TCP connection. The control channel and the editor host
// run code as this user, so a connection from another account on the machine must not reach
// them; the kernel's socket diagnostics name the owner of the peer's socket. The lookup is made
// once, at accept, and only an answer naming exactly that connection, established and backed by
// a real socket, counts: a socket that is already closing is answered by the kernel with a
// stand-in that has no owner (uid 0, inode 0), which must never pass for root's.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "kit/result.hpp"

namespace quorvane::server {

// The connection asked about, from the peer's side: its source is our peer, its destination us.
struct PeerOwnerQuery {
    bool ipv6 = false;
    // Network byte order, IPv4 in the first four bytes and the rest zero.
    std::array<std::uint8_t, 16> source{};
    std::array<std::uint8_t, 16> destination{};
    // Host byte order.
    std::uint16_t source_port = 0;
    std::uint16_t destination_port = 0;
    std::uint32_t sequence = 1;
};

// The query for the connection whose ends are `local` (ours) and `peer`.
[[nodiscard]] PeerOwnerQuery peer_owner_query(const boost::asio::ip::tcp::endpoint& local,
                                              const boost::asio::ip::tcp::endpoint& peer);

// Reads the kernel's answer to `query`: the owner's user id when the answer holds exactly one
// socket with the asked addresses and ports, established and with an inode; otherwise why not.
[[nodiscard]] Result<uid_t, std::string> read_peer_owner_answer(std::span<const std::byte> answer,
                                                                const PeerOwnerQuery& query);

// Asks the kernel who owns the socket at `peer` connected to `local`.
[[nodiscard]] Result<uid_t, std::string> loopback_peer_owner(const boost::asio::ip::tcp::endpoint& local,
                                                             const boost::asio::ip::tcp::endpoint& peer);

// The owner of the accepted socket's peer.
[[nodiscard]] Result<uid_t, std::string> accepted_peer_owner(const boost::asio::ip::tcp::socket& socket);

// Empty when the accepted socket's peer belongs to the user running this process; otherwise why
// it is refused (another owner, a connection already closing, a failed or unclear answer).
[[nodiscard]] std::string refuse_unless_own_user(const boost::asio::ip::tcp::socket& socket);
// The same for a connection given by its two ends (`local` ours).
[[nodiscard]] std::string refuse_unless_own_user(const boost::asio::ip::tcp::endpoint& local,
                                                 const boost::asio::ip::tcp::endpoint& peer);

}  // namespace quorvane::server
