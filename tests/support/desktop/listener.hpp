#pragma once

// A listening IPv4 socket held by a test, to take a port from the code under test; port 0 lets
// the system choose. `close` frees the port again. `unused_port` names a port for the code under
// test to bind later.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace quorvane::testing {

class Listener {
public:
    enum class On { Loopback, AnyAddress };

    explicit Listener(std::uint16_t port = 0, On on = On::Loopback) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(on == On::Loopback ? INADDR_LOOPBACK : INADDR_ANY);
        address.sin_port = htons(port);
        // As a server binds: a port whose last connection is in TIME_WAIT is free again.
        const int reuse = 1;
        if (fd_ >= 0) (void)::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0) {
            close();
            throw std::runtime_error("cannot listen");
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    // For a test server that accepts on it.
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port free on every address, for the code under test to bind later. It comes from below the
// system's ephemeral range: a port the system chose and freed can be handed at once to any
// process's outgoing connection (or another test's port 0), and is then taken by the time the
// code under test binds it; a busy machine sees that often.
inline std::uint16_t unused_port() {
    int ephemeral_low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
    constexpr int lowest = 12000;
    if (ephemeral_low - lowest >= 1000) {
        std::mt19937 pick(std::random_device{}());
        std::uniform_int_distribution<int> port(lowest, ephemeral_low - 1);
        for (int attempt = 0; attempt < 200; ++attempt) {
            try {
                Listener probe(static_cast<std::uint16_t>(port(pick)), Listener::On::AnyAddress);
                return probe.port();
            } catch (const std::runtime_error&) {
            }
        }
    }
    Listener probe(0, Listener::On::AnyAddress);
    return probe.port();
}

}  // namespace quorvane::testing
