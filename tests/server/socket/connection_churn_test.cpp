#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kit/log/log.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/test_server.hpp"
#include "tests/support/server/test_tokens.hpp"

namespace quorvane::server {
namespace {

using testing::TestServer;
using testing::TestWsClient;

using testing::plugin_token;

// How a churning peer leaves.
enum class Leave { Close, Drop, Reject, Stay };

// One peer's life: open, say something, leave one of several ways. A plugin peer may be
// replaced by another thread's at any moment, and its sends then fail.
void churn_once(std::uint16_t port, int round, std::atomic<int>& echoed) try {
    const Leave leave = static_cast<Leave>(round % 4);
    const bool plugin = round % 5 == 0;
    TestWsClient peer(port, plugin ? TestWsClient::Options{.target = "/ws/plugin",
                                                           .protocols = plugin_token + ",quorvane-plugin-v1"}
                                   : TestWsClient::Options{});
    if (!peer.open()) return;
    if (plugin) (void)peer.read();
    peer.send("echo " + std::to_string(round));
    if (peer.read() == std::to_string(round)) ++echoed;
    switch (leave) {
        case Leave::Close: peer.close(); break;
        case Leave::Drop: peer.drop(); break;
        case Leave::Reject:
            peer.send("reject");
            (void)peer.read_until_closed();
            break;
        case Leave::Stay: break;
    }
} catch (const boost::system::system_error&) {
}

TEST(ConnectionChurn, ManyPeersOpeningAndClosingAtOnceLeaveNothingBehind) {
    log::CaptureSink capture;
    TestServer server;
    server.sessions().grants->add_plugin_grant(plugin_token, {.plugin_id = "demo"});
    server.start();

    constexpr int threads = 16;
    constexpr int rounds = 12;
    std::atomic<int> echoed{0};
    std::vector<std::thread> peers;
    for (int thread = 0; thread < threads; ++thread) {
        peers.emplace_back([&, thread] {
            for (int round = 0; round < rounds; ++round) churn_once(server.port(), thread * rounds + round, echoed);
        });
    }
    for (auto& peer : peers) peer.join();

    // Every peer was answered (a replaced plugin connection may miss its echo).
    EXPECT_GE(echoed.load(), threads * rounds - threads * rounds / 5);
    EXPECT_TRUE(server.sessions().registry->wait_for_size(0));
    const auto connected = [&] {
        std::size_t opened = 0;
        std::size_t closed = 0;
        for (const auto& event : capture.events()) {
            if (event.message.ends_with(" connected")) ++opened;
            if (event.message.ends_with(" disconnected")) ++closed;
        }
        return std::pair{opened, closed};
    };
    EXPECT_TRUE(testing::eventually([&] {
        const auto [opened, closed] = connected();
        return opened == closed && opened > 0;
    }));
}

// The server stops while peers keep opening connections: every peer ends (refused, closed with
// 1001, or cut) and the stop finishes with nothing left in the registry.
TEST(ConnectionChurn, AStopDuringChurnEndsEveryConnection) {
    TestServer server;
    server.start();
    std::atomic<bool> stopping{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> peers;
    for (int thread = 0; thread < 12; ++thread) {
        peers.emplace_back([&] {
            while (!stopping.load()) {
                try {
                    TestWsClient peer(server.port());
                    if (!peer.open()) continue;
                    ++opened;
                    peer.send("echo hi");
                    if (peer.read()) peer.close();
                } catch (const boost::system::system_error&) {
                    // Refused once the listener is closed.
                    return;
                }
            }
        });
    }
    ASSERT_TRUE(testing::eventually([&] { return opened.load() >= 24; }));
    server.stop();
    stopping = true;
    for (auto& peer : peers) peer.join();
    EXPECT_TRUE(server.handle()->stopped.load());
    EXPECT_TRUE(server.sessions().registry->connection_ids().empty());
}

}  // namespace
}  // namespace quorvane::server
