/*
 * Starts a server on a temporary folder tree and checks over HTTP which folder each URL prefix
 * reaches, which header its route adds and which requests end as 404 or 405. The fixture writes
 * the files first and then starts the server, so a test begins with a listening port and a known
 * tree. Requests go out through http_get or http_request, and the status, body and headers of the
 * answer are compared. The files have different texts, so a body tells which folder answered.
 */
#include "server/http/router.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/test_server.hpp"

namespace quorvane::server {
namespace {

using testing::http_get;
using testing::http_request;
using testing::TestServer;
namespace http = boost::beast::http;

class RouterTest : public ::testing::Test {
protected:
    RouterTest() {
        const auto& root = server.root();
        root.write("resources/client/index.html", "<html>client</html>");
        root.write("resources/client/app.js", "console.log(1)");
        root.write("data/files/photo.png", "png bytes");
        root.write("data/icons/star.svg", "<svg/>");
        // The same relative path lies in two plugin folders with different texts, so the body
        // shows which folder won. The next two names exist in one folder each, which makes the
        // lookup go on past folders that lack them.
        root.write("data/development-plugins/demo/panel.html", "development");
        root.write("data/plugins/demo/panel.html", "installed");
        root.write("data/plugins/demo/only-installed.txt", "installed only");
        root.write("resources/plugins/demo/builtin.txt", "built-in");
        // The log exists on disk, so a 404 for it comes from a rule and not from a missing file.
        root.write("resources/plugins/demo/logs/plugin.log", "log line");
        // Sits one level above data/files and data/icons: a dot-dot taken literally in
        // /files/../secret.txt would land exactly here.
        root.write("data/secret.txt", "application data");
        server.start();
    }

    [[nodiscard]] std::string header(const http::response<http::string_body>& response, http::field field) const {
        const auto found = response.find(field);
        return found == response.end() ? std::string("<none>") : std::string(found->value());
    }

    TestServer server;
};

TEST_F(RouterTest, TheClientFolderServesItsIndexWithoutCaching) {
    // The bare folder name answers 200 itself, with no redirect to the form with the slash.
    for (const char* target : {"/client", "/client/", "/client/index.html"}) {
        const auto response = http_get(server.port(), target);
        EXPECT_EQ(response.result(), http::status::ok) << target;
        EXPECT_EQ(response.body(), "<html>client</html>") << target;
        EXPECT_EQ(header(response, http::field::content_type), "text/html; charset=utf-8") << target;
        EXPECT_EQ(header(response, http::field::cache_control), "no-store") << target;
    }
}

TEST_F(RouterTest, HeadAnswersTheHeadersOfGet) {
    const auto response = http_request(server.port(), http::verb::head, "/client/app.js");
    EXPECT_EQ(response.result(), http::status::ok);
    // "console.log(1)" is 14 characters long: HEAD reports the length GET would send while its own
    // body stays empty.
    EXPECT_EQ(header(response, http::field::content_length), "14");
    EXPECT_EQ(header(response, http::field::cache_control), "no-store");
    EXPECT_EQ(response.body(), "");
}

TEST_F(RouterTest, EveryRouteAddsItsHeaderToEveryAnswerTheNotFoundIncluded) {
    struct Row {
        const char* target;
        http::status status;
        http::field field;
        const char* value;
    };
    const Row rows[] = {
        {"/client/missing.js", http::status::not_found, http::field::cache_control, "no-store"},
        {"/plugin/demo/panel.html", http::status::ok, http::field::access_control_allow_origin, "null"},
        {"/plugin/demo/missing.html", http::status::not_found, http::field::access_control_allow_origin, "null"},
        {"/plugin/nobody/panel.html", http::status::not_found, http::field::access_control_allow_origin, "null"},
        {"/files/photo.png", http::status::ok, http::field::access_control_allow_origin, "*"},
        {"/files/missing.png", http::status::not_found, http::field::access_control_allow_origin, "*"},
        {"/icons/star.svg", http::status::ok, http::field::access_control_allow_origin, "*"},
        {"/icons/missing.svg", http::status::not_found, http::field::access_control_allow_origin, "*"},
    };
    for (const auto& row : rows) {
        const auto response = http_get(server.port(), row.target);
        EXPECT_EQ(response.result(), row.status) << row.target;
        EXPECT_EQ(header(response, row.field), row.value) << row.target;
    }
    // The file holds plain text, so the type cannot have come from its content.
    EXPECT_EQ(header(http_get(server.port(), "/files/photo.png"), http::field::content_type), "image/png");
}

TEST_F(RouterTest, PathsOutsideTheRoutesAreNotFound) {
    // A prefix has to end at a segment boundary: /clients and /clientx begin like /client but do
    // not belong to it.
    for (const char* target : {"/", "/index.html", "/clients", "/clientx/index.html", "/ws", "/ws/other",
                               "/control", "/secret.txt", "/data/secret.txt"}) {
        const auto response = http_get(server.port(), target);
        EXPECT_EQ(response.result(), http::status::not_found) << target;
        // A static route would have put its header even on a 404, so the absence of both shows
        // that none of them took the request.
        EXPECT_EQ(header(response, http::field::cache_control), "<none>") << target;
        EXPECT_EQ(header(response, http::field::access_control_allow_origin), "<none>") << target;
    }
}

TEST_F(RouterTest, PluginFilesComeFromTheFirstFolderThatHoldsThem) {
    // The order is development, installed, built-in. The choice is made per file: the development
    // folder has a demo plugin too, yet only-installed.txt is still found further on.
    EXPECT_EQ(http_get(server.port(), "/plugin/demo/panel.html").body(), "development");
    EXPECT_EQ(http_get(server.port(), "/plugin/demo/only-installed.txt").body(), "installed only");
    EXPECT_EQ(http_get(server.port(), "/plugin/demo/builtin.txt").body(), "built-in");
    EXPECT_EQ(http_get(server.port(), "/plugin/demo/logs/plugin.log").result(), http::status::not_found);
}

TEST_F(RouterTest, TraversalOverHttpNeverLeavesTheFolder) {
    // Plain, encoded and mixed spellings of dot-dot. The fourth decodes to
    // /files/../../data/secret.txt, which climbs from data/files to the root and comes back down
    // to the existing file.
    for (const char* target : {"/files/../secret.txt", "/files/%2e%2e/secret.txt", "/files/..%2Fsecret.txt",
                               "/files/%2E%2E%2F%2E%2E%2Fdata%2Fsecret.txt", "/plugin/demo/../../secret.txt",
                               "/plugin/..%2F..%2Fsecret.txt", "/icons/.%2e/secret.txt", "/client/..%5c..%5csecret.txt"}) {
        const auto response = http_get(server.port(), target);
        EXPECT_EQ(response.result(), http::status::not_found) << target;
        EXPECT_NE(response.body(), "application data") << target;
    }
    // The encoded target still matches the /files route, so the refusal carries that route's
    // header.
    EXPECT_EQ(header(http_get(server.port(), "/files/%2e%2e/secret.txt"), http::field::access_control_allow_origin), "*");
}

TEST_F(RouterTest, OnlyGetAndHeadReachTheStaticFolders) {
    // The target exists, so the method is the sole reason for the refusal.
    const auto response = http_request(server.port(), http::verb::post, "/client/index.html");
    EXPECT_EQ(response.result(), http::status::method_not_allowed);
    EXPECT_EQ(header(response, http::field::cache_control), "no-store");
    EXPECT_EQ(header(response, http::field::allow), "GET, HEAD");
}

TEST_F(RouterTest, AnUpgradeRouteAsksForGet) {
    // The handshake headers are complete, which leaves POST as the one thing wrong with the
    // request.
    const auto response = http_request(server.port(), http::verb::post, "/ws/client",
                                       {{"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                                        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                        {"Sec-WebSocket-Version", "13"}});
    EXPECT_EQ(response.result(), http::status::method_not_allowed);
    EXPECT_TRUE(server.sessions().registry->admitted().empty());
}

}  // namespace
}  // namespace quorvane::server
