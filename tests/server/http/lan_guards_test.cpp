/*
 * Checks the limits a server puts on its callers: which Host headers it serves, how large a
 * request may be and how many connections one address may hold, along with the no-delay option on
 * accepted sockets. The fixture gives each of these tests its own running server with one small
 * page, and the tests talk to it over loopback, often with hand-written requests so that the exact
 * bytes are known. The last test needs no server and changes the descriptor limit of the whole
 * process, so it has to put the old one back.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kit/log/log.hpp"
#include "server/http/connection_tracker.hpp"
#include "server/http/descriptor_limit.hpp"
#include "server/http/host_check.hpp"
#include "tests/support/server/raw_requests.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/test_server.hpp"

namespace quorvane::server {
namespace {

using testing::eventually;
using testing::raw_exchange;
using testing::TestServer;
using testing::TestWsClient;
using tcp = boost::asio::ip::tcp;

std::string machine_name() {
    // The array starts zeroed and the call is given one byte less than its size, so even a name
    // that fills the space still ends in a zero.
    std::array<char, 256> name{};
    ::gethostname(name.data(), name.size() - 1);
    return name.data();
}

class LanGuardsTest : public ::testing::Test {
protected:
    // The page is written before the server starts, so it is there for the first request.
    LanGuardsTest() {
        server.root().write("resources/client/index.html", "home");
        server.start();
    }

    [[nodiscard]] std::string port_text() const { return std::to_string(server.port()); }

    // Members are built in this order and destroyed in reverse, so the capture exists before the
    // server starts and outlives it.
    log::CaptureSink capture;
    TestServer server;
};

TEST_F(LanGuardsTest, OnlyAddressesLocalhostAndThisMachinesNamesAreServedAsHost) {
    const std::string port = ":" + port_text();
    const struct {
        std::string host;
        bool served;
    } rows[] = {
        {"127.0.0.1" + port, true},
        {"192.168.1.20" + port, true},
        {"[::1]" + port, true},
        {"localhost" + port, true},
        {"LOCALHOST", true},
        {machine_name() + port, true},
        {machine_name() + ".local" + port, true},
        {"rebind.evil.example" + port, false},
        {"localhost.evil.example" + port, false},
        {"127.0.0.1.nip.io" + port, false},
        {"[fe80::1%25eth0]" + port, false},
        {machine_name() + ".evil.example" + port, false},
    };
    // The refused rows include names that merely begin with an accepted one, such as
    // "127.0.0.1.nip.io", which a prefix comparison would let through. "LOCALHOST" covers both
    // upper case and a Host without a port.
    for (const auto& row : rows) {
        // The web socket route, with an Origin that matches the Host as a rebinding page's would.
        TestWsClient client(server.port(),
                            {.headers = {{"Host", row.host}, {"Origin", "http://" + row.host}}});
        EXPECT_EQ(client.open(), row.served) << row.host;
        if (!row.served) {
            EXPECT_EQ(client.response.result_int(), 403) << row.host;
            EXPECT_EQ(client.response.body(), "Host not allowed") << row.host;
        }
        // And a static route.
        const auto answer = testing::http_get(server.port(), "/client/index.html", {});
        // This request does not carry the row's host, so a failure here points at the route and
        // not at the host check.
        EXPECT_EQ(answer.body(), "home");
        const std::string raw =
            raw_exchange(server.port(), "GET /client/index.html HTTP/1.1\r\nHost: " + row.host +
                                            "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(raw.starts_with("HTTP/1.1 200"), row.served) << row.host << "\n" << raw;
    }
    // The accepted clients only completed the handshake, so nothing may have reached the
    // dispatcher.
    EXPECT_EQ(server.sessions().dispatcher->received().size(), 0u);
}

TEST_F(LanGuardsTest, OversizeRequestsAreAnsweredBeforeTheConnectionCloses) {
    const std::string head = "GET /client/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The 70000 bytes are announced but not sent, so the refusal has to come from the header
    // alone.
    const std::string large_body = raw_exchange(server.port(), head + "Content-Length: 70000\r\n\r\n");
    EXPECT_TRUE(large_body.starts_with("HTTP/1.1 413")) << large_body;
    // The filler alone is 17 * 1024 = 17408 bytes, and the answer must name the headers (431), not
    // the body (413).
    const std::string large_headers =
        raw_exchange(server.port(), head + "X-Filler: " + std::string(17 * 1024, 'a') + "\r\n\r\n");
    EXPECT_TRUE(large_headers.starts_with("HTTP/1.1 431")) << large_headers;
    // Within the limits a body is read and the request answered as usual.
    const std::string fitting = raw_exchange(
        server.port(), head + "Connection: close\r\nContent-Length: 60000\r\n\r\n" + std::string(60000, 'b'));
    EXPECT_TRUE(fitting.starts_with("HTTP/1.1 200")) << fitting.substr(0, 200);
}

TEST_F(LanGuardsTest, AcceptedSocketsSendWithoutDelay) {
    // A plain request and an upgraded client, the socket read back on the server's side.
    boost::asio::io_context io;
    tcp::socket socket(io);
    testing::connect_socket(socket, "127.0.0.1", server.port());
    // Answered once the request has been read, so the accept is surely done.
    const std::string request = "GET /client/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // No "Connection: close" is sent, so under HTTP/1.1 the connection can stay open for the
    // option to be read back.
    boost::asio::write(socket, boost::asio::buffer(request));
    std::array<char, 512> answer{};
    (void)socket.read_some(boost::asio::buffer(answer));
    EXPECT_EQ(testing::server_side_no_delay(socket), std::optional<bool>(true));
}

TEST_F(LanGuardsTest, OnePeerAddressHoldsABoundedNumberOfConnections) {
    boost::asio::io_context io;
    // Declared after the io_context so that the sockets are destroyed before the context they use.
    std::vector<tcp::socket> held;
    // These connections send nothing; being open is enough to count against the address.
    for (std::size_t index = 0; index < connections_per_peer_limit; ++index) {
        held.emplace_back(io);
        testing::connect_socket(held.back(), "127.0.0.1", server.port());
    }
    // One past the limit is closed unanswered.
    const std::string refused = raw_exchange(
        server.port(), "GET /client/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(refused, "");
    EXPECT_TRUE(capture.contains(log::Level::Warn, "server::http",
                                 "Refusing connections from a peer that holds too many",
                                 {{"peer", "127.0.0.1"}}));
    // Once one of them ends, the peer is served again.
    held.pop_back();
    // Tried repeatedly, because the server learns of the closed socket a little after it is
    // dropped here.
    EXPECT_TRUE(eventually([&] {
        return raw_exchange(server.port(),
                            "GET /client/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            .starts_with("HTTP/1.1 200");
    }));
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // With a hard limit of at least 2048, lowering the soft one to 1024 leaves a real gap to
    // raise.
    if (saved.rlim_max < 2048) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit lowered = saved;
    lowered.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // EXPECT lets the test go on after a mismatch, so the saved limit is still restored at the
    // end.
    EXPECT_EQ(raise_descriptor_limit(), saved.rlim_max);
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace quorvane::server
