/*
 * Opens WebSocket connections to a running server and checks in which order an upgrade is judged
 * and what the peer sees. The opening handshake comes first, then the peer's address on the plugin
 * and editor routes, then the credentials. The first two refuse with a plain HTTP status, while
 * bad credentials are upgraded and then closed with a code. A grant is looked at again once the
 * upgrade is complete. The fixture adds its grants before the server starts, attempt() runs one
 * conversation and returns it as a Seen, and the captured log is checked beside it.
 */
#include "server/http/ws_upgrade.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/log/log.hpp"
#include "kit/log/sink.hpp"
#include "tests/support/server/local_address.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/test_server.hpp"
#include "tests/support/server/test_tokens.hpp"

namespace quorvane::server {
namespace {

using testing::FakeEditorGrant;
using testing::FakePluginGrant;
using testing::RecordedAuthFailure;
using testing::TestServer;
using testing::TestWsClient;
namespace http = boost::beast::http;

using testing::plugin_token;
// Belongs to a grant for API version 2, so it is a known token that still cannot be used with
// version 1.
const std::string other_plugin_token = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
using testing::editor_token;
// Well formed, so it passes the parser and fails at the grant lookup. The two tests about revoked
// grants add a grant for it themselves.
const std::string unknown_token = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// What a peer sees of one upgrade attempt.
struct Seen {
    // False for a plain HTTP refusal; then status and body alone are filled in.
    bool upgraded = false;
    std::optional<std::string> subprotocol;
    std::vector<std::string> messages;
    // Stays 0 unless the attempt read until the server closed, so a 0 does not prove that no close
    // frame came.
    std::uint16_t close_code = 0;
    std::string close_reason;
    // The HTTP status of the handshake, 101 when the upgrade went through.
    unsigned status = 0;
    std::string body;
};

class UpgradeTest : public ::testing::Test {
protected:
    UpgradeTest() {
        // The plugin ids and generations come back in the recorded failures: demo with 7, old with
        // 3. A test that expects a record has to match these numbers.
        server.sessions().grants->add_plugin_grant(plugin_token, {.plugin_id = "demo", .spawn_generation = 7});
        server.sessions().grants->add_plugin_grant(other_plugin_token,
                                                   {.plugin_id = "old", .spawn_generation = 3, .api_version = 2});
        server.sessions().grants->add_editor_grant(editor_token, {.plugin_id = "demo", .session_id = "session-1"});
        server.start();
    }

    // How much of the conversation to wait for.
    enum class Read { UntilClosed, FirstMessage, Nothing };

    // Connects, reads what the server sends (until it closes, or its first message), then
    // closes from this side.
    Seen attempt(TestWsClient::Options options, Read read = Read::UntilClosed) {
        TestWsClient client(server.port(), std::move(options));
        Seen seen;
        // Taken before the open check, because a refused upgrade has nothing else to report.
        seen.status = client.response.result_int();
        seen.body = client.response.body();
        if (!client.open()) return seen;
        seen.upgraded = true;
        seen.subprotocol = client.subprotocol();
        // Fits attempts that the server ends itself. A test of an admitted peer asks for
        // FirstMessage or Nothing, as it has no close from the server to wait for.
        if (read == Read::UntilClosed) {
            seen.messages = client.read_until_closed();
            // The close frame is known once the reading has ended, so this has to follow
            // read_until_closed.
            std::tie(seen.close_code, seen.close_reason) = client.close_frame();
            return seen;
        }
        if (read == Read::FirstMessage) {
            // If nothing arrives the list stays empty, and a test that expects a greeting fails on
            // its own comparison.
            if (auto first = client.read()) seen.messages.push_back(*first);
        }
        client.close();
        return seen;
    }

    // Declared before the server, so it is built first and destroyed last, and is there for what
    // the server logs while it starts and stops.
    log::CaptureSink capture;
    TestServer server;
};

TEST_F(UpgradeTest, TheOpeningHandshakeIsCheckedFirstOnEveryRoute) {
    struct Row {
        const char* target;
        http::field field;
        const char* value;
        unsigned status;
    };
    // Each row spoils one header of an otherwise good handshake. An unsupported WebSocket version
    // gets 426, the other faults 400. The editor row even offers plugin credentials, yet the
    // answer is about the handshake.
    const Row rows[] = {
        {"/ws/client", http::field::upgrade, "h2c", 400},
        {"/ws/plugin", http::field::connection, "keep-alive", 400},
        {"/ws/editor", http::field::sec_websocket_key, "", 400},
        {"/ws/plugin", http::field::sec_websocket_version, "8", 426},
    };
    // Empty on a machine with no other address; the rows then run over loopback and still check
    // the handshake.
    const auto remote = testing::non_loopback_address();
    for (const auto& row : rows) {
        // A remote peer with a broken handshake gets the handshake's refusal, not the loopback one.
        TestWsClient::Options options{.target = row.target,
                                      .protocols = plugin_token + ",quorvane-plugin-v1",
                                      .headers = {{std::string(http::to_string(row.field)), row.value}}};
        // Binding the client's own end to this address as well is what makes the server see a peer
        // from outside loopback.
        if (remote) options.address = options.local_address = *remote;
        const Seen seen = attempt(options);
        EXPECT_FALSE(seen.upgraded) << row.target;
        // A 403 on the plugin or editor rows would mean that the address was judged before the
        // handshake.
        EXPECT_EQ(seen.status, row.status) << row.target;
    }
    // No credentials were looked at, so no failure was recorded against a plugin.
    EXPECT_TRUE(server.sessions().plugins->failures().empty());
}

TEST_F(UpgradeTest, ClientsUpgradeFromAnyAddressWithoutASubprotocol) {
    // The second attempt offers a name the plugin route knows, and the client route still selects
    // none.
    std::vector<TestWsClient::Options> attempts{{}, {.protocols = "quorvane-plugin-v1, chat"}};
    if (const auto remote = testing::non_loopback_address()) {
        attempts.push_back({.address = *remote, .local_address = *remote});
    }
    for (auto& options : attempts) {
        TestWsClient client(server.port(), options);
        // Stops the test here, since sending on a connection that did not open would tell nothing.
        ASSERT_TRUE(client.open()) << client.handshake_error.message();
        EXPECT_EQ(client.subprotocol(), std::nullopt);
        // The answer shows that messages pass in both directions after the upgrade, not just that
        // the handshake succeeded.
        client.send("echo hello");
        EXPECT_EQ(client.read(), "hello");
        client.close();
    }
}

TEST_F(UpgradeTest, AClientPageFromAnotherOriginIsRefused) {
    // The port is known once the server runs, so the rows are built from it at run time.
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
    struct Row {
        std::string origin;
        bool allowed;
    };
    // Scheme and host are compared without regard to case, but the whole origin has to match. A
    // comparison of the beginning would accept the row that adds more host text after the port,
    // and one of host and port alone would accept the row with a name before the @ sign. The row
    // without a port means port 80, which is not the server's.
    const Row rows[] = {{own, true},
                        {"HTTP://127.0.0.1:" + std::to_string(server.port()), true},
                        {"http://127.0.0.1:1", false},
                        {"http://evil.example", false},
                        {"null", false},
                        {"file://", false},
                        // Look-alikes of the server's own origin.
                        {own + ".evil.example", false},
                        {"http://evil.example@127.0.0.1:" + std::to_string(server.port()), false},
                        {"http://127.0.0.1", false},
                        {"ws://127.0.0.1:" + std::to_string(server.port()), false},
                        {"", false}};
    for (const auto& row : rows) {
        // An allowed page is admitted and stays connected, so the attempt closes at once without
        // reading.
        const Seen seen = attempt({.headers = {{"Origin", row.origin}}}, Read::Nothing);
        EXPECT_EQ(seen.upgraded, row.allowed) << row.origin;
        EXPECT_EQ(seen.status, row.allowed ? 101u : 403u) << row.origin;
    }
}

TEST_F(UpgradeTest, EditorAndPluginRoutesRefuseRemotePeersBeforeAnyCredentialCheck) {
    const auto remote = testing::non_loopback_address();
    // The refusal cannot be provoked over loopback, so the test reports itself as skipped instead
    // of passing without a check.
    if (!remote) GTEST_SKIP() << "this machine has no address outside 127.0.0.0/8";
    struct Row {
        const char* target;
        std::string protocols;
        const char* message;
    };
    // The tokens are good ones. From loopback the second row would be upgraded and closed with
    // 4003; here the address is judged first and the version plays no part.
    const Row rows[] = {{"/ws/plugin", plugin_token + ",quorvane-plugin-v1", "Plugin rejected: non-loopback peer"},
                        {"/ws/plugin", plugin_token + ",quorvane-plugin-v2", "Plugin rejected: non-loopback peer"},
                        {"/ws/editor", editor_token + ",quorvane-editor-v1", "Editor rejected: non-loopback peer"}};
    for (const auto& row : rows) {
        const Seen seen = attempt(
            {.target = row.target, .protocols = row.protocols, .address = *remote, .local_address = *remote});
        EXPECT_FALSE(seen.upgraded) << row.target;
        EXPECT_EQ(seen.status, 403u) << row.target;
        EXPECT_EQ(seen.body, "Non-loopback peer rejected") << row.target;
        EXPECT_TRUE(capture.contains(log::Level::Warn, "server::http", row.message)) << row.target;
    }
    // With a known token, a version mismatch would have left a record for demo. The empty list
    // shows that the check stopped before the grants.
    EXPECT_TRUE(server.sessions().plugins->failures().empty());
    EXPECT_TRUE(server.sessions().registry->admitted().empty());
}

// The bytes the day's log file would grow by: every line at INFO or above.
class LogBytes final : public log::Sink {
public:
    // Counts the characters of the formatted line, so long lines weigh more than short ones. Lines
    // below INFO are left out.
    void write(const log::Record& record) override {
        if (record.event.level >= log::Level::Info) bytes_ += log::format_line(record).size();
    }
    [[nodiscard]] std::size_t bytes() const { return bytes_.load(); }

private:
    // Atomic because log lines can come from the server's threads while the test holds the
    // counter.
    std::atomic<std::size_t> bytes_{0};
};

// A peer outside the machine asks as fast as it can: the log grows by a few lines a window, each
// kind of refusal still said, with the number held back.
TEST_F(UpgradeTest, RefusedUpgradesFromOnePeerGrowTheLogByLittle) {
    const auto remote = testing::non_loopback_address();
    if (!remote) GTEST_SKIP() << "this machine has no address outside 127.0.0.0/8";
    struct Row {
        const char* target;
        std::string protocols;
        const char* message;
    };
    const Row rows[] = {{"/ws/plugin", plugin_token + ",quorvane-plugin-v1", "Plugin rejected: non-loopback peer"},
                        {"/ws/editor", editor_token + ",quorvane-editor-v1", "Editor rejected: non-loopback peer"}};
    for (const auto& row : rows) {
        // A new counter for each row keeps the bytes of one route out of the limit of the other.
        // It is shared because the log holds it too until remove_sink.
        auto counter = std::make_shared<LogBytes>();
        log::add_sink(counter);
        const auto began = std::chrono::steady_clock::now();
        // The askers count from four threads at once, so both totals are atomic.
        std::atomic<std::size_t> requests{0};
        std::atomic<std::size_t> refused{0};
        std::vector<std::thread> askers;
        // Four clients at a time raise the request rate. Each attempt builds its own client, so
        // the threads share the fixture but no connection.
        for (int asker = 0; asker < 4; ++asker) {
            askers.emplace_back([&] {
                // The time is checked between attempts, so the last one may run past 8 seconds.
                // That is why the rates below use the measured duration and not 8.
                while (std::chrono::steady_clock::now() - began < std::chrono::seconds(8)) {
                    const Seen seen = attempt({.target = row.target, .protocols = row.protocols,
                                               .address = *remote, .local_address = *remote});
                    ++requests;
                    if (seen.status == 403u) ++refused;
                }
            });
        }
        // The threads hold references to the counters and to the row, so they have to end before
        // the totals are read and the loop moves on.
        for (auto& asker : askers) asker.join();
        // Holding back log lines must not change the answers: each request still gets its 403.
        EXPECT_EQ(refused.load(), requests.load()) << row.target;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // Taken out before the bytes are read, so both limits below are checked against the same
        // total.
        log::remove_sink(counter);
        const double per_second = static_cast<double>(counter->bytes()) / seconds;
        // 20480 bytes a second, or about 160 KiB over the 8 seconds.
        EXPECT_LT(per_second, 20.0 * 1024) << row.target << ": " << requests.load() << " requests";
        // Far less than a line of ~120 bytes a request, however fast a loaded machine lets the
        // askers go; and enough of them that the windows were tried.
        EXPECT_LT(counter->bytes(), requests.load() * 30) << row.target << ": " << requests.load() << " requests";
        // At 50 a second, 8 seconds give 400 requests. The limit above would then be 400 * 30 =
        // 12000 bytes, room for about 100 lines of 120 bytes, so one line per request would break
        // it.
        EXPECT_GT(static_cast<double>(requests.load()) / seconds, 50.0) << row.target;
        EXPECT_TRUE(capture.contains(log::Level::Warn, "server::http", row.message)) << row.target;
    }
    const auto events = capture.events();
    // One such line is enough: the field reports how many were held back, and a line written
    // before anything was suppressed need not have it.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const log::Event& event) {
        return event.message == "Editor rejected: non-loopback peer" && event.field("suppressed_from_peer") != nullptr;
    }));
}

// One refused request and its traces: what the peer receives, what is recorded against a plugin
// and what the log says.
struct PluginRow {
    const char* name;
    std::optional<std::string> protocols;
    std::uint16_t close_code;
    const char* close_reason;
    // The name the server selects in its answer, which can be set even when the credentials are
    // refused.
    std::optional<std::string> subprotocol;
    // Empty when the token leads to no grant, because there is then no plugin to record the
    // failure for.
    std::vector<RecordedAuthFailure> recorded;
    const char* warning;
};

// Takes the parameter through WithParamInterface, since TestWithParam would bring in a second
// ::testing::Test base beside that of UpgradeTest.
class PluginUpgrade : public UpgradeTest, public ::testing::WithParamInterface<PluginRow> {};

TEST_P(PluginUpgrade, RejectedRequestsUpgradeAndCloseWithACode) {
    const auto& row = GetParam();
    const Seen seen = attempt({.target = "/ws/plugin", .protocols = row.protocols});
    // Even a refused plugin is upgraded first: the close code and reason travel in a WebSocket
    // frame, which needs an open connection.
    ASSERT_TRUE(seen.upgraded);
    EXPECT_EQ(seen.subprotocol, row.subprotocol);
    // The authenticated greeting must not go out before the close.
    EXPECT_TRUE(seen.messages.empty());
    EXPECT_EQ(seen.close_code, row.close_code);
    EXPECT_EQ(seen.close_reason, row.close_reason);
    // Compares the whole list, so an unexpected extra record fails too.
    EXPECT_EQ(server.sessions().plugins->failures(), row.recorded);
    EXPECT_TRUE(capture.contains(log::Level::Warn, "server::http", row.warning));
    EXPECT_TRUE(server.sessions().registry->admitted().empty());
}

// The version is judged before the token, so an unknown token with version 2 gets 4003, not 4002.
// In that row the first version entry decides, while the exact v1 listed after it is still named
// in the answer. grant_of_another_version asks for the supported version 1 but its grant is for 2,
// which counts as bad credentials. Known tokens leave a record with their plugin and generation,
// demo with 7 and old with 3; the unknown ones leave none.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginUpgrade,
    ::testing::Values(
        PluginRow{"no_header", std::nullopt, 4002, "AuthenticationFailed", std::nullopt, {},
                  "Plugin rejected: missing subprotocol credentials"},
        PluginRow{"version_without_token", "quorvane-plugin-v1", 4002, "AuthenticationFailed", "quorvane-plugin-v1", {},
                  "Plugin rejected: missing subprotocol credentials"},
        PluginRow{"token_without_version", plugin_token, 4002, "AuthenticationFailed", std::nullopt, {},
                  "Plugin rejected: missing subprotocol credentials"},
        PluginRow{"editor_prefix", plugin_token + ",quorvane-editor-v1", 4002, "AuthenticationFailed", std::nullopt, {},
                  "Plugin rejected: missing subprotocol credentials"},
        PluginRow{"malformed_version", plugin_token + ",quorvane-plugin-v-1", 4002, "AuthenticationFailed",
                  std::nullopt, {}, "Plugin rejected: missing subprotocol credentials"},
        PluginRow{"known_token_other_version",
                  plugin_token + ",quorvane-plugin-v2",
                  4003,
                  "VersionMismatch",
                  std::nullopt,
                  {{"demo", 7, "VERSION_MISMATCH", "Plugin presented an unsupported API version (expected 1)"}},
                  "Plugin rejected: unsupported API version"},
        PluginRow{"unknown_token_other_version", unknown_token + ",quorvane-plugin-v2,quorvane-plugin-v1", 4003,
                  "VersionMismatch", "quorvane-plugin-v1", {}, "Plugin rejected: unsupported API version"},
        PluginRow{"unknown_token", unknown_token + ",quorvane-plugin-v1", 4002, "AuthenticationFailed",
                  "quorvane-plugin-v1", {}, "Plugin rejected: invalid or missing credentials"},
        PluginRow{"upper_case_token",
                  "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF,quorvane-plugin-v1", 4002,
                  "AuthenticationFailed", "quorvane-plugin-v1", {}, "Plugin rejected: invalid or missing credentials"},
        PluginRow{"grant_of_another_version",
                  other_plugin_token + ",quorvane-plugin-v1",
                  4002,
                  "AuthenticationFailed",
                  "quorvane-plugin-v1",
                  {{"old", 3, "AUTHENTICATION_FAILED", "Plugin credentials were rejected"}},
                  "Plugin rejected: invalid or missing credentials"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradeTest, AnAdmittedPluginIsGreetedWithAuthenticated) {
    // Waits for one message, since an admitted plugin stays connected after its greeting.
    const Seen seen = attempt({.target = "/ws/plugin", .protocols = "quorvane-plugin-v1, " + plugin_token}, Read::FirstMessage);
    ASSERT_TRUE(seen.upgraded);
    EXPECT_EQ(seen.subprotocol, "quorvane-plugin-v1");
    // Compared as text, so the order of the keys and the spacing count as well.
    EXPECT_EQ(seen.messages, std::vector<std::string>{R"({"type":"event","event":{"event":"authenticated"}})"});
    // The log says whether a token was present, not what it was.
    EXPECT_TRUE(capture.contains(log::Level::Info, "server::http", "Plugin WS upgrade request",
                                 {{"has_token", "true"}, {"api_version", "1"}}));
    EXPECT_TRUE(capture.contains(log::Level::Info, "server::http", "Plugin WS upgrade accepted, starting handshake"));
    EXPECT_TRUE(capture.contains(log::Level::Info, "server::http", "Plugin WS upgrade completed"));
}

TEST_F(UpgradeTest, AVersionWrittenWithALeadingZeroIsAdmittedButNamesNoSubprotocol) {
    // The parser reads v01 as 1, which admits the plugin. The answer cannot name v1, because a
    // WebSocket client has to fail a connection whose server selects a subprotocol it did not
    // offer.
    const Seen seen = attempt({.target = "/ws/plugin", .protocols = plugin_token + ",quorvane-plugin-v01"}, Read::FirstMessage);
    ASSERT_TRUE(seen.upgraded);
    EXPECT_EQ(seen.subprotocol, std::nullopt);
    // The one message is the greeting, so the connection was admitted despite the missing name.
    EXPECT_EQ(seen.messages.size(), 1u);
}

TEST_F(UpgradeTest, APluginGrantRevokedBeforeTheCompletionClosesWith4004) {
    // One validation is left: the check during the request uses it up, and the one after the
    // upgrade finds the grant gone. No timing or second thread is needed to hit the moment in
    // between.
    server.sessions().grants->add_plugin_grant(unknown_token, {.plugin_id = "late", .validations_left = 1});
    const Seen seen = attempt({.target = "/ws/plugin", .protocols = unknown_token + ",quorvane-plugin-v1"});
    ASSERT_TRUE(seen.upgraded);
    // 4002 here would mean that the first check had already failed.
    EXPECT_EQ(seen.close_code, 4004);
    EXPECT_EQ(seen.close_reason, "RevokedGrant");
    // The upgrade is logged as completed before the revocation is noticed, so both lines appear
    // for one request.
    EXPECT_TRUE(capture.contains(log::Level::Info, "server::http", "Plugin WS upgrade completed"));
    EXPECT_TRUE(capture.contains(log::Level::Warn, "server::http",
                                 "Plugin grant was revoked before the WebSocket became active"));
    // The second check comes before admission, so a revoked plugin never enters the registry.
    EXPECT_TRUE(server.sessions().registry->admitted().empty());
}

// Like PluginRow but with no recorded failures, since the editor tests compare the close, the log
// and the registry.
struct EditorRow {
    const char* name;
    std::optional<std::string> protocols;
    std::uint16_t close_code;
    const char* close_reason;
    std::optional<std::string> subprotocol;
    const char* warning;
};

// Combines the fixtures in the same way as PluginUpgrade, for the same single-base reason.
class EditorUpgrade : public UpgradeTest, public ::testing::WithParamInterface<EditorRow> {};

TEST_P(EditorUpgrade, RejectedRequestsUpgradeAndCloseWithACode) {
    const auto& row = GetParam();
    const Seen seen = attempt({.target = "/ws/editor", .protocols = row.protocols});
    // The editor route also delivers its refusal as a close code, so the upgrade has to succeed
    // first.
    ASSERT_TRUE(seen.upgraded);
    EXPECT_EQ(seen.subprotocol, row.subprotocol);
    EXPECT_EQ(seen.close_code, row.close_code);
    EXPECT_EQ(seen.close_reason, row.close_reason);
    EXPECT_TRUE(capture.contains(log::Level::Warn, "server::http", row.warning));
    EXPECT_TRUE(server.sessions().registry->admitted().empty());
}

// The editor's token with the plugin's prefix counts as missing credentials, because the parser
// for this route does not see a version at all. With its own prefix and version 2 the same token
// gets 4003. Apart from unknown_token, no row offers the exact v1 name, so none is selected.
INSTANTIATE_TEST_SUITE_P(
    Table, EditorUpgrade,
    ::testing::Values(EditorRow{"no_header", std::nullopt, 4002, "AuthenticationFailed", std::nullopt,
                                "Editor rejected: missing subprotocol credentials"},
                      EditorRow{"plugin_prefix", editor_token + ",quorvane-plugin-v1", 4002, "AuthenticationFailed",
                                std::nullopt, "Editor rejected: missing subprotocol credentials"},
                      EditorRow{"other_version", editor_token + ",quorvane-editor-v2", 4003, "VersionMismatch",
                                std::nullopt, "Editor rejected: unsupported API version"},
                      EditorRow{"unknown_token", unknown_token + ",quorvane-editor-v1", 4002,
                                "AuthenticationFailed", "quorvane-editor-v1", "Editor rejected: invalid credentials"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradeTest, AnAdmittedEditorPanelIsGreetedWithAuthenticated) {
    const Seen seen = attempt({.target = "/ws/editor", .protocols = editor_token + ",quorvane-editor-v1"}, Read::FirstMessage);
    ASSERT_TRUE(seen.upgraded);
    EXPECT_EQ(seen.subprotocol, "quorvane-editor-v1");
    // Editor panels get the same greeting text as plugins.
    EXPECT_EQ(seen.messages, std::vector<std::string>{R"({"type":"event","event":{"event":"authenticated"}})"});
}

TEST_F(UpgradeTest, AnEditorGrantGoneBeforeTheCompletionClosesWith4004) {
    // checks_left plays the part that validations_left has for plugins: the first check passes and
    // the one after the upgrade fails.
    server.sessions().grants->add_editor_grant(unknown_token,
                                               {.plugin_id = "demo", .session_id = "session-2", .checks_left = 1});
    const Seen seen = attempt({.target = "/ws/editor", .protocols = unknown_token + ",quorvane-editor-v1"});
    ASSERT_TRUE(seen.upgraded);
    EXPECT_EQ(seen.close_code, 4004);
    EXPECT_EQ(seen.close_reason, "RevokedGrant");
    // A session whose grant is gone must not be left behind in the registry.
    EXPECT_TRUE(server.sessions().registry->admitted().empty());
}

TEST_F(UpgradeTest, NoTokenOrProtocolHeaderIsLogged) {
    (void)attempt({.target = "/ws/plugin", .protocols = plugin_token + ",quorvane-plugin-v2"});
    (void)attempt({.target = "/ws/editor", .protocols = editor_token + ",quorvane-editor-v1"}, Read::FirstMessage);
    // The two attempts cover a refused plugin and an admitted editor, so lines from both outcomes
    // are searched. Both tokens are looked for in each event, whichever route wrote it.
    for (const auto& event : capture.events()) {
        EXPECT_EQ(event.message.find(plugin_token), std::string::npos) << event.message;
        EXPECT_EQ(event.message.find(editor_token), std::string::npos) << event.message;
        // A token could also be logged as a field's value, where a search of the message would
        // miss it. On failure the field's name is printed and not its value.
        for (const auto& field : event.fields) {
            EXPECT_EQ(field.value.find(plugin_token), std::string::npos) << field.name;
            EXPECT_EQ(field.value.find(editor_token), std::string::npos) << field.name;
        }
    }
}

}  // namespace
}  // namespace quorvane::server
