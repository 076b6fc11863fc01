#include "desktop/window/editor_host.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <map>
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
        EditorHostOptions options;
        options.app_version = "9.8.7";
        options.upload_limit = 4096;
        options.print_address = false;
        auto started = start_editor_host(
            pool.executor(), layer.handle(),
            [this]() -> std::optional<CommandContext> {
                return CommandContext{layer.handle(), nullptr, nullptr, pool.executor()};
            },
            folder.path(), [] { return std::optional<std::uint16_t>(8723); }, options);
        ASSERT_TRUE(started) << started.error();
        host = *started;
        const auto& address = host->address();
        token = address.substr(address.find("#token=") + 7);
        own_host = "127.0.0.1:" + std::to_string(host->port());
    }
    void TearDown() override {
        if (host) host->stop();
        pool.stop();
        pool.join();
    }

    http::response<http::string_body> request(http::verb method, const std::string& target, Headers headers = {},
                                              std::string body = {}) {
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

    Headers with_cookie() { return {{"Cookie", "other=1; quorvane_editor=" + token}}; }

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
        beast::get_lowest_layer(page->ws).connect(tcp::endpoint(net::ip::address_v4::loopback(), host->port()));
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

TEST_F(EditorHostTest, TradesTheRightTokenForTheCookieAndRefusesAWrongOne) {
    const auto right = request(http::verb::post, "/session", {}, "{\"token\":\"" + token + "\"}");
    EXPECT_EQ(right.result(), http::status::no_content);
    EXPECT_EQ(right[http::field::set_cookie], "quorvane_editor=" + token + "; HttpOnly; SameSite=Strict; Path=/");

    std::string wrong_token = token;
    wrong_token[10] = wrong_token[10] == 'a' ? 'b' : 'a';
    for (const std::string& body : {"{\"token\":\"" + wrong_token + "\"}", std::string("{\"token\":\"\"}"),
                                   std::string("{}"), std::string("not json"),
                                   "{\"token\":\"" + token + "\",\"x\":1}"}) {
        const auto refused = request(http::verb::post, "/session", {}, body);
        EXPECT_EQ(refused.result(), http::status::forbidden) << body;
        EXPECT_EQ(refused.count(http::field::set_cookie), 0u) << body;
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
    const std::vector<Case> cases = {
        {"rebound host", "/", {{"Host", "evil.example:" + port}}},
        {"other port", "/", {{"Host", "127.0.0.1:1"}}},
        {"foreign origin", "/asset/files/a.png", {{"Origin", "http://evil.example"}, {"Cookie", "quorvane_editor=" + token}}},
        {"no cookie", "/asset/files/a.png", {}},
        {"wrong cookie", "/asset/files/a.png", {{"Cookie", "quorvane_editor=" + std::string(64, '0')}}},
        {"wrong bearer", "/download/x", {{"Authorization", "Bearer " + token.substr(1)}}},
        {"cookie name prefix", "/asset/files/a.png", {{"Cookie", "xquorvane_editor=" + token}}},
    };
    folder.write("files/a.png", "png");
    for (const auto& c : cases) {
        EXPECT_EQ(request(http::verb::get, c.target, c.headers).result(), http::status::forbidden) << c.name;
    }
    EXPECT_EQ(request(http::verb::get, "/asset/files/a.png", {{"Authorization", "Bearer " + token}}).body(), "png");
    EXPECT_EQ(request(http::verb::get, "/", {{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}})
                  .result(),
              http::status::ok);
    EXPECT_THROW(open_page({}), boost::system::system_error);
    EXPECT_THROW(open_page({{"Cookie", "quorvane_editor=" + std::string(64, 'f')}}), boost::system::system_error);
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
         {"/asset/db.sqlite", "/asset/files/../db.sqlite", "/asset/files/%2e%2e/db.sqlite", "/asset/files/link.png",
          "/asset/icons/linked/secret.png", "/asset/files-evil/x.png", "/asset/files/folder", "/asset/files",
          "/asset/files/missing.png", "/asset//etc/passwd", "/asset/%2fetc%2fpasswd", "/asset/files/a%00.png",
          "/asset/files/%zz", "/asset/"}) {
        const auto refused = request(http::verb::get, target, with_cookie());
        EXPECT_EQ(refused.result(), http::status::not_found) << target;
        EXPECT_EQ(refused.body().find("secret"), std::string::npos) << target;
    }
}

TEST_F(EditorHostTest, StoresUploadsPrivatelyCapsThemAndServesExports) {
    const auto stored = request(http::verb::post, "/upload?name=..%2F..%2Fmy%20pic.png", with_cookie(), "bytes");
    ASSERT_EQ(stored.result(), http::status::ok);
    const auto answer = json::parse(stored.body());
    ASSERT_TRUE(answer);
    const fs::path path = *answer->if_object()->find("path")->if_string();
    EXPECT_EQ(path.parent_path(), folder.path() / "editor-uploads");
    EXPECT_TRUE(path.filename().string().ends_with("-my_pic.png")) << path;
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
    for (const std::string target : {"/download/..%2Fdb.sqlite", "/download/../db.sqlite", "/download/", "/download/..",
                                     "/download/missing"}) {
        EXPECT_EQ(request(http::verb::get, target, with_cookie()).result(), http::status::not_found) << target;
    }
}

TEST_F(EditorHostTest, AnswersCallsAndRejectsUnknownOnes) {
    auto page = open_page(with_cookie());
    EXPECT_EQ(call(*page, 1, "echo", "{\"a\":[1,2]}"), "{\"id\":1,\"ok\":true,\"result\":{\"a\":[1,2]}}");
    EXPECT_EQ(call(*page, 2, "x"), "{\"id\":2,\"ok\":false,\"error\":\"Command x not found\"}");
    EXPECT_EQ(call(*page, 3, "plugin:app|version"), "{\"id\":3,\"ok\":true,\"result\":\"9.8.7\"}");
    // A frame that has an id but is not a call is answered with the reason.
    page->send("{\"id\":4,\"cmd\":\"echo\",\"args\":[]}");
    EXPECT_EQ(page->read(), "{\"id\":4,\"ok\":false,\"error\":\"invalid call frame: `args` must be an object\"}");
    // An unreadable one is dropped, and the socket goes on.
    page->send("{\"cmd\":\"echo\"");
    EXPECT_EQ(call(*page, 5, "echo"), "{\"id\":5,\"ok\":true,\"result\":{}}");
}

TEST_F(EditorHostTest, RefusesWindowLayerCommandsTheCapabilityDoesNotGrant) {
    auto page = open_page(with_cookie());
    int id = 1;
    for (const std::string cmd : {"plugin:process|exit", "plugin:window|hide", "plugin:window|close",
                                  "plugin:fs|size", "plugin:shell|spawn", "plugin:shell|execute", "plugin:fs|read_file",
                                  "plugin:window|set_title"}) {
        EXPECT_EQ(call(*page, id, cmd), "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"Command " + cmd +
                                            " not allowed by ACL\"}");
        ++id;
    }
    const auto shown = call(*page, id, "plugin:window|show");
    EXPECT_EQ(shown, "{\"id\":" + std::to_string(id++) + ",\"ok\":true,\"result\":null}");
    EXPECT_NE(call(*page, id++, "plugin:opener|open_url", "{\"url\":\"file:///etc/passwd\"}").find("Not allowed to open url"),
              std::string::npos);
    const auto resolved = call(*page, id++, "plugin:path|resolve_directory", "{\"directory\":\"AppData\"}");
    EXPECT_NE(resolved.find(folder.path().string()), std::string::npos) << resolved;
    EXPECT_NE(call(*page, id++, "plugin:path|resolve_directory", "{\"directory\":\"AppData\",\"path\":\"../x\"}")
                  .find("\"ok\":false"),
              std::string::npos);
    const auto save = call(*page, id++, "plugin:dialog|save", "{\"options\":{\"defaultPath\":\"../../p.json\"}}");
    EXPECT_NE(save.find((folder.path() / "editor-exports" / "p.json").string()), std::string::npos) << save;
}

TEST_F(EditorHostTest, DeliversEventsInOrderToEveryPageAndBeforeTheAnswer) {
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
    for (int tries = 0; tries < 200 && lines().empty(); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(25));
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
        pool.executor(), layer.handle(), []() -> std::optional<CommandContext> { return std::nullopt; }, folder.path(),
        [] { return std::optional<std::uint16_t>(8723); }, options);
    ASSERT_TRUE(started) << started.error();
    host = *started;
    EXPECT_TRUE(fs::exists(folder.path() / "editor.url"));
    EXPECT_TRUE(capture.contains(log::Level::Warn, "desktop_lib::editor_host", "Could not write the editor's forwarding page"));

    reveal_main_window(layer.handle());
    bool logged = false;
    for (int tries = 0; tries < 200 && !logged; ++tries) {
        logged = capture.contains(log::Level::Info, "desktop_lib::editor_host", "The editor page was not opened",
                                  {{"reason", "no forwarding page"}});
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
    const std::string command = "node '" + script + "' '" + modules.string() + "' '" + host->address() + "' '" +
                                profile.path().string() + "' 2>&1";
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
