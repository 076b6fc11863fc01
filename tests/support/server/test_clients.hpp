#pragma once

// Plain clients for tests: an HTTP client that sends exactly what it is given, and a raw
// WebSocket client that accepts any handshake answer (a browser would refuse some of them).
// Both block the calling thread; their sockets give up reading after the safety limit.

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/support/server/waiting.hpp"

namespace quorvane::testing {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

inline void limit_reads(tcp::socket& socket) {
    timeval limit{};
    limit.tv_sec = safety_limit.count();
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

// Connects from `local_address` (any when empty) to `address`:`port`.
inline void connect_socket(tcp::socket& socket, const std::string& address, std::uint16_t port,
                           const std::string& local_address = {}) {
    const tcp::endpoint target(boost::asio::ip::make_address(address), port);
    socket.open(target.protocol());
    if (!local_address.empty()) socket.bind(tcp::endpoint(boost::asio::ip::make_address(local_address), 0));
    socket.connect(target);
    limit_reads(socket);
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request on a fresh connection; the answer in full.
inline http::response<http::string_body> http_request(std::uint16_t port, http::verb method, const std::string& target,
                                                      const Headers& headers = {}) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    connect_socket(socket, "127.0.0.1", port);
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : headers) request.insert(name, value);
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(method == http::verb::head);
    http::read(socket, buffer, parser);
    return parser.release();
}

inline http::response<http::string_body> http_get(std::uint16_t port, const std::string& target,
                                                  const Headers& headers = {}) {
    return http_request(port, http::verb::get, target, headers);
}

class TestWsClient {
public:
    struct Options {
        std::string target = "/ws/client";
        // The Sec-WebSocket-Protocol header, when there is one.
        std::optional<std::string> protocols;
        Headers headers;
        std::string address = "127.0.0.1";
        std::string local_address;
    };

    // The handshake's answer: 101 with its headers, or the refusal.
    websocket::response_type response;
    boost::system::error_code handshake_error;

    TestWsClient(std::uint16_t port, Options options) : socket_(io_) {
        socket_.next_layer().open(tcp::v4());
        if (!options.local_address.empty()) {
            socket_.next_layer().bind(tcp::endpoint(boost::asio::ip::make_address(options.local_address), 0));
        }
        socket_.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address(options.address), port));
        limit_reads(socket_.next_layer());
        socket_.read_message_max(64 * 1024 * 1024);
        socket_.set_option(websocket::stream_base::decorator([options](websocket::request_type& request) {
            if (options.protocols) request.set(http::field::sec_websocket_protocol, *options.protocols);
            for (const auto& [name, value] : options.headers) request.set(name, value);
        }));
        socket_.handshake(response, options.address + ":" + std::to_string(port), options.target, handshake_error);
    }
    explicit TestWsClient(std::uint16_t port) : TestWsClient(port, Options{}) {}

    [[nodiscard]] bool open() const { return !handshake_error && socket_.is_open(); }
    // The subprotocol the 101 named, if any.
    [[nodiscard]] std::optional<std::string> subprotocol() const {
        const auto found = response.find(http::field::sec_websocket_protocol);
        if (found == response.end()) return std::nullopt;
        return std::string(found->value());
    }

    void send(const std::string& text) {
        socket_.text(true);
        socket_.write(boost::asio::buffer(text));
    }
    void send_binary(const std::string& bytes) {
        socket_.binary(true);
        socket_.write(boost::asio::buffer(bytes));
    }
    void ping() { socket_.ping({}); }
    // Reads the next frame past the WebSocket layer, whose own read answers a pong but never
    // returns it: true when it is an empty pong. For a client that only pings.
    bool read_pong() {
        unsigned char head[2] = {};
        boost::system::error_code error;
        boost::asio::read(socket_.next_layer(), boost::asio::buffer(head), error);
        return !error && head[0] == 0x8A && head[1] == 0;
    }
    // Bytes the server has sent that this client has not read yet.
    [[nodiscard]] std::size_t bytes_waiting() { return socket_.next_layer().available(); }

    // The next text message, or nothing once the connection closed (see `close_code`).
    std::optional<std::string> read() {
        boost::beast::flat_buffer buffer;
        boost::system::error_code error;
        socket_.read(buffer, error);
        if (error) {
            read_error_ = error;
            return std::nullopt;
        }
        return boost::beast::buffers_to_string(buffer.data());
    }
    // Every message until the close.
    std::vector<std::string> read_until_closed() {
        std::vector<std::string> messages;
        while (auto message = read()) messages.push_back(std::move(*message));
        return messages;
    }
    // The close frame the server sent (code 0 when none came).
    [[nodiscard]] std::pair<std::uint16_t, std::string> close_frame() const {
        const auto& reason = socket_.reason();
        return {static_cast<std::uint16_t>(reason.code), std::string(reason.reason.data(), reason.reason.size())};
    }
    [[nodiscard]] boost::system::error_code read_error() const { return read_error_; }
    // Closes from this side with a normal close frame.
    void close() {
        boost::system::error_code ignored;
        socket_.close(websocket::close_code::normal, ignored);
    }
    // Closes from this side with any code, valid or not; the server's answer is in `close_frame`.
    void close_with(std::uint16_t code) {
        boost::system::error_code ignored;
        socket_.close(websocket::close_reason(code), ignored);
    }
    // Resets the TCP connection, as a killed process's socket does.
    void reset() {
        boost::system::error_code ignored;
        socket_.next_layer().set_option(boost::asio::socket_base::linger(true, 0), ignored);
        socket_.next_layer().close(ignored);
    }
    // Writes the head of a text frame declaring `text` and only its first `sent` bytes, as a peer
    // killed while writing leaves it.
    void send_cut(const std::string& text, std::size_t sent) {
        std::string frame;
        frame += static_cast<char>(0x81);
        if (text.size() < 126) {
            frame += static_cast<char>(0x80 | text.size());
        } else {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>((text.size() >> 8) & 0xFF);
            frame += static_cast<char>(text.size() & 0xFF);
        }
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (std::size_t index = 0; index < std::min(sent, text.size()); ++index) {
            frame += static_cast<char>(text[index] ^ mask[index % 4]);
        }
        boost::system::error_code ignored;
        boost::asio::write(socket_.next_layer(), boost::asio::buffer(frame), ignored);
    }
    // Drops the TCP connection without a close frame.
    void drop() {
        boost::system::error_code ignored;
        socket_.next_layer().close(ignored);
    }

private:
    boost::asio::io_context io_;
    websocket::stream<tcp::socket> socket_;
    boost::system::error_code read_error_;
};

}  // namespace quorvane::testing
