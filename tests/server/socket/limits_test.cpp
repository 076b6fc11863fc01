#include <gtest/gtest.h>

#include <string>

#include "kit/log/log.hpp"
#include "server/socket/websocket.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/test_server.hpp"
#include "tests/support/server/test_tokens.hpp"

namespace quorvane::server {
namespace {

using testing::eventually;
using testing::TestServer;
using testing::TestWsClient;
using CloseSeen = std::pair<std::uint16_t, std::string>;

using testing::plugin_token;

class LimitsTest : public ::testing::Test {
protected:
    LimitsTest() {
        server.sessions().grants->add_plugin_grant(plugin_token, {.plugin_id = "demo"});
        server.start();
    }

    log::CaptureSink capture;
    TestServer server;
};

TEST_F(LimitsTest, AMessagePastTheRoutesLimitClosesWith1009) {
    struct Row {
        const char* target;
        std::size_t limit;
    };
    // A client's messages are a few hundred bytes: its route stops at 64 KiB.
    const Row rows[] = {{"/ws/client", 64 * 1024}, {"/ws/plugin", plugin_message_limit}};
    for (const auto& row : rows) {
        TestWsClient peer(server.port(), {.target = row.target, .protocols = plugin_token + ",quorvane-plugin-v1"});
        ASSERT_TRUE(peer.open()) << row.target;
        if (std::string(row.target) == "/ws/plugin") (void)peer.read();
        const std::size_t before = server.sessions().dispatcher->received().size();
        peer.send(std::string(row.limit, 'a'));
        ASSERT_TRUE(server.sessions().dispatcher->wait_for_frames(before + 1)) << row.target;
        EXPECT_EQ(server.sessions().dispatcher->received().back().text.size(), row.limit) << row.target;
        peer.send(std::string(row.limit + 1, 'b'));
        EXPECT_TRUE(peer.read_until_closed().empty()) << row.target;
        EXPECT_EQ(peer.close_frame().first, 1009) << row.target;
        EXPECT_EQ(server.sessions().dispatcher->received().size(), before + 1) << row.target;
    }
    EXPECT_TRUE(eventually([&] { return capture.contains(log::Level::Error, "server::socket", "WebSocket receive error"); }));
}

TEST_F(LimitsTest, APluginMayExceedTheClientLimit) {
    TestWsClient peer(server.port(), {.target = "/ws/plugin", .protocols = plugin_token + ",quorvane-plugin-v1"});
    (void)peer.read();
    peer.send(std::string(client_message_limit * 2, 'p'));
    peer.send("echo fine");
    EXPECT_EQ(peer.read(), "fine");
}

TEST_F(LimitsTest, AConnectionWhoseBacklogPassesItsBoundIsClosedWithPolicyViolation) {
    const BacklogLimit bound;
    constexpr std::size_t blob_size = 4096;
    struct Row {
        std::string frame;
        std::string first;
    };
    // One text more than the bound holds in each row, besides the first.
    const Row rows[] = {
        {"burst " + std::to_string(bound.frames + 2) + " none", "1"},
        {"blob " + std::to_string(bound.bytes / blob_size + 2) + " " + std::to_string(blob_size),
         std::string(blob_size, 'x')},
    };
    for (const auto& row : rows) {
        TestWsClient peer(server.port());
        peer.send(row.frame);
        // The first text leaves at once, as the writer was idle; the rest is built in one go
        // while that write ends, so nothing more of it goes out.
        EXPECT_EQ(peer.read_until_closed(), std::vector<std::string>{row.first}) << row.frame;
        EXPECT_EQ(peer.close_frame(), (CloseSeen{1008, "PolicyViolation"})) << row.frame;
    }
    EXPECT_TRUE(capture.contains(log::Level::Warn, "server::socket::connection",
                                 "Outbound backlog exceeded, closing the connection"));
}

// A peer that stops reading while the writer is stuck in a frame: once the backlog passes its
// bound the connection is dropped, without waiting for the peer to read again.
TEST_F(LimitsTest, APeerThatStopsReadingIsDroppedOnceItsBacklogPassesItsBound) {
    const BacklogLimit bound;
    TestWsClient peer(server.port());
    // Each text fits the bound alone; together they pass it, and far more than the socket
    // buffers hold, so the writer is stuck in a frame when the bound is passed.
    const std::string blob = "blob 1 " + std::to_string(bound.bytes - 1024);
    for (int index = 0; index < 6; ++index) peer.send(blob);
    // The drop may come before the later requests are read, so only the first two are sure.
    EXPECT_TRUE(eventually([&] {
        return capture.contains(log::Level::Warn, "server::socket::connection",
                                "Outbound backlog exceeded, closing the connection");
    }));
    EXPECT_TRUE(server.sessions().registry->wait_for_size(0));
    EXPECT_GE(server.sessions().dispatcher->received().size(), 2u);
}

}  // namespace
}  // namespace quorvane::server
