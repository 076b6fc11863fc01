#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kit/log/log.hpp"
#include "server/socket/peer_failure_budget.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/test_server.hpp"
#include "tests/support/server/test_tokens.hpp"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::TestServer;
using testing::TestWsClient;
using CloseSeen = std::pair<std::uint16_t, std::string>;
using tcp = boost::asio::ip::tcp;

using testing::plugin_token;
using testing::editor_token;

// An upgraded connection that writes whatever bytes it is given, frames or parts of frames.
class RawWsPeer {
public:
    RawWsPeer(std::uint16_t port, const std::string& target, const std::string& protocols = {})
        : socket_(io_) {
        testing::connect_socket(socket_, "127.0.0.1", port);
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        if (!protocols.empty()) request += "Sec-WebSocket-Protocol: " + protocols + "\r\n";
        request += "\r\n";
        boost::asio::write(socket_, boost::asio::buffer(request));
        boost::system::error_code error;
        boost::asio::read_until(socket_, boost::asio::dynamic_buffer(head_), "\r\n\r\n", error);
    }

    [[nodiscard]] bool upgraded() const { return head_.starts_with("HTTP/1.1 101"); }
    void write(const std::string& bytes) {
        boost::system::error_code ignored;
        boost::asio::write(socket_, boost::asio::buffer(bytes), ignored);
    }
    // True once the server has ended the connection (read gives end of stream or a reset).
    bool ended() {
        std::array<char, 4096> buffer{};
        while (true) {
            boost::system::error_code error;
            (void)socket_.read_some(boost::asio::buffer(buffer), error);
            if (error == boost::asio::error::would_block || error == boost::asio::error::try_again)
                return false;
            if (error) return error != boost::asio::error::timed_out;
        }
    }

private:
    boost::asio::io_context io_;
    tcp::socket socket_;
    std::string head_;
};

// A masked client frame (mask 0, so the payload reads as it is) whose header promises `length` bytes.
std::string frame_header(std::uint8_t opcode, std::size_t length) {
    std::string header;
    header += static_cast<char>(0x80 | opcode);
    if (length < 126) {
        header += static_cast<char>(0x80 | length);
    } else {
        header += static_cast<char>(0x80 | 126);
        header += static_cast<char>(length >> 8);
        header += static_cast<char>(length & 0xFF);
    }
    header += std::string(4, '\0');
    return header;
}

class PeerBoundsTest : public ::testing::Test {
protected:
    PeerBoundsTest() {
        server.sessions().grants->add_plugin_grant(plugin_token, {.plugin_id = "demo"});
        server.sessions().grants->add_editor_grant(editor_token,
                                                   {.plugin_id = "demo", .session_id = "session-1"});
        server.sessions().limits = {.frame = 300ms, .first_message = 300ms};
        server.start();
    }

    log::CaptureSink capture;
    TestServer server;
};

TEST_F(PeerBoundsTest, AFrameHeaderWithoutItsPayloadDoesNotHoldTheConnection) {
    const struct {
        const char* target;
        std::string protocols;
    } rows[] = {{"/ws/client", ""}, {"/ws/plugin", plugin_token + ",quorvane-plugin-v1"}};
    for (const auto& row : rows) {
        RawWsPeer peer(server.port(), row.target, row.protocols);
        ASSERT_TRUE(peer.upgraded()) << row.target;
        // A whole first message, then a header that promises more than ever comes.
        peer.write(frame_header(0x1, 4) + "echo");
        peer.write(frame_header(0x1, 200) + "echo half");
        EXPECT_TRUE(peer.ended()) << row.target;
    }
}

TEST_F(PeerBoundsTest, AnIdleConnectionBetweenWholeFramesStaysOpen) {
    TestWsClient client(server.port());
    client.send("echo registered");
    EXPECT_EQ(client.read(), "registered");
    TestWsClient plugin(server.port(),
                        {.target = "/ws/plugin", .protocols = plugin_token + ",quorvane-plugin-v1"});
    (void)plugin.read();
    std::this_thread::sleep_for(1s);
    client.send("echo still open");
    EXPECT_EQ(client.read(), "still open");
    plugin.send("echo still open");
    EXPECT_EQ(plugin.read(), "still open");
}

TEST_F(PeerBoundsTest, AClientThatSendsNothingAfterTheUpgradeIsClosed) {
    RawWsPeer silent(server.port(), "/ws/client");
    ASSERT_TRUE(silent.upgraded());
    // Pings are no message.
    silent.write(frame_header(0x9, 0));
    EXPECT_TRUE(silent.ended());
    EXPECT_TRUE(server.sessions().registry->wait_for_size(0));
}

TEST_F(PeerBoundsTest, ACloseCodeNoEndpointMaySendIsAnsweredWith1002) {
    const struct {
        const char* target;
        std::string protocols;
    } routes[] = {{"/ws/client", ""},
                  {"/ws/plugin", plugin_token + ",quorvane-plugin-v1"},
                  {"/ws/editor", editor_token + ",quorvane-editor-v1"}};
    const struct {
        std::uint16_t sent;
        std::uint16_t answered;
    } codes[] = {{5000, 1002}, {65535, 1002}, {4999, 4999}, {1000, 1000}};
    for (const auto& route : routes) {
        for (const auto& code : codes) {
            TestWsClient peer(server.port(), {.target = route.target, .protocols = route.protocols});
            ASSERT_TRUE(peer.open()) << route.target;
            if (!route.protocols.empty()) (void)peer.read();
            peer.close_with(code.sent);
            EXPECT_EQ(peer.close_frame().first, code.answered) << route.target << " " << code.sent;
        }
    }
}

TEST_F(PeerBoundsTest, AConnectionFailingEveryFrameIsLoggedAtABoundedRate) {
    TestWsClient peer(server.port());
    for (int index = 0; index < 200; ++index) peer.send("fail");
    peer.send("echo done");
    EXPECT_EQ(peer.read(), "done");
    std::size_t lines = 0;
    for (const auto& event : capture.events()) lines += event.message == "Failed to handle message";
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 10u);
}

// Opening connection after connection does not renew a peer's allowance of failure lines: it is
// bounded per address too, and another address keeps its own.
TEST_F(PeerBoundsTest, NewConnectionsFromOneAddressShareItsBoundOnFailureLines) {
    const auto failure_lines = [&] {
        std::size_t lines = 0;
        for (const auto& event : capture.events()) lines += event.message == "Failed to handle message";
        return lines;
    };
    for (int connection = 0; connection < 40; ++connection) {
        TestWsClient peer(server.port(), {.local_address = "127.0.0.7"});
        ASSERT_TRUE(peer.open());
        for (int index = 0; index < 20; ++index) peer.send("fail");
        peer.send("echo done");
        ASSERT_EQ(peer.read(), "done");
    }
    EXPECT_GE(failure_lines(), 1u);
    EXPECT_LE(failure_lines(), PeerFailureBudget::lines_per_window);
    const std::size_t before = failure_lines();
    TestWsClient other(server.port(), {.local_address = "127.0.0.8"});
    other.send("fail");
    other.send("echo done");
    ASSERT_EQ(other.read(), "done");
    EXPECT_EQ(failure_lines(), before + 1);
}

TEST(PeerFailureBudget, LetsAFewLinesPerAddressAndWindowThroughAndCountsTheRest) {
    PeerFailureBudget budget;
    const auto start = PeerFailureBudget::Clock::now();
    for (std::uint64_t index = 0; index < PeerFailureBudget::lines_per_window; ++index) {
        EXPECT_EQ(budget.admit("10.0.0.1", start), std::optional<std::uint64_t>(0));
    }
    EXPECT_EQ(budget.admit("10.0.0.1", start), std::nullopt);
    EXPECT_EQ(budget.admit("10.0.0.1", start), std::nullopt);
    EXPECT_EQ(budget.admit("10.0.0.2", start), std::optional<std::uint64_t>(0));
    // The next window reports what was held back.
    EXPECT_EQ(budget.admit("10.0.0.1", start + PeerFailureBudget::window), std::optional<std::uint64_t>(2));
    // Past the addresses it follows, newcomers share one allowance instead of growing the table.
    PeerFailureBudget crowded;
    for (std::size_t index = 0; index < PeerFailureBudget::addresses_followed; ++index) {
        (void)crowded.admit("peer-" + std::to_string(index), start);
    }
    std::size_t admitted = 0;
    for (std::size_t index = 0; index < 100; ++index) {
        admitted += crowded.admit("late-" + std::to_string(index), start).has_value();
    }
    EXPECT_EQ(admitted, PeerFailureBudget::lines_per_window);
}

// A server reading each client at 500 bytes a second past a burst of 1000, not counting the first
// `allowance` bytes of a frame.
void start_with_read_budget(TestServer& server, std::size_t allowance) {
    server.sessions().limits.client_read_burst = 1000;
    server.sessions().limits.client_read_rate = 500;
    server.sessions().limits.client_frame_allowance = allowance;
    server.start();
}

// A client reads no faster than its budget once its burst is spent: its later frames wait unread,
// while another client is answered at once; none of its frames is lost.
TEST(ClientReadBudget, AClientPastItsBurstWaitsWhileOthersAreAnswered) {
    TestServer server;
    start_with_read_budget(server, 0);
    TestWsClient flooding(server.port());
    const std::string padding(900, 'x');
    for (int frame = 0; frame < 3; ++frame) flooding.send("echo " + std::to_string(frame) + padding);
    EXPECT_EQ(flooding.read(), "0" + padding);

    TestWsClient other(server.port());
    other.send("echo other");
    EXPECT_EQ(other.read(), "other");
    // The flooding client's second frame is still waiting for its budget.
    std::size_t flooding_frames = 0;
    for (const auto& received : server.sessions().dispatcher->received()) {
        flooding_frames += received.text.ends_with(padding);
    }
    EXPECT_EQ(flooding_frames, 1u);

    EXPECT_EQ(flooding.read(), "1" + padding);
    EXPECT_EQ(flooding.read(), "2" + padding);
}

// Frames within the allowance are not counted: a surface pressing far past the byte budget is
// answered at once, frame after frame.
TEST(ClientReadBudget, SmallFramesAreNotHeldToTheByteRate) {
    TestServer server;
    start_with_read_budget(server, 200);
    TestWsClient pressing(server.port());
    const std::string padding(150, 'x');
    for (int frame = 0; frame < 40; ++frame) pressing.send("echo " + std::to_string(frame) + padding);
    // 40 frames of about 150 bytes are six times the burst: at the byte rate the last would wait
    // about ten seconds.
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 40; ++frame) EXPECT_EQ(pressing.read(), std::to_string(frame) + padding);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quorvane::server
