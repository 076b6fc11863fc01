#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "tests/server/control/control_world.hpp"
#include "tests/support/server/raw_requests.hpp"

namespace quorvane::testing {
namespace {

std::string run_command(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> chunk{};
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe))
        output.append(chunk.data(), got);
    ::pclose(pipe);
    return output;
}

std::string list_request(std::uint16_t port) {
    return "GET /control/development-links HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nx-quorvane-control-version: 1\r\nConnection: close\r\n\r\n";
}

TEST(ControlGuards, OnlyConnectionsFromThisUsersSocketsAreServed) {
    ControlWorld world;
    const std::string same_user = raw_exchange(world.port(), list_request(world.port()));
    EXPECT_TRUE(same_user.starts_with("HTTP/1.1 200")) << same_user;

    if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
    struct stat setpriv {};
    if (::stat("/usr/bin/setpriv", &setpriv) != 0) GTEST_SKIP() << "setpriv is not installed";
    // bash's /dev/tcp is the client, run as nobody.
    const std::string request = list_request(world.port());
    std::string escaped;
    for (const char c : request) {
        if (c == '\r')
            escaped += "\\r";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(world.port()) + "; printf '" +
                               escaped + "' >&3; timeout 10 cat <&3";
    const std::string other_user =
        run_command("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/bash -c \"" +
                    script + "\" 2>&1");
    EXPECT_TRUE(other_user.starts_with("HTTP/1.1 403")) << other_user;
    EXPECT_NE(other_user.find("only accepts connections from the user running Quorvane"), std::string::npos)
        << other_user;
}

TEST(ControlGuards, OversizeRequestsAreAnsweredBeforeTheConnectionCloses) {
    ControlWorld world;
    const std::string head =
        "POST /control/development-links HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(world.port()) +
        "\r\n";
    const std::string large_body = raw_exchange(world.port(), head + "Content-Length: 70000\r\n\r\n");
    EXPECT_TRUE(large_body.starts_with("HTTP/1.1 413")) << large_body;
    const std::string large_headers =
        raw_exchange(world.port(), head + "X-Filler: " + std::string(17 * 1024, 'a') + "\r\n\r\n");
    EXPECT_TRUE(large_headers.starts_with("HTTP/1.1 431")) << large_headers;
}

TEST(ControlGuards, AcceptedSocketsSendWithoutDelay) {
    ControlWorld world;
    boost::asio::io_context io;
    tcp::socket socket(io);
    connect_socket(socket, "127.0.0.1", world.port());
    const std::string request =
        "GET /control/development-links HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(world.port()) +
        "\r\nx-quorvane-control-version: 1\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    std::array<char, 512> answer{};
    (void)socket.read_some(boost::asio::buffer(answer));
    EXPECT_EQ(server_side_no_delay(socket), std::optional<bool>(true));
}

}  // namespace
}  // namespace quorvane::testing
