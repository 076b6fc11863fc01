#include "server/socket/connection_writer.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/waiting.hpp"

namespace quorvane::server {
namespace {

using boost::asio::ip::tcp;
using testing::TestWsClient;

// One server-side WebSocket on a real loopback connection, with the peer's client beside it.
class WriterTest : public ::testing::Test {
protected:
    WriterTest() : acceptor(pool.executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        pool.start();
        auto accepted = boost::asio::co_spawn(pool.executor(), accept_one(), boost::asio::use_future);
        client = std::make_unique<TestWsClient>(acceptor.local_endpoint().port());
        socket = accepted.get();
    }
    void SetUp() override { pipes.emplace(ConnectionPipes::make(socket->get_executor(), limit())); }
    ~WriterTest() override {
        pool.stop();
        pool.join();
    }

    virtual BacklogLimit limit() const { return {}; }

    boost::asio::awaitable<std::shared_ptr<WebSocket>> accept_one() {
        auto [error, accepted] = co_await acceptor.async_accept(boost::asio::make_strand(pool.executor()),
                                                                boost::asio::as_tuple(boost::asio::use_awaitable));
        if (error) throw boost::system::system_error(error);
        auto websocket = std::make_shared<WebSocket>(std::move(accepted));
        configure_server_stream(*websocket, client_message_limit);
        co_await websocket->async_accept(boost::asio::use_awaitable);
        co_return websocket;
    }

    // Starts the writer; the future is ready once it has finished.
    std::future<void> start_writer() {
        return boost::asio::co_spawn(socket->get_executor(),
                                     run_connection_writer(socket, std::move(pipes->inbox), ConnectionId::make()),
                                     boost::asio::use_future);
    }
    void queue(const std::vector<std::string>& texts) {
        for (const auto& text : texts) ASSERT_TRUE(pipes->channels.outbound.send(text));
    }
    // Gives up every sending end, as the loop and the registry do at a connection's end.
    void drop_senders() {
        pipes->channels.outbound.reset();
        pipes->channels.control.reset();
    }

    async::TaskPool pool{2};
    tcp::acceptor acceptor;
    std::unique_ptr<TestWsClient> client;
    std::shared_ptr<WebSocket> socket;
    std::optional<ConnectionPipes> pipes;
};

TEST_F(WriterTest, InstructionsThatCloseAtOnceOvertakeQueuedTexts) {
    queue({"one", "two", "three"});
    ASSERT_TRUE(pipes->channels.control.send(CloseReason::RevokedGrant));
    auto writer = start_writer();
    EXPECT_TRUE(client->read_until_closed().empty());
    EXPECT_EQ(client->close_frame(), (std::pair<std::uint16_t, std::string>{4004, "RevokedGrant"}));
    writer.get();
}

TEST_F(WriterTest, EachCloseInstructionHasItsFrame) {
    EXPECT_EQ(close_frame_for(CloseReason::SessionReplaced).code, 4001);
    EXPECT_EQ(close_frame_for(CloseReason::SessionReplaced).reason, "SessionReplaced");
    EXPECT_EQ(close_frame_for(CloseReason::PolicyViolation).code, 1008);
    EXPECT_EQ(close_frame_for(CloseReason::PolicyViolation).reason, "PolicyViolation");
    EXPECT_EQ(close_frame_for(CloseReason::RevokedGrant).code, 4004);
    EXPECT_EQ(close_frame_for(CloseReason::GoingAway).code, 1001);
    ASSERT_TRUE(pipes->channels.control.send(CloseReason::SessionReplaced));
    auto writer = start_writer();
    EXPECT_TRUE(client->read_until_closed().empty());
    EXPECT_EQ(client->close_frame().first, 4001);
    writer.get();
}

TEST_F(WriterTest, PolicyViolationClosesAfterEveryQueuedText) {
    queue({"one", "two"});
    ASSERT_TRUE(pipes->channels.control.send(CloseReason::PolicyViolation));
    queue({"three"});
    auto writer = start_writer();
    EXPECT_EQ(client->read(), "one");
    // Texts keep flowing until every sender is gone.
    queue({"four"});
    drop_senders();
    EXPECT_EQ(client->read_until_closed(), (std::vector<std::string>{"two", "three", "four"}));
    EXPECT_EQ(client->close_frame(), (std::pair<std::uint16_t, std::string>{1008, "PolicyViolation"}));
    writer.get();
}

TEST_F(WriterTest, ChannelsThatEndWithoutAnInstructionSendNoCloseFrame) {
    queue({"last"});
    drop_senders();
    auto writer = start_writer();
    writer.get();
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(*socket).socket().shutdown(tcp::socket::shutdown_both, ignored);
    EXPECT_EQ(client->read_until_closed(), std::vector<std::string>{"last"});
    EXPECT_EQ(client->close_frame().first, 0);
}

TEST_F(WriterTest, APeerThatLeftEndsTheWriterAtTheFirstFailedSend) {
    client->drop();
    auto writer = start_writer();
    // Sends succeed until the writer has given up on the peer.
    const auto large = share_text(std::string(256 * 1024, 'x'));
    for (int index = 0; index < 100'000 && pipes->channels.outbound.send(large); ++index) {
    }
    writer.get();
    EXPECT_FALSE(pipes->channels.outbound.send(std::string("after the end")));
}

class SmallBacklogWriterTest : public WriterTest {
protected:
    BacklogLimit limit() const override { return {.bytes = 1024, .frames = 4}; }
};

TEST_F(SmallBacklogWriterTest, ABacklogPastItsBoundClosesWithPolicyViolation) {
    queue({"1", "2", "3", "4"});
    EXPECT_FALSE(pipes->channels.outbound.send(std::string("5")));
    auto writer = start_writer();
    EXPECT_TRUE(client->read_until_closed().empty());
    EXPECT_EQ(client->close_frame(), (std::pair<std::uint16_t, std::string>{1008, "PolicyViolation"}));
    writer.get();
}

TEST_F(WriterTest, AClientMessageThatCannotBeWrittenIsLoggedAndNotSent) {
    log::CaptureSink capture;
    Connection connection(pipes->channels.outbound);
    connection.send_client_message(fail(std::string("key must be a string")));
    connection.send_client_message(std::string("sent"));
    EXPECT_TRUE(capture.contains(log::Level::Error, "server::socket::connection", "Failed to serialize outbound event",
                                 {{"error", "key must be a string"}}));
    connection.reset();
    drop_senders();
    auto writer = start_writer();
    writer.get();
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(*socket).socket().shutdown(tcp::socket::shutdown_both, ignored);
    EXPECT_EQ(client->read_until_closed(), std::vector<std::string>{"sent"});
}

TEST_F(WriterTest, ClosingAnUpgradedSocketWhosePeerLeftReportsNothing) {
    log::CaptureSink capture;
    client->drop();
    auto closed = boost::asio::co_spawn(socket->get_executor(), close_upgraded_socket(socket, 4002, "AuthenticationFailed"),
                                        boost::asio::use_future);
    closed.get();
    EXPECT_TRUE(capture.events().empty());
}

}  // namespace
}  // namespace quorvane::server
