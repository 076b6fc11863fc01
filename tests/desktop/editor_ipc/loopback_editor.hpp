#pragma once

// The whole application as the editor page meets it: the bootstrap over a private
// XDG_DATA_HOME (real database file, real store.json), its editor host on 127.0.0.1, and a page
// that trades the launch token for the session cookie and talks over the IPC WebSocket.

#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "desktop/app_state.hpp"
#include "desktop/bootstrap.hpp"
#include "desktop/lifecycle/lifecycle.hpp"
#include "desktop/window/window_layer.hpp"
#include "tests/support/desktop/listener.hpp"

namespace quorvane::desktop::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using quorvane::testing::Listener;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One editor page: the cookie it was given and its IPC socket.
class EditorPage {
public:
    // `host` is the host's own "<host name>:<port>"; the socket goes to 127.0.0.1.
    EditorPage(std::uint16_t port, std::string host, const std::string& token) : host_(std::move(host)) {
        cookie_ = trade_token(port, token);
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
        ws_.set_option(
            websocket::stream_base::decorator([cookie = cookie_](websocket::request_type& request) {
                request.set(http::field::cookie, cookie);
            }));
        ws_.handshake(host_, "/ipc");
    }

    [[nodiscard]] const std::string& cookie() const { return cookie_; }

    void send(const std::string& frame) { ws_.write(net::buffer(frame)); }

    // The next frame; a page that hears nothing for long is a broken test, not a slow one.
    std::string read() {
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(60));
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }

    void send_call(int id, const std::string& cmd, const std::string& args) {
        send("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}");
    }

    // Sends one call and reads frames (events are skipped) until its answer arrives; gives the
    // answer frame without its id member: {"ok":true,"result":...} or {"ok":false,"error":"..."}.
    std::string call(const std::string& cmd, const std::string& args = "{}") {
        const int id = next_id_++;
        send_call(id, cmd, args);
        const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
        while (true) {
            auto frame = read();
            if (frame.starts_with(prefix)) return "{" + frame.substr(prefix.size());
        }
    }

private:
    // POST /session with the token; the cookie pair the host set ("quorvane_editor=...").
    std::string trade_token(std::uint16_t port, const std::string& token) {
        beast::tcp_stream stream(io_);
        stream.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
        http::request<http::string_body> request(http::verb::post, "/session", 11);
        request.set(http::field::host, host_);
        request.set(http::field::content_type, "application/json");
        request.body() = "{\"token\":\"" + token + "\"}";
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        if (response.result() != http::status::no_content)
            throw std::runtime_error("the host refused the token");
        const std::string set_cookie(response[http::field::set_cookie]);
        return set_cookie.substr(0, set_cookie.find(';'));
    }

    net::io_context io_;
    std::string host_;
    std::string cookie_;
    websocket::stream<beast::tcp_stream> ws_{io_};
    int next_id_ = 1;
};

// The bootstrapped application in a private data folder. The stored settings name port 0, so the
// LAN server binds a port the system picks (no port is chosen first and bound later, when another
// program may have taken it) and the test reads the port it got; `more_store` adds members to
// store.json (",\"key\":value..."); `prepare` may fill the data folder before the start.
class LoopbackEditor {
public:
    explicit LoopbackEditor(const std::string& more_store = "",
                            const std::function<void(const fs::path& data)>& prepare = {}) {
        std::string pattern = (fs::temp_directory_path() / "quorvane-editor-ipc-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        root_ = pattern;
        data_ = root_ / "quorvane";
        fs::create_directories(data_);
        std::ofstream(data_ / "store.json", std::ios::binary)
            << R"({"settings":{"tray":true,"port":0,"connection_policy":"AskFirst"})" << more_store << "}";
        if (prepare) prepare(data_);
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        application_ = bootstrap_setup(layer_);
        if (!application_) throw std::runtime_error("the bootstrap failed");
        // The start-up task binds the LAN server after the setup returns.
        const auto record = command_context(*application_).runtime->http_port;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!record->get()) {
            if (std::chrono::steady_clock::now() > give_up)
                throw std::runtime_error("the LAN server did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        lan_port_ = *record->get();

        const std::string address = read_file(data_ / "editor.url");
        // "http://<host name>:<port>/#token=<token>"
        const auto host_at = address.find("://") + 3;
        const auto path_at = address.find('/', host_at);
        editor_host_ = address.substr(host_at, path_at - host_at);
        editor_port_ =
            static_cast<std::uint16_t>(std::stoi(editor_host_.substr(editor_host_.rfind(':') + 1)));
        const auto token_at = address.find("#token=") + 7;
        token_ = address.substr(token_at, 64);
    }
    ~LoopbackEditor() {
        drop();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    LoopbackEditor(const LoopbackEditor&) = delete;
    LoopbackEditor& operator=(const LoopbackEditor&) = delete;

    [[nodiscard]] std::unique_ptr<EditorPage> open_page() const {
        return std::make_unique<EditorPage>(editor_port_, editor_host_, token_);
    }

    // Drops the application, which shuts it down.
    void drop() { application_.reset(); }

    [[nodiscard]] AppHandle app() const { return layer_.handle(); }
    [[nodiscard]] const fs::path& data_folder() const { return data_; }
    [[nodiscard]] std::uint16_t editor_port() const { return editor_port_; }
    // The host's own "<host name>:<port>", which every request must name.
    [[nodiscard]] const std::string& editor_host() const { return editor_host_; }
    // The port the LAN server is bound to (the stored settings hold 0).
    [[nodiscard]] std::uint16_t lan_port() const { return lan_port_; }

private:
    fs::path root_;
    fs::path data_;
    std::uint16_t lan_port_ = 0;
    WindowLayer layer_;
    std::shared_ptr<Application> application_;
    std::uint16_t editor_port_ = 0;
    std::string editor_host_;
    std::string token_;
};

}  // namespace quorvane::desktop::testing
