#include "desktop/window/editor_host.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/window/editor/asset_table.hpp"
#include "desktop/window/main_window.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/json/reader.hpp"
#include "kit/log/log.hpp"
#include "support/plugin/temp_folder.hpp"

namespace quorvane::desktop {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;

using Headers = std::map<std::string, std::string>;

class EditorHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool.start();
        start_host(base_options());
    }
    static EditorHostOptions base_options() {
        EditorHostOptions options;
        options.app_version = "9.8.7";
        options.upload_limit = 4096;
        options.print_address = false;
        return options;
    }
    void start_host(EditorHostOptions options) {
        if (host) host->stop();
        host.reset();
        auto started = start_editor_host(
            pool.executor(), layer.handle(),
            [this]() -> std::optional<CommandContext> {
                return CommandContext{layer.handle(), nullptr, nullptr, async::PoolExecutor(pool.executor())};
            },
            folder.path(), [] { return std::optional<std::uint16_t>(8723); }, options);
        ASSERT_TRUE(started) << started.error();
        host = *started;
        const auto& address = host->address();
        token = address.substr(address.find("#token=") + 7);
        own_host = host->host();
        session.clear();
    }
    void TearDown() override {
        if (host) host->stop();
        pool.stop();
        pool.join();
    }

    http::response<http::string_body> request(http::verb method, const std::string& target,
                                              Headers headers = {}, std::string body = {}) {
        net::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(net::ip::address_v4::loopback(), host->port()));
        http::request<http::string_body> req(method, target, 11);
        req.set(http::field::host, own_host);
        for (const auto& [name, value] : headers) {
            if (value.empty()) {
                req.erase(name);
            } else {
                req.set(name, value);
            }
        }
        req.body() = std::move(body);
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 << 20);
        http::read(stream, buffer, parser);
        return parser.release();
    }

    // The session secret the host gave for the token, traded once per host.
    std::string session_secret() {
        if (session.empty()) {
            const auto traded = request(http::verb::post, "/session", {}, "{\"token\":\"" + token + "\"}");
            const std::string cookie = traded[http::field::set_cookie];
            session = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
        }
        return session;
    }
    Headers with_cookie() { return {{"Cookie", "other=1; quorvane_editor=" + session_secret()}}; }

    struct Page {
        net::io_context io;
        websocket::stream<beast::tcp_stream> ws{io};
        std::string read() {
            beast::flat_buffer buffer;
            ws.read(buffer);
            return beast::buffers_to_string(buffer.data());
        }
        void send(const std::string& text) { ws.write(net::buffer(text)); }
    };

    // Opens the IPC socket; a refused upgrade throws.
    std::unique_ptr<Page> open_page(Headers headers) {
        auto page = std::make_unique<Page>();
        beast::get_lowest_layer(page->ws).connect(
            tcp::endpoint(net::ip::address_v4::loopback(), host->port()));
        page->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            for (const auto& [name, value] : headers) req.set(name, value);
        }));
        page->ws.handshake(own_host, "/ipc");
        return page;
    }

    // Calls and reads frames until the answer for `id` arrives.
    std::string call(Page& page, int id, const std::string& cmd, const std::string& args = "{}") {
        page.send("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}");
        while (true) {
            auto frame = page.read();
            if (frame.starts_with("{\"id\":" + std::to_string(id) + ",")) return frame;
        }
    }

    quorvane::testing::TempFolder folder;
    async::TaskPool pool{2};
    WindowLayer layer;
    std::shared_ptr<EditorHost> host;
    std::string token;
    std::string own_host;
    std::string session;
};

TEST_F(EditorHostTest, WritesTheAddressFilePrivatelyAndRemovesItAtStop) {
    const auto file = folder.path() / "editor.url";
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, host->address());
    EXPECT_EQ(token.size(), 64u);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    host->stop();
    EXPECT_FALSE(fs::exists(file));
}

// The address names a host of its own; the cookie carries a fresh session secret, never the
// token, so a cookie that leaks does not give the token away, and the token in a cookie opens nothing.
TEST_F(EditorHostTest, TradesTheRightTokenForASessionCookieAndRefusesAWrongOne) {
    EXPECT_TRUE(std::regex_match(
        host->address(), std::regex("http://q[0-9a-f]{16}\\.localhost:" + std::to_string(host->port()) +
                                    "/#token=[0-9a-f]{64}")))
        << host->address();
    EXPECT_EQ(own_host, host->address().substr(7, host->address().find('/', 7) - 7));
    const auto right = request(http::verb::post, "/session", {}, "{\"token\":\"" + token + "\"}");
    EXPECT_EQ(right.result(), http::status::no_content);
    const std::string cookie = right[http::field::set_cookie];
    EXPECT_TRUE(std::regex_match(
        cookie, std::regex("quorvane_editor=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/")))
        << cookie;
    EXPECT_EQ(cookie.find(token), std::string::npos);
    const std::string secret = cookie.substr(16, 64);
    EXPECT_EQ(request(http::verb::get, "/download/x", {{"Cookie", "quorvane_editor=" + secret}}).result(),
              http::status::not_found);
    EXPECT_EQ(request(http::verb::get, "/download/x", {{"Cookie", "quorvane_editor=" + token}}).result(),
              http::status::forbidden);
    // Each trade gives a secret of its own; the earlier one still holds.
    const auto again = request(http::verb::post, "/session", {}, "{\"token\":\"" + token + "\"}");
    EXPECT_NE(std::string(again[http::field::set_cookie]).substr(16, 64), secret);
    EXPECT_EQ(request(http::verb::get, "/download/x", {{"Cookie", "quorvane_editor=" + secret}}).result(),
              http::status::not_found);

    std::string wrong_token = token;
    wrong_token[10] = wrong_token[10] == 'a' ? 'b' : 'a';
    for (const std::string& body :
         {"{\"token\":\"" + wrong_token + "\"}", std::string("{\"token\":\"\"}"), std::string("{}"),
          std::string("not json"), "{\"token\":\"" + token + "\",\"x\":1}"}) {
        const auto refused = request(http::verb::post, "/session", {}, body);
        EXPECT_EQ(refused.result(), http::status::forbidden) << body;
        EXPECT_EQ(refused.count(http::field::set_cookie), 0u) << body;
    }
}

// A page opened without its token asks first whether it holds a session; the answer opens nothing.
TEST_F(EditorHostTest, TellsAPageWhetherItHoldsASession) {
    const struct {
        const char* name;
        Headers headers;
        const char* body;
    } cases[] = {
        {"no cookie", {}, "{\"session\":false}"},
        {"wrong cookie", {{"Cookie", "quorvane_editor=" + std::string(64, '0')}}, "{\"session\":false}"},
        {"the token as the cookie", {{"Cookie", "quorvane_editor=" + token}}, "{\"session\":false}"},
        {"its cookie", with_cookie(), "{\"session\":true}"},
    };
    for (const auto& c : cases) {
        const auto answer = request(http::verb::get, "/session", c.headers);
        EXPECT_EQ(answer.result(), http::status::ok) << c.name;
        EXPECT_EQ(answer.body(), c.body) << c.name;
        EXPECT_EQ(answer[http::field::content_type], "application/json") << c.name;
        EXPECT_EQ(answer[http::field::cache_control], "no-store") << c.name;
        EXPECT_EQ(answer.count(http::field::set_cookie), 0u) << c.name;
    }
    // Another host name is refused as for every path.
    EXPECT_EQ(request(http::verb::get, "/session", {{"Host", "localhost:" + std::to_string(host->port())}}).result(),
              http::status::forbidden);
    EXPECT_EQ(request(http::verb::put, "/session").result(), http::status::method_not_allowed);
}

std::string close_reason(const websocket::stream<beast::tcp_stream>& ws) {
    const auto& reason = ws.reason().reason;
    return std::string(reason.data(), reason.size());
}

// A stop for a restart tells every page so in its close frame: the editor comes back under a new
// address. A plain stop gives no reason.
TEST_F(EditorHostTest, TellsEveryPageWhenItStopsForARestart) {
    auto plain = open_page(with_cookie());
    call(*plain, 1, "echo");
    start_host(base_options());
    beast::flat_buffer buffer;
    boost::system::error_code closed;
    plain->ws.read(buffer, closed);
    EXPECT_EQ(closed, websocket::error::closed);
    EXPECT_EQ(plain->ws.reason().code, websocket::close_code::going_away);
    EXPECT_EQ(close_reason(plain->ws), "");

    auto first = open_page(with_cookie());
    auto second = open_page(with_cookie());
    call(*first, 1, "echo");
    call(*second, 1, "echo");
    // The layer's loop ends for a restart, as the restart command's exit request makes it.
    const int code = layer.run([this] {
        layer.handle().restart();
        return true;
    });
    EXPECT_EQ(code, restart_exit_code);
    EXPECT_TRUE(layer.handle().restarting());
    host->stop();
    for (auto* page : {first.get(), second.get()}) {
        beast::flat_buffer rest;
        boost::system::error_code error;
        page->ws.read(rest, error);
        EXPECT_EQ(error, websocket::error::closed);
        EXPECT_EQ(page->ws.reason().code, websocket::close_code::going_away);
        EXPECT_EQ(close_reason(page->ws), editor_restart_reason);
    }
}

TEST_F(EditorHostTest, ServesThePageWithoutACookieAndWithItsPolicy) {
    const auto page = request(http::verb::get, "/");
    ASSERT_EQ(page.result(), http::status::ok);
    EXPECT_NE(page.body().find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_NE(page.body().find("integrity=\"sha256-"), std::string::npos);
    const std::string policy = page["Content-Security-Policy"];
    for (const auto hash : editor::script_hashes()) EXPECT_NE(policy.find(hash), std::string::npos);
    EXPECT_NE(policy.find("frame-src http://127.0.0.1:8723/plugin/"), std::string::npos);
    EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
    EXPECT_NE(policy.find("connect-src 'self' ws://" + own_host + ";"), std::string::npos) << policy;

    // An unknown path is the page too; brotli passes through when accepted.
    EXPECT_EQ(request(http::verb::get, "/boards/1").body(), page.body());
    const auto packed = request(http::verb::get, "/", {{"Accept-Encoding", "gzip, br"}});
    EXPECT_EQ(packed[http::field::content_encoding], "br");
    EXPECT_NE(packed.body(), page.body());
}

TEST_F(EditorHostTest, RefusesForeignHostsOriginsAndMissingCredentials) {
    const std::string port = std::to_string(host->port());
    struct Case {
        std::string name;
        std::string target;
        Headers headers;
    };
    const std::string secret = session_secret();
    const std::string name = own_host.substr(0, own_host.find(':'));
    const std::vector<Case> cases = {
        {"rebound host", "/", {{"Host", "evil.example:" + port}}},
        {"other port", "/", {{"Host", name + ":1"}}},
        {"loopback address", "/", {{"Host", "127.0.0.1:" + port}}},
        {"localhost", "/", {{"Host", "localhost:" + port}}},
        {"no port", "/", {{"Host", name}}},
        {"longer name", "/", {{"Host", "x" + own_host}}},
        {"foreign origin",
         "/asset/files/a.png",
         {{"Origin", "http://evil.example"}, {"Cookie", "quorvane_editor=" + secret}}},
        {"loopback origin", "/", {{"Origin", "http://127.0.0.1:" + port}}},
        {"no cookie", "/asset/files/a.png", {}},
        {"wrong cookie", "/asset/files/a.png", {{"Cookie", "quorvane_editor=" + std::string(64, '0')}}},
        {"wrong bearer", "/download/x", {{"Authorization", "Bearer " + token.substr(1)}}},
        {"cookie name prefix", "/asset/files/a.png", {{"Cookie", "xquorvane_editor=" + secret}}},
    };
    folder.write("files/a.png", "png");
    for (const auto& c : cases) {
        EXPECT_EQ(request(http::verb::get, c.target, c.headers).result(), http::status::forbidden) << c.name;
    }
    EXPECT_EQ(request(http::verb::get, "/asset/files/a.png", {{"Authorization", "Bearer " + token}}).body(),
              "png");
    EXPECT_EQ(request(http::verb::get, "/", {{"Origin", "http://" + own_host}}).result(), http::status::ok);
    EXPECT_THROW(open_page({}), boost::system::system_error);
    EXPECT_THROW(open_page({{"Cookie", "quorvane_editor=" + std::string(64, 'f')}}),
                 boost::system::system_error);
}

TEST_F(EditorHostTest, ServesOnlyRegularFilesInsideFilesAndIcons) {
    folder.write("files/picture.png", "picture");
    folder.write("icons/pack/icons/star.svg", "<svg/>");
    folder.write("db.sqlite", "secret database");
    folder.write("files-evil/x.png", "outside");
    const auto outside = std::make_unique<quorvane::testing::TempFolder>();
    outside->write("secret.png", "outside");
    fs::create_symlink(outside->path() / "secret.png", folder.path() / "files/link.png");
    fs::create_symlink(outside->path(), folder.path() / "icons/linked");
    fs::create_directories(folder.path() / "files/folder");

    const auto star = request(http::verb::get, "/asset/icons/pack/icons/star.svg", with_cookie());
    EXPECT_EQ(star.body(), "<svg/>");
    EXPECT_EQ(star[http::field::content_type], "image/svg+xml");
    EXPECT_NE(std::string(star["Content-Security-Policy"]).find("sandbox"), std::string::npos);
    EXPECT_EQ(request(http::verb::get, "/asset/files/picture%2Epng", with_cookie()).body(), "picture");

    for (const std::string target :
         {"/asset/db.sqlite", "/asset/files/../db.sqlite", "/asset/files/%2e%2e/db.sqlite",
          "/asset/files/link.png", "/asset/icons/linked/secret.png", "/asset/files-evil/x.png",
          "/asset/files/folder", "/asset/files", "/asset/files/missing.png", "/asset//etc/passwd",
          "/asset/%2fetc%2fpasswd", "/asset/files/a%00.png", "/asset/files/%zz", "/asset/"}) {
        const auto refused = request(http::verb::get, target, with_cookie());
        EXPECT_EQ(refused.result(), http::status::not_found) << target;
        EXPECT_EQ(refused.body().find("secret"), std::string::npos) << target;
    }
}

TEST_F(EditorHostTest, StoresUploadsPrivatelyCapsThemAndServesExports) {
    const auto stored =
        request(http::verb::post, "/upload?name=..%2F..%2Fmy%20pic.png", with_cookie(), "bytes");
    ASSERT_EQ(stored.result(), http::status::ok);
    const auto answer = json::parse(stored.body());
    ASSERT_TRUE(answer);
    const fs::path path = *answer->if_object()->find("path")->if_string();
    EXPECT_EQ(path.parent_path(), folder.path() / "editor-uploads");
    EXPECT_TRUE(path.filename().string().ends_with("-my pic.png")) << path;
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bytes");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(request(http::verb::post, "/upload?name=big", with_cookie(), std::string(5000, 'x')).result(),
              http::status::payload_too_large);
    EXPECT_EQ(request(http::verb::post, "/upload", {}, "bytes").result(), http::status::forbidden);

    folder.write("editor-exports/profile.json", "exported");
    folder.write("db.sqlite", "secret");
    EXPECT_EQ(request(http::verb::get, "/download/profile.json", with_cookie()).body(), "exported");
    for (const std::string target : {"/download/..%2Fdb.sqlite", "/download/../db.sqlite", "/download/",
                                     "/download/..", "/download/missing"}) {
        EXPECT_EQ(request(http::verb::get, target, with_cookie()).result(), http::status::not_found)
            << target;
    }
}

TEST_F(EditorHostTest, AnswersCallsAndRejectsUnknownOnes) {
    auto page = open_page(with_cookie());
    EXPECT_EQ(call(*page, 1, "echo", "{\"a\":[1,2]}"), "{\"id\":1,\"ok\":true,\"result\":{\"a\":[1,2]}}");
    EXPECT_EQ(call(*page, 2, "x"), "{\"id\":2,\"ok\":false,\"error\":\"Command x not found\"}");
    EXPECT_EQ(call(*page, 3, "plugin:app|version"), "{\"id\":3,\"ok\":true,\"result\":\"9.8.7\"}");
    EXPECT_EQ(call(*page, 3, "plugin:app|server_port"), "{\"id\":3,\"ok\":true,\"result\":8723}");
    // A frame that has an id but is not a call is answered with the reason.
    page->send("{\"id\":4,\"cmd\":\"echo\",\"args\":[]}");
    EXPECT_EQ(page->read(),
              "{\"id\":4,\"ok\":false,\"error\":\"invalid call frame: `args` must be an object\"}");
    // So are a refused id and a repeated key anywhere: the page's call always settles.
    page->send(R"({"id":-1,"cmd":"echo"})");
    EXPECT_EQ(page->read(),
              R"({"id":-1,"ok":false,"error":"invalid call frame: `id` must be a non-negative integer"})");
    page->send(R"({"id":6,"cmd":"echo","args":{"a":{"b":1,"b":2}}})");
    const auto repeated = page->read();
    EXPECT_TRUE(
        repeated.starts_with(R"({"id":6,"ok":false,"error":"invalid call frame: duplicate field `b`)"))
        << repeated;
    // A frame that fails to parse after its id, or repeats it, is answered under the first id read.
    page->send(R"({"id":8,"cmd":"echo","args":{"n":1e999}})");
    EXPECT_TRUE(
        page->read().starts_with(R"({"id":8,"ok":false,"error":"invalid call frame: number out of range)"));
    page->send(R"({"id":1,"id":2,"cmd":"echo"})");
    EXPECT_TRUE(
        page->read().starts_with(R"({"id":1,"ok":false,"error":"invalid call frame: duplicate field `id`)"));
    page->send(R"({"id":2.5,"cmd":"echo"})");
    EXPECT_EQ(page->read(),
              R"({"id":2.5,"ok":false,"error":"invalid call frame: `id` must be a non-negative integer"})");
    // One without an id is dropped, and the socket goes on; its warnings are held to one a second.
    {
        log::CaptureSink captured;
        for (int i = 0; i < 50; ++i) page->send("{\"cmd\":\"echo\"");
        EXPECT_EQ(call(*page, 5, "echo"), "{\"id\":5,\"ok\":true,\"result\":{}}");
        std::size_t lines = 0;
        for (const auto& event : captured.events())
            lines += event.message == "Dropped an unreadable call frame";
        EXPECT_GE(lines, 1u);
        EXPECT_LE(lines, 2u);
    }
    // A huge unknown name is not echoed whole.
    const std::string name(512 * 1024, 'n');
    const auto refused = call(*page, 7, name);
    EXPECT_LT(refused.size(), 400u);
    EXPECT_NE(refused.find("\u2026(524288 bytes) not found"), std::string::npos) << refused.substr(0, 400);
}

// A raw HTTP exchange on one connection: what the host answers to `head` before any body.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, int receive_buffer = 0) {
        socket_.open(tcp::v4());
        if (receive_buffer > 0) socket_.set_option(net::socket_base::receive_buffer_size(receive_buffer));
        socket_.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    }
    void send(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }
    // The next response, or a thrown error when none comes within ten seconds.
    http::response<http::string_body> response() {
        beast::tcp_stream stream(std::move(socket_));
        stream.expires_after(std::chrono::seconds(10));
        http::response<http::string_body> answer;
        http::read(stream, buffer_, answer);
        socket_ = std::move(stream.release_socket());
        return answer;
    }
    tcp::socket& socket() { return socket_; }

private:
    net::io_context io_;
    tcp::socket socket_{io_};
    beast::flat_buffer buffer_;
};

// Who sent a request is settled on its headers: a refused sender's declared body is never awaited.
TEST_F(EditorHostTest, RefusesOnTheHeadersBeforeAnyBodyIsRead) {
    const std::string port = std::to_string(host->port());
    struct Case {
        std::string name;
        std::string head;
        http::status status;
    };
    const std::vector<Case> cases = {
        {"foreign host upload",
         "POST /upload?name=a HTTP/1.1\r\nHost: evil.example:" + port +
             "\r\nCookie: quorvane_editor=" + session_secret() + "\r\nContent-Length: 1000\r\n\r\n",
         http::status::forbidden},
        {"upload without session",
         "POST /upload HTTP/1.1\r\nHost: " + own_host + "\r\nContent-Length: 1000\r\n\r\n",
         http::status::forbidden},
        {"foreign origin",
         "POST /session HTTP/1.1\r\nHost: " + own_host +
             "\r\nOrigin: http://evil.example\r\nContent-Length: 100\r\n\r\n",
         http::status::forbidden},
        {"declared upload over the cap",
         "POST /upload HTTP/1.1\r\nHost: " + own_host + "\r\nCookie: quorvane_editor=" + session_secret() +
             "\r\nContent-Length: 4097\r\n\r\n",
         http::status::payload_too_large},
        {"declared request over the cap",
         "POST /session HTTP/1.1\r\nHost: " + own_host + "\r\nContent-Length: 70000\r\n\r\n",
         http::status::payload_too_large},
    };
    for (const auto& c : cases) {
        RawClient client(host->port());
        client.send(c.head);
        http::response<http::string_body> answer;
        ASSERT_NO_THROW(answer = client.response()) << c.name;
        EXPECT_EQ(answer.result(), c.status) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(folder.path() / "editor-uploads"));
}

// An accepted upload goes to its private file as it arrives; a broken one leaves nothing.
TEST_F(EditorHostTest, StreamsAnAcceptedUploadIntoItsFile) {
    const auto uploads = folder.path() / "editor-uploads";
    const auto sizes = [&] {
        std::vector<std::uintmax_t> found;
        for (const auto& entry : fs::directory_iterator(uploads))
            found.push_back(fs::file_size(entry.path()));
        return found;
    };
    const auto eventually = [](const std::function<bool()>& condition) {
        for (int tries = 0; tries < 400; ++tries) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return condition();
    };
    const std::string head = "POST /upload?name=part.bin HTTP/1.1\r\nHost: " + own_host +
                             "\r\nCookie: quorvane_editor=" + session_secret() +
                             "\r\nContent-Length: 3000\r\n\r\n";
    {
        RawClient client(host->port());
        client.send(head + std::string(1000, 'a'));
        EXPECT_TRUE(eventually([&] { return sizes() == std::vector<std::uintmax_t>{1000}; }));
        client.send(std::string(2000, 'b'));
        const auto answer = client.response();
        ASSERT_EQ(answer.result(), http::status::ok) << answer.body();
        const auto parsed = json::parse(answer.body());
        ASSERT_TRUE(parsed);
        const fs::path path = *parsed->if_object()->find("path")->if_string();
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  std::string(1000, 'a') + std::string(2000, 'b'));
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        fs::remove(path);
    }
    {
        RawClient client(host->port());
        client.send(head + std::string(500, 'c'));
        EXPECT_TRUE(eventually([&] { return sizes() == std::vector<std::uintmax_t>{500}; }));
    }
    EXPECT_TRUE(eventually([&] { return fs::is_empty(uploads); }));
}

TEST_F(EditorHostTest, ServesAtMostTheConnectionLimitAtOnce) {
    auto options = base_options();
    options.connection_limit = 3;
    start_host(options);
    const std::string get = "GET / HTTP/1.1\r\nHost: " + own_host + "\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> held;
    for (int index = 0; index < 3; ++index) {
        held.push_back(std::make_unique<RawClient>(host->port()));
        held.back()->send(get);
        EXPECT_EQ(held.back()->response().result(), http::status::ok);
    }
    {
        RawClient extra(host->port());
        extra.send(get);
        const auto answer = extra.response();
        EXPECT_EQ(answer.result(), http::status::service_unavailable);
        EXPECT_EQ(answer.body(), "busy");
    }
    held.pop_back();
    bool served = false;
    for (int tries = 0; tries < 200 && !served; ++tries) {
        RawClient next(host->port());
        next.send(get);
        served = next.response().result() == http::status::ok;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(served);
}

// The host's end of a connection sends small frames at once.
TEST_F(EditorHostTest, SetsNoDelayOnAcceptedConnections) {
    RawClient client(host->port());
    client.send("GET / HTTP/1.1\r\nHost: " + own_host + "\r\n\r\n");
    ASSERT_EQ(client.response().result(), http::status::ok);
    const auto client_port = client.socket().local_endpoint().port();
    std::optional<int> no_delay;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int descriptor = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t size = sizeof local;
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
            local.sin_family != AF_INET) {
            continue;
        }
        size = sizeof peer;
        if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
        if (ntohs(local.sin_port) != host->port() || ntohs(peer.sin_port) != client_port) continue;
        int value = 0;
        size = sizeof value;
        ASSERT_EQ(::getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &value, &size), 0);
        no_delay = value;
    }
    ASSERT_TRUE(no_delay.has_value()) << "the host's end of the connection was not found";
    EXPECT_NE(*no_delay, 0);
}

// Out of descriptors, the accept loop pauses between attempts and logs each pause once, instead
// of spinning; once descriptors are free again it serves the waiting connections.
TEST_F(EditorHostTest, AnAcceptLoopOutOfDescriptorsPausesAndRecovers) {
    net::io_context io;
    std::vector<tcp::socket> waiting;
    for (int index = 0; index < 4; ++index) waiting.emplace_back(io).open(tcp::v4());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    }
    log::CaptureSink capture;
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> fillers;
    for (int descriptor; (descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(descriptor);
    for (auto& socket : waiting) socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), host->port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    for (const int descriptor : fillers) ::close(descriptor);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    std::size_t warnings = 0;
    for (const auto& event : capture.events()) {
        if (event.message == "Failed to accept an editor connection") ++warnings;
    }
    EXPECT_GE(warnings, 1u);
    EXPECT_LE(warnings, 20u);

    const std::string get = "GET / HTTP/1.1\r\nHost: " + own_host + "\r\n\r\n";
    for (auto& socket : waiting) {
        net::write(socket, net::buffer(get));
        beast::tcp_stream stream(std::move(socket));
        stream.expires_after(std::chrono::seconds(10));
        beast::flat_buffer buffer;
        http::response<http::string_body> answer;
        ASSERT_NO_THROW(http::read(stream, buffer, answer));
        EXPECT_EQ(answer.result(), http::status::ok);
    }
}

// Another account's connections are closed at accept, before they are counted: however many it
// holds open, the page still loads.
TEST_F(EditorHostTest, ServesOnlyTheUserRunningQuorvane) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
    struct stat setpriv {};
    if (::stat("/usr/bin/setpriv", &setpriv) != 0) GTEST_SKIP() << "setpriv is not installed";
    log::CaptureSink capture;
    const std::string script = "trap \"\" PIPE; echo $$; for i in $(seq 80); do exec {fd}<>/dev/tcp/127.0.0.1/" +
                               std::to_string(host->port()) + " || break; done; echo ready; sleep 60";
    FILE* held = ::popen(("cd / && /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/bash -c '" +
                          script + "' 2>/dev/null")
                             .c_str(),
                         "r");
    ASSERT_NE(held, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, held), nullptr);
    const pid_t holder = static_cast<pid_t>(std::atoi(line));
    ASSERT_NE(std::fgets(line, sizeof line, held), nullptr);
    EXPECT_EQ(std::string(line), "ready\n");

    int served = 0;
    for (int load = 0; load < 20; ++load) {
        const auto answer = request(http::verb::get, "/");
        if (answer.result() == http::status::ok) ++served;
    }
    ::kill(holder, SIGKILL);
    ::pclose(held);
    EXPECT_EQ(served, 20);
    EXPECT_TRUE(capture.contains(log::Level::Warn, "desktop_lib::editor_host",
                                 "Refused an editor connection that does not come from the user running Quorvane"));
}

// A connection that has not shown the session gets a short time for a whole header; one that has
// keeps the usual time between its requests.
TEST_F(EditorHostTest, BoundsTheTimeToAWholeHeaderWithoutASession) {
    auto options = base_options();
    options.header_limit_without_session = std::chrono::milliseconds(300);
    start_host(options);
    const auto ended_within = [](RawClient& client, std::chrono::seconds limit) {
        beast::tcp_stream stream(std::move(client.socket()));
        stream.expires_after(limit);
        std::array<char, 256> bytes{};
        boost::system::error_code error;
        while (!error) (void)stream.read_some(net::buffer(bytes), error);
        return error != beast::error::timeout;
    };
    RawClient silent(host->port());
    silent.send("GET / HTTP/1.1\r\nHost: " + own_host + "\r\n");
    EXPECT_TRUE(ended_within(silent, std::chrono::seconds(10)));

    RawClient known(host->port());
    known.send("GET / HTTP/1.1\r\nHost: " + own_host + "\r\nCookie: quorvane_editor=" + session_secret() +
               "\r\n\r\n");
    ASSERT_EQ(known.response().result(), http::status::ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    known.send("GET / HTTP/1.1\r\nHost: " + own_host + "\r\n\r\n");
    EXPECT_EQ(known.response().result(), http::status::ok);
}

// A page that stops reading is closed once its queue passes the bound, instead of growing it.
TEST_F(EditorHostTest, ClosesAPageThatStopsReadingPastTheBound) {
    auto options = base_options();
    options.page_backlog_bytes = 256 * 1024;
    options.page_backlog_frames = 1000;
    start_host(options);
    auto page = std::make_unique<Page>();
    auto& lowest = beast::get_lowest_layer(page->ws);
    lowest.socket().open(tcp::v4());
    lowest.socket().set_option(net::socket_base::receive_buffer_size(4096));
    lowest.connect(tcp::endpoint(net::ip::address_v4::loopback(), host->port()));
    const auto cookie = with_cookie();
    page->ws.set_option(websocket::stream_base::decorator([cookie](websocket::request_type& req) {
        for (const auto& [name, value] : cookie) req.set(name, value);
    }));
    page->ws.handshake(own_host, "/ipc");
    call(*page, 1, "echo");

    log::CaptureSink capture;
    const std::string payload = "\"" + std::string(2048, 'p') + "\"";
    constexpr int emitted = 10000;  // about 20 MB
    for (int index = 0; index < emitted; ++index) ASSERT_TRUE(layer.handle().emit("flood", payload));
    EXPECT_TRUE(capture.contains(log::Level::Warn, "desktop_lib::editor_host",
                                 "An editor page stopped reading; closing it"));

    int received = 0;
    lowest.expires_after(std::chrono::seconds(30));
    try {
        while (received < emitted) {
            (void)page->read();
            ++received;
        }
    } catch (const boost::system::system_error&) {
    }
    EXPECT_LT(received, emitted);
}

// A close frame with a code no endpoint may send is answered with 1002; a valid one is echoed.
TEST_F(EditorHostTest, AnswersAnInvalidCloseCodeWith1002) {
    for (const auto& [sent, expected] : std::vector<std::pair<unsigned, unsigned>>{
             {5000, 1002}, {65535, 1002}, {999, 1002}, {1005, 1002}, {1000, 1000}, {4000, 4000}}) {
        auto page = open_page(with_cookie());
        call(*page, 1, "echo");
        auto& socket = beast::get_lowest_layer(page->ws).socket();
        // A masked close frame with a two-byte code (mask of zeros).
        const unsigned char frame[] = {0x88,
                                       0x82,
                                       0,
                                       0,
                                       0,
                                       0,
                                       static_cast<unsigned char>(sent >> 8),
                                       static_cast<unsigned char>(sent & 0xff)};
        net::write(socket, net::buffer(frame, sizeof frame));
        unsigned char head[4] = {};
        boost::system::error_code error;
        net::read(socket, net::buffer(head, sizeof head), error);
        ASSERT_FALSE(error) << sent << ": " << error.message();
        EXPECT_EQ(head[0], 0x88) << sent;
        EXPECT_EQ((head[2] << 8) | head[3], static_cast<int>(expected)) << sent;
    }
}

// A frame begun and never finished must not hold a page's connection, and its slot, forever.
TEST_F(EditorHostTest, ClosesAPageWhoseFrameDoesNotArriveInTime) {
    auto options = base_options();
    options.page_frame_limit = std::chrono::milliseconds(300);
    start_host(options);
    auto page = open_page(with_cookie());
    call(*page, 1, "echo");
    auto& socket = beast::get_lowest_layer(page->ws).socket();
    // The head of a masked text frame of 100 bytes, and only 4 of them.
    const unsigned char partial[] = {0x81, 0x80 | 100, 0, 0, 0, 0, 'a', 'b', 'c', 'd'};
    net::write(socket, net::buffer(partial, sizeof partial));
    // Without the bound nothing ever arrives, and the wait gives up.
    pollfd entry{socket.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 10'000), 1) << "the page's connection stayed open";
    char byte = 0;
    EXPECT_LE(::recv(socket.native_handle(), &byte, 1, 0), 0) << "the host answered instead of closing";
}

TEST_F(EditorHostTest, RefusesWindowLayerCommandsTheCapabilityDoesNotGrant) {
    auto page = open_page(with_cookie());
    int id = 1;
    for (const std::string cmd :
         {"plugin:process|exit", "plugin:window|hide", "plugin:window|close", "plugin:fs|size",
          "plugin:shell|spawn", "plugin:shell|execute", "plugin:fs|read_file", "plugin:window|set_title"}) {
        EXPECT_EQ(call(*page, id, cmd), "{\"id\":" + std::to_string(id) +
                                            ",\"ok\":false,\"error\":\"Command " + cmd +
                                            " not allowed by ACL\"}");
        ++id;
    }
    const auto shown = call(*page, id, "plugin:window|show");
    EXPECT_EQ(shown, "{\"id\":" + std::to_string(id++) + ",\"ok\":true,\"result\":null}");
    EXPECT_NE(call(*page, id++, "plugin:opener|open_url", "{\"url\":\"file:///etc/passwd\"}")
                  .find("Not allowed to open url"),
              std::string::npos);
    const auto resolved = call(*page, id++, "plugin:path|resolve_directory", "{\"directory\":\"AppData\"}");
    EXPECT_NE(resolved.find(folder.path().string()), std::string::npos) << resolved;
    EXPECT_NE(
        call(*page, id++, "plugin:path|resolve_directory", "{\"directory\":\"AppData\",\"path\":\"../x\"}")
            .find("\"ok\":false"),
        std::string::npos);
    const auto save =
        call(*page, id++, "plugin:dialog|save", "{\"options\":{\"defaultPath\":\"../../p.json\"}}");
    EXPECT_NE(save.find((folder.path() / "editor-exports" / "p.json").string()), std::string::npos) << save;
}

// The save dialog suggests a name the import filter still finds, in the user's own script, and
// the download offers it as it is.
TEST_F(EditorHostTest, SuggestsExportNamesWithTheirExtensionAndTheirLetters) {
    auto page = open_page(with_cookie());
    const auto suggested = [&](int id, const std::string& wanted) {
        const auto answer =
            json::parse(call(*page, id, "plugin:dialog|save",
                             "{\"options\":{\"defaultPath\":\"" + wanted +
                                 "\",\"filters\":[{\"name\":\"Json Filter\",\"extensions\":[\"quorvane-profile\"]}]}}"));
        const auto* result = answer ? answer->if_object()->find("result") : nullptr;
        return result && result->is_string() ? fs::path(*result->if_string()) : fs::path();
    };
    const auto kitchen = suggested(1, "Кухня.quorvane-profile");
    EXPECT_EQ(kitchen, folder.path() / "editor-exports" / "Кухня.quorvane-profile");
    const auto long_name = suggested(2, std::string(500, 'n') + ".quorvane-profile");
    EXPECT_EQ(long_name.filename().extension(), ".quorvane-profile") << long_name;
    // The browser saves it through "<name>.crdownload" and may add " (999)": both still fit a name.
    const auto browser_room = std::string_view(".crdownload (999)").size();
    EXPECT_LE(long_name.filename().string().size() + browser_room, 255u);
    // A profile whose name is empty.
    EXPECT_EQ(suggested(3, ".quorvane-profile").filename(), "export.quorvane-profile");

    folder.write("editor-exports/Кухня.quorvane-profile", "exported");
    const auto download =
        request(http::verb::get, "/download/%D0%9A%D1%83%D1%85%D0%BD%D1%8F.quorvane-profile", with_cookie());
    EXPECT_EQ(download.body(), "exported");
    EXPECT_NE(std::string(download[http::field::content_disposition])
                  .find("filename*=UTF-8''%D0%9A%D1%83%D1%85%D0%BD%D1%8F.quorvane-profile"),
              std::string::npos)
        << download[http::field::content_disposition];
    // A stored name too long for the browser is offered shorter, as a profile still.
    const std::string stored = std::string(230, 'n') + ".quorvane-profile";
    folder.write("editor-exports/" + stored, "exported");
    const auto disposition =
        std::string(request(http::verb::get, "/download/" + stored, with_cookie())[http::field::content_disposition]);
    const auto offered = disposition.substr(disposition.find("''") + 2);
    EXPECT_TRUE(offered.starts_with("nnn") && offered.ends_with(".quorvane-profile")) << disposition;
    EXPECT_LE(offered.size() + browser_room, 255u) << disposition;
}

TEST_F(EditorHostTest, DeliversEventsInOrderToEveryPageAndBeforeTheAnswer) {
    // With no page open, emitters may skip building their payloads.
    EXPECT_FALSE(layer.handle().events_heard());
    auto first = open_page(with_cookie());
    auto second = open_page({{"Authorization", "Bearer " + token}});
    // Both sockets are registered once each has answered a call.
    call(*first, 1, "echo");
    call(*second, 1, "echo");
    for (int index = 0; index < 20; ++index) {
        ASSERT_TRUE(layer.handle().emit("tick", std::to_string(index)));
    }
    for (auto* page : {first.get(), second.get()}) {
        for (int index = 0; index < 20; ++index) {
            EXPECT_EQ(page->read(), "{\"event\":\"tick\",\"payload\":" + std::to_string(index) + "}");
        }
    }
    first->send("{\"id\":7,\"cmd\":\"emit_then_answer\",\"args\":{}}");
    EXPECT_EQ(first->read(), "{\"event\":\"before-answer\",\"payload\":{\"n\":1}}");
    EXPECT_EQ(first->read(), "{\"id\":7,\"ok\":true,\"result\":true}");
    EXPECT_EQ(second->read(), "{\"event\":\"before-answer\",\"payload\":{\"n\":1}}");
    EXPECT_TRUE(layer.handle().events_heard());
    first.reset();
    EXPECT_TRUE(layer.handle().events_heard());
    second.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (layer.handle().events_heard() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(layer.handle().events_heard()) << "the last page closed";

    // After the stop, emitting still succeeds: nobody is there to miss it.
    host->stop();
    EXPECT_TRUE(layer.handle().emit("tick", "1"));
}

// Revealing opens the private forwarding page with the desktop's opener, never the address
// itself (its token would show in the opener's arguments), and only while no page is open.
TEST_F(EditorHostTest, RevealOpensTheForwardingPageOnlyWhileNoPageIsOpen) {
    const fs::path bin = folder.path() / "bin";
    const fs::path record = folder.path() / "opened.txt";
    fs::create_directories(bin);
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* old_display = std::getenv("DISPLAY");
    const std::string saved_display = old_display ? old_display : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ::setenv("DISPLAY", ":97", 1);
    const auto lines = [&] {
        std::vector<std::string> seen;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) seen.push_back(line);
        return seen;
    };

    reveal_main_window(layer.handle());
    for (int tries = 0; tries < 200 && lines().empty(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const auto opened = lines();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), (folder.path() / "editor-open.html").string());
    EXPECT_EQ(opened.front().find(token), std::string::npos);
    std::ifstream forward(opened.front());
    const std::string page((std::istreambuf_iterator<char>(forward)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find("url=" + host->address() + "\""), std::string::npos) << page;
    struct stat info {};
    ASSERT_EQ(::stat(opened.front().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A page is open: the reveal leaves the browser alone.
    auto page_socket = open_page(with_cookie());
    EXPECT_EQ(call(*page_socket, 1, "plugin:app|version"), R"({"id":1,"ok":true,"result":"9.8.7"})");
    reveal_main_window(layer.handle());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(lines().size(), 1u);

    ::setenv("PATH", old_path.c_str(), 1);
    if (old_display) {
        ::setenv("DISPLAY", saved_display.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    host->stop();
    EXPECT_FALSE(fs::exists(folder.path() / "editor-open.html"));
}

#ifdef QUORVANE_EDITOR_APP_WORK
TEST_F(EditorHostTest, AForwardingPageThatCannotBeWrittenLeavesTheEditorRunning) {
    host->stop();
    host.reset();
    // Something else sits where the forwarding page goes.
    fs::create_directories(folder.path() / "editor-open.html" / "inside");
    log::CaptureSink capture;
    EditorHostOptions options;
    options.print_address = false;
    auto started = start_editor_host(
        pool.executor(), layer.handle(), []() -> std::optional<CommandContext> { return std::nullopt; },
        folder.path(), [] { return std::optional<std::uint16_t>(8723); }, options);
    ASSERT_TRUE(started) << started.error();
    host = *started;
    EXPECT_TRUE(fs::exists(folder.path() / "editor.url"));
    EXPECT_TRUE(capture.contains(log::Level::Warn, "desktop_lib::editor_host",
                                 "Could not write the editor's forwarding page"));

    reveal_main_window(layer.handle());
    bool logged = false;
    for (int tries = 0; tries < 200 && !logged; ++tries) {
        logged = capture.contains(log::Level::Info, "desktop_lib::editor_host",
                                  "The editor page was not opened", {{"reason", "no forwarding page"}});
        if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(logged);
    host->stop();
    EXPECT_FALSE(fs::exists(folder.path() / "editor.url"));
    // The stop removes only the file it wrote.
    EXPECT_TRUE(fs::is_directory(folder.path() / "editor-open.html" / "inside"));
}

TEST_F(EditorHostTest, HeadlessChromiumLoadsThePageOverTheCookie) {
    const fs::path modules = fs::path(QUORVANE_EDITOR_APP_WORK) / "node_modules";
    if (!fs::exists("/usr/bin/chromium") || !fs::exists(modules / "playwright-core")) {
        GTEST_SKIP() << "chromium or playwright-core is not installed";
    }
    quorvane::testing::TempFolder profile;
    const std::string script = QUORVANE_EDITOR_HOST_TEST_DIR "/page_check.mjs";
    const std::string command = "node '" + script + "' '" + modules.string() + "' '" + host->address() +
                                "' '" + profile.path().string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[512];
    while (const auto got = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("page ok"), std::string::npos) << output;
}
#endif

}  // namespace
}  // namespace quorvane::desktop
