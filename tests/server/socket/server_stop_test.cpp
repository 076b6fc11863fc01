#include "server/http/http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "kit/async/one_shot.hpp"
#include "kit/log/log.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/test_server.hpp"
#include "tests/support/server/test_tokens.hpp"

namespace quorvane::server {
namespace {

using testing::block_on;
using testing::TestServer;
using testing::TestWsClient;
using CloseSeen = std::pair<std::uint16_t, std::string>;
using tcp = boost::asio::ip::tcp;
namespace http = boost::beast::http;

using testing::plugin_token;
using testing::editor_token;

// A control channel whose stop waits until the test opens its gate.
class GatedControlChannel final : public ControlChannelHandle {
public:
    GatedControlChannel() {
        auto [sender, receiver] = async::OneShot<std::monostate>::make();
        gate_sender_.emplace(std::move(sender));
        gate_.emplace(std::move(receiver));
    }
    boost::asio::awaitable<void> stop() override {
        started_.set_value();
        (void)co_await gate_->receive();
        ++stops_;
    }
    void open_gate() { gate_sender_.reset(); }
    std::future<void> started() { return started_.get_future(); }
    [[nodiscard]] int stops() const { return stops_; }

private:
    std::promise<void> started_;
    std::optional<async::OneShot<std::monostate>::Sender> gate_sender_;
    std::optional<async::OneShot<std::monostate>::Receiver> gate_;
    std::atomic<int> stops_{0};
};

TEST(ServerStop, ClosesEveryWebSocketWithGoingAway) {
    log::CaptureSink capture;
    TestServer server;
    server.sessions().grants->add_plugin_grant(plugin_token, {.plugin_id = "demo"});
    server.sessions().grants->add_editor_grant(editor_token, {.plugin_id = "demo", .session_id = "session-1"});
    server.start();
    TestWsClient client(server.port());
    TestWsClient waiting(server.port());
    TestWsClient plugin(server.port(), {.target = "/ws/plugin", .protocols = plugin_token + ",quorvane-plugin-v1"});
    TestWsClient editor(server.port(), {.target = "/ws/editor", .protocols = editor_token + ",quorvane-editor-v1"});
    (void)plugin.read();
    (void)editor.read();
    waiting.send("await Tablet");
    (void)waiting.read();
    ASSERT_TRUE(server.sessions().registry->wait_for_size(4));

    // The peers answer the close frames while the stop waits for them.
    auto stopped = boost::asio::co_spawn(server.pool().executor(), stop_http_server(server.handle()),
                                         boost::asio::use_future);
    for (auto* peer : {&client, &waiting, &plugin, &editor}) {
        EXPECT_TRUE(peer->read_until_closed().empty());
        EXPECT_EQ(peer->close_frame(), (CloseSeen{1001, "GoingAway"}));
    }
    stopped.get();
    EXPECT_TRUE(server.sessions().registry->connection_ids().empty());
    EXPECT_FALSE(capture.contains(log::Level::Warn, "server", "Closing connections that did not finish in time"));
    EXPECT_THROW(testing::http_get(server.port(), "/client/"), boost::system::system_error);
}

TEST(ServerStop, IdleHttpConnectionsAreClosed) {
    TestServer server;
    server.root().write("resources/client/index.html", "home");
    server.start();
    boost::asio::io_context io;
    tcp::socket socket(io);
    testing::connect_socket(socket, "127.0.0.1", server.port());
    http::request<http::empty_body> request(http::verb::get, "/client/", 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    ASSERT_TRUE(response.keep_alive());

    server.stop();
    boost::system::error_code error;
    http::read(socket, buffer, response, error);
    EXPECT_EQ(error, http::error::end_of_stream);
}

TEST(ServerStop, ConnectionsThatDoNotFinishInTimeAreClosed) {
    log::CaptureSink capture;
    TestServer server;
    server.start(nullptr, std::chrono::milliseconds(200));
    // A peer that never answers the close frame.
    TestWsClient silent(server.port());
    ASSERT_TRUE(server.sessions().registry->wait_for_size(1));
    server.stop();
    EXPECT_TRUE(capture.contains(log::Level::Warn, "server", "Closing connections that did not finish in time",
                                 {{"connections", "1"}}));
}

// Caught by the stop halfway: a peer that has sent half an upgrade request, and one whose
// writer is stuck in a frame the peer does not read. Both are ended, the first at once (its
// read is cancelled), the second when the bound runs out.
TEST(ServerStop, PeersMidRequestAndMidWriteAreEndedWithinTheBound) {
    TestServer server;
    server.start(nullptr, std::chrono::milliseconds(300));

    boost::asio::io_context io;
    tcp::socket half(io);
    testing::connect_socket(half, "127.0.0.1", server.port());
    const std::string partial = "GET /ws/client HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
    boost::asio::write(half, boost::asio::buffer(partial));

    // Two texts within the backlog bound, together more than the socket buffers hold.
    TestWsClient stuck(server.port());
    for (int index = 0; index < 2; ++index) stuck.send("blob 1 " + std::to_string(7 * 1024 * 1024));
    ASSERT_TRUE(server.sessions().dispatcher->wait_for_frames(2));
    // The stop must find the writer inside its frame, not still before it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stuck.bytes_waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(stuck.bytes_waiting(), 0u);

    log::CaptureSink capture;
    server.stop();
    EXPECT_TRUE(capture.contains(log::Level::Warn, "server", "Closing connections that did not finish in time"));
    EXPECT_TRUE(server.handle()->stopped.load());
    // The cut connection leaves the registry as its task ends, which a loaded machine can delay
    // past the stop's second bound.
    EXPECT_TRUE(server.sessions().registry->wait_for_size(0));
    char byte = 0;
    boost::system::error_code error;
    EXPECT_EQ(half.read_some(boost::asio::buffer(&byte, 1), error), 0u);
    EXPECT_EQ(error, boost::asio::error::eof);
}

TEST(ServerStop, ALaterStopWaitsForTheFirstAndTheControlChannelStopsOnce) {
    TestServer server;
    auto control = std::make_shared<GatedControlChannel>();
    server.start(control);
    auto started = control->started();
    auto first = boost::asio::co_spawn(server.pool().executor(), stop_http_server(server.handle()), boost::asio::use_future);
    started.wait();
    auto second = boost::asio::co_spawn(server.pool().executor(), stop_http_server(server.handle()), boost::asio::use_future);
    // The first stop is held in the control channel, so neither can have finished.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(server.handle()->stopped.load());
    control->open_gate();
    first.get();
    second.get();
    EXPECT_TRUE(server.handle()->stopped.load());
    EXPECT_EQ(control->stops(), 1);
    // And a stop after everything has stopped returns at once.
    block_on(server.pool().executor(), stop_http_server(server.handle()));
    EXPECT_EQ(control->stops(), 1);
}

TEST(ServerStart, ABusyPortIsABindError) {
    TestServer server;
    server.start();
    async::TaskPool pool(1);
    auto second = bind_http_listener(pool.executor(), "0.0.0.0", server.port());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().text(),
              "could not bind server to port " + std::to_string(server.port()) + ": Address already in use");
}

TEST(ServerStart, TheErrorTextsNameTheirCause) {
    EXPECT_EQ((ServerStartError{ServerStartError::Bind{8723, "Permission denied"}}).text(),
              "could not bind server to port 8723: Permission denied");
    EXPECT_EQ((ServerStartError{ServerStartError::ControlChannel{"Address already in use"}}).text(),
              "could not start the Developer Control Channel: Address already in use");
    async::TaskPool pool(1);
    EXPECT_FALSE(bind_http_listener(pool.executor(), "not an address", 0).has_value());
}

}  // namespace
}  // namespace quorvane::server
