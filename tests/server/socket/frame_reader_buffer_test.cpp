/*
 * Runs a WebSocket client on its own thread against a server coroutine to measure how much buffer
 * a frame reader keeps between messages. The client sends a 1 MiB text and then a short one; the
 * coroutine takes each and samples the reader's capacity after it. The samples go into locals of
 * the test body, checked once the event loop has run out of work and the client has been joined.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "server/socket/frame_reader.hpp"
#include "server/socket/websocket.hpp"

namespace quorvane::server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// An idle connection must not keep the memory of the largest message it once sent.
TEST(FrameReaderBuffer, GivesBackALargeMessagesCapacityOnceItIsTaken) {
    constexpr std::size_t large = std::size_t{1} << 20;
    net::io_context io;
    // Port 0 lets the system pick a free port. The acceptor already listens here, so the client
    // may connect before the coroutine starts accepting.
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    const auto port = acceptor.local_endpoint().port();
    std::thread client([port] {
        net::io_context client_io;
        boost::beast::websocket::stream<tcp::socket> socket(client_io);
        socket.next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
        socket.handshake("127.0.0.1", "/ws/client");
        socket.text(true);
        socket.write(net::buffer(std::string(large, 'a')));
        socket.write(net::buffer(std::string("small")));
        boost::beast::flat_buffer buffer;
        boost::system::error_code ended;
        // Blocks until the server closes the socket. The error code overload matters: an exception
        // leaving this thread would terminate the whole test program.
        socket.read(buffer, ended);
    });
    std::size_t large_text = 0;
    std::size_t after_large = 0;
    std::size_t after_small = 0;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
            auto accepted = co_await acceptor.async_accept(net::use_awaitable);
            // The upgrade request is read before the stream is watched, as the server does: the
            // frame watch sees frames only.
            boost::beast::flat_buffer head;
            boost::beast::http::request<boost::beast::http::string_body> upgrade;
            co_await boost::beast::http::async_read(accepted, head, upgrade, net::use_awaitable);
            auto socket = std::make_shared<WebSocket>(std::move(accepted));
            configure_server_stream(*socket, 2 * large);
            co_await socket->async_accept(upgrade, net::use_awaitable);
            {
                FrameReader reader(socket);
                const auto first = co_await reader.next_text_frame();
                // A missing frame counts as 0, which fails the size check below instead of
                // dereferencing an empty result.
                large_text = first ? first->size() : 0;
                after_large = reader.buffer_capacity();
                (void)co_await reader.next_text_frame();
                after_small = reader.buffer_capacity();
            }
            // This close ends the client's last read, without which the join would hang.
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(*socket).socket().close(ignored);
        },
        net::detached);
    io.run();
    client.join();
    EXPECT_EQ(large_text, large);
    // 16 KiB is a 64th of the large message, so a buffer still sized for it fails.
    EXPECT_LE(after_large, std::size_t{16} * 1024);
    EXPECT_LE(after_small, std::size_t{16} * 1024);
}

}  // namespace
}  // namespace quorvane::server
