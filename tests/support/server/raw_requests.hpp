#pragma once

// Requests written byte for byte on a plain socket, and a look at the server's side of a
// connection from inside the test process.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/support/server/test_clients.hpp"

namespace quorvane::testing {

// Sends `request` as it is on a fresh connection; everything the server answers until it closes
// (or the safety limit passes).
inline std::string raw_exchange(std::uint16_t port, const std::string& request) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    connect_socket(socket, "127.0.0.1", port);
    boost::system::error_code error;
    boost::asio::write(socket, boost::asio::buffer(request), error);
    std::string answer;
    std::array<char, 4096> chunk{};
    while (true) {
        const std::size_t got = socket.read_some(boost::asio::buffer(chunk), error);
        if (error) break;
        answer.append(chunk.data(), got);
    }
    return answer;
}

// The TCP_NODELAY option of the server's socket for the connection whose client end is
// `client`, found among this process's descriptors; nothing when no descriptor matches.
inline std::optional<bool> server_side_no_delay(const tcp::socket& client) {
    const auto client_end = client.local_endpoint();
    const auto server_end = client.remote_endpoint();
    for (int descriptor = 0; descriptor < 65536; ++descriptor) {
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t size = sizeof local;
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &size) != 0) continue;
        size = sizeof peer;
        if (local.sin_family != AF_INET ||
            ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
            continue;
        }
        if (ntohs(local.sin_port) != server_end.port() || ntohs(peer.sin_port) != client_end.port()) continue;
        int value = 0;
        size = sizeof value;
        if (::getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &value, &size) != 0) return std::nullopt;
        return value != 0;
    }
    return std::nullopt;
}

}  // namespace quorvane::testing
