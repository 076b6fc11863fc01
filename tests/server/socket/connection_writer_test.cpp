#include "server/socket/connection_writer.hpp"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "kit/async/task_executor.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/waiting.hpp"

namespace quorvane::server {
namespace {

using boost::asio::ip::tcp;
using testing::TestWsClient;

// Accepts one loopback connection onto `executor` and answers its WebSocket handshake.
boost::asio::awaitable<std::shared_ptr<WebSocket>> accept_websocket(tcp::acceptor& acceptor,
                                                                    boost::asio::any_io_executor executor) {
    auto [error, accepted] = co_await acceptor.async_accept(executor, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) throw boost::system::system_error(error);
    auto websocket = std::make_shared<WebSocket>(std::move(accepted));
    configure_server_stream(*websocket, client_message_limit);
    co_await websocket->async_accept(boost::asio::use_awaitable);
    co_return websocket;
}

// One server-side WebSocket on a real loopback connection, with the peer's client beside it.
class WriterTest : public ::testing::Test {
protected:
    WriterTest() : acceptor(pool.executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        pool.start();
        auto accepted = boost::asio::co_spawn(
            pool.executor(), accept_websocket(acceptor, boost::asio::make_strand(pool.executor())),
            boost::asio::use_future);
        client = std::make_unique<TestWsClient>(acceptor.local_endpoint().port());
        socket = accepted.get();
    }
    void SetUp() override { pipes.emplace(ConnectionPipes::make(socket->get_executor(), limit())); }
    ~WriterTest() override {
        pool.stop();
        pool.join();
    }

    virtual BacklogLimit limit() const { return {}; }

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

// One server-side WebSocket on loopback, on a strand of a pool (or the pool's own executor when
// it has one thread), with its writer running.
// `connect` opens the peer (a TestWsClient in `client` when there is none); `prepare` sets the
// stream before the writer starts.
struct LiveWriter {
    explicit LiveWriter(std::size_t threads, const std::function<void(std::uint16_t port)>& connect = {},
                        const std::function<void(WebSocket&)>& prepare = {})
        : pool(threads), acceptor(pool.executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        pool.start();
        auto accepted = boost::asio::co_spawn(
            pool.executor(), accept_websocket(acceptor, async::task_executor(pool.executor())), boost::asio::use_future);
        if (connect) {
            connect(acceptor.local_endpoint().port());
        } else {
            client = std::make_unique<TestWsClient>(acceptor.local_endpoint().port());
        }
        socket = accepted.get();
        if (prepare) prepare(*socket);
        pipes.emplace(ConnectionPipes::make(socket->get_executor()));
        writer = boost::asio::co_spawn(socket->get_executor(),
                                       run_connection_writer(socket, std::move(pipes->inbox), ConnectionId::make()),
                                       boost::asio::use_future);
    }
    ~LiveWriter() {
        pool.stop();
        pool.join();
    }

    async::TaskPool pool;
    tcp::acceptor acceptor;
    std::unique_ptr<TestWsClient> client;
    std::shared_ptr<WebSocket> socket;
    std::optional<ConnectionPipes> pipes;
    std::future<void> writer;
};

// Sends "<tag>:<n>" for n in [0, count) from handlers of the writer's own executor, one a turn.
void send_on_writer_executor(const std::shared_ptr<WebSocket>& socket, OutboundSender sender, std::string tag,
                             int count, std::promise<void>& done) {
    struct Chain {
        OutboundSender sender;
        std::string tag;
        int left;
        int next = 0;
        std::promise<void>* done;
        boost::asio::any_io_executor executor;
        boost::asio::steady_timer pause{executor};
        static void step(std::shared_ptr<Chain> chain) {
            // A few at once, as a broadcast in one turn would.
            const int bursts = chain->next % 3 + 1;
            for (int burst = 0; burst < bursts && chain->next < chain->left; ++burst) {
                EXPECT_TRUE(chain->sender.send(chain->tag + ":" + std::to_string(chain->next)));
                ++chain->next;
            }
            if (chain->next == chain->left) {
                chain->sender.reset();
                chain->done->set_value();
                return;
            }
            // A pause after each turn, so that the writer is often idle when a turn sends.
            chain->pause.expires_after(std::chrono::microseconds(200));
            chain->pause.async_wait([chain](const boost::system::error_code&) { step(chain); });
        }
    };
    auto chain = std::make_shared<Chain>(Chain{std::move(sender), std::move(tag), count, 0, &done, socket->get_executor()});
    boost::asio::post(chain->executor, [chain] { Chain::step(chain); });
}

// Every source's texts arrive whole and in the order they were sent, whichever road each took.
TEST(DirectWrite, TextsFromTheWritersOwnExecutorAndOtherThreadsKeepEachSendersOrder) {
    constexpr int per_source = 2000;
    for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
        LiveWriter live(threads);
        std::promise<void> own_done;
        send_on_writer_executor(live.socket, live.pipes->channels.outbound, "own", per_source, own_done);
        std::vector<std::thread> others;
        for (const std::string tag : {"a", "b"}) {
            others.emplace_back([&live, tag, sender = live.pipes->channels.outbound]() mutable {
                for (int n = 0; n < per_source; ++n) {
                    EXPECT_TRUE(sender.send(tag + ":" + std::to_string(n)));
                    if (n == per_source / 2 && tag == "a")
                        EXPECT_TRUE(live.pipes->channels.control.send(CloseReason::PolicyViolation));
                    // Often idle between, so that the writer's own thread finds it waiting.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        }
        std::map<std::string, int> expected_next;
        std::size_t received = 0;
        std::thread reader([&] {
            while (auto message = live.client->read()) {
                const auto colon = message->find(':');
                ASSERT_NE(colon, std::string::npos) << *message;
                const std::string tag = message->substr(0, colon);
                const int n = std::stoi(message->substr(colon + 1));
                EXPECT_EQ(n, expected_next[tag]) << "threads " << threads << " tag " << tag;
                expected_next[tag] = n + 1;
                ++received;
            }
        });
        for (auto& other : others) other.join();
        own_done.get_future().wait();
        live.pipes->channels.outbound.reset();
        live.pipes->channels.control.reset();
        reader.join();
        live.writer.get();
        EXPECT_EQ(received, std::size_t{3 * per_source}) << "threads " << threads;
        EXPECT_EQ(live.client->close_frame(), (std::pair<std::uint16_t, std::string>{1008, "PolicyViolation"}))
            << "threads " << threads;
    }
}

// A peer's side of a WebSocket read and written as raw frames, so that any byte out of place is
// seen: opened with a handshake, then masked pings out and the server's frames in.
class RawPeer {
public:
    explicit RawPeer(std::uint16_t port) {
        boost::beast::websocket::stream<tcp::socket> handshaking(io_);
        testing::connect_socket(handshaking.next_layer(), "127.0.0.1", port);
        handshaking.handshake("127.0.0.1:" + std::to_string(port), "/ws/client");
        socket_ = std::move(handshaking.next_layer());
        socket_.set_option(boost::asio::socket_base::receive_buffer_size(16 * 1024));
    }

    // Safe beside a read on another thread: one system call, no state of the socket object.
    void ping(const std::string& payload) {
        std::string frame{static_cast<char>(0x89), static_cast<char>(0x80 | payload.size())};
        const char mask[4] = {0x0f, 0x1e, 0x2d, 0x3c};
        frame.append(mask, 4);
        for (std::size_t index = 0; index < payload.size(); ++index)
            frame += static_cast<char>(payload[index] ^ mask[index % 4]);
        ASSERT_EQ(::send(socket_.native_handle(), frame.data(), frame.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(frame.size()));
    }

    struct Frame {
        std::uint8_t first = 0;
        std::string payload;
    };
    // The next frame as sent: its first byte (FIN, reserved bits, opcode) and its payload.
    Frame read() {
        std::uint8_t head[2];
        boost::asio::read(socket_, boost::asio::buffer(head));
        EXPECT_EQ(head[1] & 0x80, 0) << "a server frame is never masked";
        std::uint64_t size = head[1] & 0x7F;
        if (size >= 126) {
            std::uint8_t extended[8];
            const std::size_t width = size == 126 ? 2 : 8;
            boost::asio::read(socket_, boost::asio::buffer(extended, width));
            size = 0;
            for (std::size_t index = 0; index < width; ++index) size = (size << 8) | extended[index];
        }
        Frame frame{head[0], std::string(size, '\0')};
        boost::asio::read(socket_, boost::asio::buffer(frame.payload));
        return frame;
    }

private:
    boost::asio::io_context io_;
    tcp::socket socket_{io_};
};

// The peer pings while the writer's frames back up in a small send buffer: the WebSocket layer's
// pongs and the writer's batched frames each arrive whole, none inside another.
TEST(DirectWrite, PongsAndBatchedFramesNeverInterleave) {
    constexpr int texts = 2000;
    constexpr int pings = 300;
    std::optional<RawPeer> peer;
    LiveWriter live(1, [&](std::uint16_t port) { peer.emplace(port); });
    boost::beast::get_lowest_layer(*live.socket).socket().set_option(boost::asio::socket_base::send_buffer_size(4096));
    // The WebSocket layer answers pings while it reads.
    boost::asio::co_spawn(
        live.socket->get_executor(),
        [](std::shared_ptr<WebSocket> socket) -> boost::asio::awaitable<void> {
            boost::beast::flat_buffer buffer;
            while (true) {
                auto [error, read] = co_await socket->async_read(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
                if (error) co_return;
                buffer.consume(read);
            }
        }(live.socket),
        boost::asio::detached);
    // Texts of many sizes, a few each turn of the writer's own thread, so that most go out
    // batched behind a write under way.
    const auto text_of = [](int n) { return "t:" + std::to_string(n) + ":" + std::string((n * 997) % 4000, 'x'); };
    // The texts the peer has read: the sender keeps at most a few hundred ahead, well inside the
    // backlog, however slowly the small buffers drain.
    std::atomic<int> read_texts{0};
    struct Chain {
        OutboundSender sender;
        std::function<std::string(int)> text_of;
        std::atomic<int>* read_texts;
        int next = 0;
        boost::asio::steady_timer pause;
        static void step(const std::shared_ptr<Chain>& chain) {
            for (int burst = 0; burst < 3 && chain->next < texts && chain->next - *chain->read_texts < 300; ++burst)
                EXPECT_TRUE(chain->sender.send(chain->text_of(chain->next++)));
            if (chain->next == texts) return;
            chain->pause.expires_after(std::chrono::microseconds(500));
            chain->pause.async_wait([chain](const boost::system::error_code&) { step(chain); });
        }
    };
    auto chain = std::make_shared<Chain>(Chain{live.pipes->channels.outbound, text_of, &read_texts, 0,
                                               boost::asio::steady_timer(live.socket->get_executor())});
    boost::asio::post(live.socket->get_executor(), [chain] { Chain::step(chain); });
    std::thread pinger([&] {
        for (int n = 0; n < pings; ++n) {
            peer->ping("p" + std::to_string(n));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    int next_text = 0;
    int next_pong = 0;
    while (next_text < texts || next_pong < pings) {
        // Slow at first, so that the server's frames back up behind a full buffer.
        if (next_text + next_pong < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const RawPeer::Frame frame = peer->read();
        if (frame.first == 0x8A) {
            ASSERT_EQ(frame.payload, "p" + std::to_string(next_pong)) << "pong " << next_pong;
            ++next_pong;
            continue;
        }
        ASSERT_EQ(frame.first, 0x81) << "after text " << next_text << " and pong " << next_pong;
        ASSERT_LT(next_text, texts);
        const std::string expected = text_of(next_text);
        ASSERT_TRUE(frame.payload == expected)
            << "text " << next_text << ": " << frame.payload.size() << " bytes, " << expected.size() << " expected, apart from byte "
            << (std::mismatch(frame.payload.begin(), frame.payload.end(), expected.begin(), expected.end()).first -
                frame.payload.begin());
        read_texts = ++next_text;
    }
    pinger.join();
}

// The writer frames texts itself only on a stream that sends them whole and uncompressed; on any
// other, the WebSocket layer frames them as the stream is set.
TEST(DirectWrite, OnlyAStreamOfWholePlainFramesIsFramedByTheWriter) {
    const auto plain = [](const std::function<void(WebSocket&)>& adjust) {
        std::optional<bool> answer;
        LiveWriter live(1, {}, [&](WebSocket& socket) {
            if (adjust) adjust(socket);
            answer = sends_whole_plain_frames(socket);
        });
        return answer.value();
    };
    EXPECT_TRUE(plain({}));
    EXPECT_FALSE(plain([](WebSocket& socket) { socket.auto_fragment(true); }));
    EXPECT_FALSE(plain([](WebSocket& socket) {
        boost::beast::websocket::permessage_deflate deflate;
        deflate.server_enable = true;
        socket.set_option(deflate);
    }));

    std::optional<RawPeer> peer;
    LiveWriter live(1, [&](std::uint16_t port) { peer.emplace(port); }, [](WebSocket& socket) {
        socket.auto_fragment(true);
        socket.write_buffer_bytes(64);
    });
    // Sent on the writer's own thread while it waits: the road it would write by hand.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string text(200, 'x');
    boost::asio::post(live.socket->get_executor(), [&] { EXPECT_TRUE(live.pipes->channels.outbound.send(text)); });
    std::string received;
    RawPeer::Frame frame = peer->read();
    EXPECT_EQ(frame.first, 0x01) << "a first fragment, not a whole frame";
    received += frame.payload;
    while ((frame.first & 0x80) == 0) {
        frame = peer->read();
        EXPECT_EQ(frame.first & 0x0F, 0x00) << "a continuation";
        received += frame.payload;
    }
    EXPECT_EQ(received, text);
    live.pipes->channels.outbound.reset();
    live.pipes->channels.control.reset();
    live.writer.get();
}

// Texts written straight from the writer's own thread to a peer that has gone: the first write
// the system refuses ends the writer, and later texts are refused.
TEST(DirectWrite, APeerThatLeftEndsTheWriterAtTheFirstRefusedWrite) {
    LiveWriter live(1);
    live.client->drop();
    const OutboundSender sender = live.pipes->channels.outbound;
    std::promise<int> refused_after;
    struct Chain {
        OutboundSender sender;
        std::promise<int>* refused_after;
        int sent = 0;
        boost::asio::steady_timer pause;
        static void step(const std::shared_ptr<Chain>& chain) {
            if (!chain->sender.send(std::string(512, 'x')) || chain->sent == 10'000) {
                chain->refused_after->set_value(chain->sent);
                return;
            }
            ++chain->sent;
            // A turn apart, so that each text finds the writer idle and is written at once.
            chain->pause.expires_after(std::chrono::microseconds(100));
            chain->pause.async_wait([chain](const boost::system::error_code&) { step(chain); });
        }
    };
    auto chain = std::make_shared<Chain>(Chain{sender, &refused_after, 0, boost::asio::steady_timer(live.socket->get_executor())});
    boost::asio::post(live.socket->get_executor(), [chain] { Chain::step(chain); });
    EXPECT_LT(refused_after.get_future().get(), 10'000);
    live.pipes->channels.outbound.reset();
    live.pipes->channels.control.reset();
    chain.reset();
    live.writer.get();
    EXPECT_FALSE(sender.send(std::string("after the end")));
}

// A writer aborted while a frame it did not start itself is still being written ends at once; the
// frame's end comes later and touches only what it holds.
TEST(DirectWrite, AnAbortWhileADirectWriteIsInFlightEndsTheWriterSafely) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
        LiveWriter live(threads);
        // The peer reads nothing, so a large frame stays in the kernel's way.
        const auto large = share_text(std::string(BacklogLimit{}.bytes, 'x'));
        std::promise<bool> sent;
        boost::asio::post(live.socket->get_executor(),
                          [&] { sent.set_value(live.pipes->channels.outbound.send(large)); });
        ASSERT_TRUE(sent.get_future().get());
        live.pipes->abort.abort();
        live.writer.get();
        // The connection's end, as the loop does it: senders dropped, socket closed, socket let go.
        live.pipes->channels.outbound.reset();
        live.pipes->channels.control.reset();
        std::promise<void> closed;
        boost::asio::post(live.socket->get_executor(), [&] {
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(*live.socket).socket().close(ignored);
            closed.set_value();
        });
        closed.get_future().wait();
        live.socket.reset();
        live.pipes.reset();
    }
}

}  // namespace
}  // namespace quorvane::server
