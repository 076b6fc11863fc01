/*
 * Drives a running test server over real WebSocket connections and checks how a connection's life
 * goes from admission through frame handling to its end. Three kinds of peer are used: a plain
 * client, and a plugin and an editor that present tokens granted in the fixture. A test sends text
 * commands, then compares what the peer received, its close frame, the calls recorded by the fake
 * sessions and the captured log. Server work runs beside the test, so a reply, a log line or a
 * recorded call must be waited for before anything that depends on it is checked, above all before
 * checking that something did not happen.
 */
#include "server/socket/connection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/log/log.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/test_server.hpp"
#include "tests/support/server/test_tokens.hpp"

namespace quorvane::server {
namespace {

using testing::eventually;
using testing::TestServer;
using testing::TestWsClient;
using CloseSeen = std::pair<std::uint16_t, std::string>;

// These are compared with received text as whole strings, so key order and spacing count. The two
// rejections differ only in their reason: "Denied" follows the user's answer, "Blocked" a
// registration refused at once.
const std::string pending = R"({"type":"event","event":{"event":"connectionPending"}})";
const std::string denied = R"({"type":"event","event":{"event":"connectionRejected","reason":"Denied"}})";
const std::string blocked = R"({"type":"event","event":{"event":"connectionRejected","reason":"Blocked"}})";
const std::string authenticated = R"({"type":"event","event":{"event":"authenticated"}})";
using testing::plugin_token;
using testing::editor_token;

class ConnectionLoopTest : public ::testing::Test {
protected:
    // Both grants are in place before the server starts, so the first peer can already be matched
    // to one. The generation 7 set here comes back in the tests as "demo#7" and in the plugin's
    // identity.
    ConnectionLoopTest() {
        sessions().grants->add_plugin_grant(plugin_token, {.plugin_id = "demo", .spawn_generation = 7});
        sessions().grants->add_editor_grant(editor_token, {.plugin_id = "demo", .session_id = "session-1"});
        server.start();
    }

    testing::FakeSessions& sessions() { return server.sessions(); }
    TestWsClient client() { return TestWsClient(server.port()); }
    // Each call makes a new peer with the same token, which is how a test gets two connections
    // competing for one plugin. The token travels in the subprotocol list, ahead of the protocol
    // name.
    TestWsClient plugin() {
        return TestWsClient(server.port(),
                            {.target = "/ws/plugin", .protocols = plugin_token + ",quorvane-plugin-v1"});
    }
    TestWsClient editor() {
        return TestWsClient(server.port(),
                            {.target = "/ws/editor", .protocols = editor_token + ",quorvane-editor-v1"});
    }
    // Repeats contains() until it holds or the wait gives up. Use it for an event that may come
    // after what the test has already seen; contains() alone is enough once a later effect has
    // been observed.
    bool logged(log::Level level, std::string_view target, std::string_view message,
                std::initializer_list<log::Field> fields = {}) {
        const std::vector<log::Field> wanted(fields);
        return eventually([&] { return contains(level, target, message, wanted); });
    }
    // Looks once, without waiting. Level, target and message must be equal, and each wanted field
    // must be present with the same value. Further fields on the event are ignored, so an empty
    // list matches on the first three alone.
    bool contains(log::Level level, std::string_view target, std::string_view message,
                  const std::vector<log::Field>& wanted = {}) const {
        for (const auto& event : capture.events()) {
            if (event.level != level || event.target != target || event.message != message) continue;
            const bool all = std::all_of(wanted.begin(), wanted.end(), [&](const log::Field& field) {
                const auto* value = event.field(field.name);
                return value != nullptr && *value == field.value;
            });
            if (all) return true;
        }
        return false;
    }
    std::size_t count(std::string_view message) const {
        // Both iterators must come from one container, so the events are held in a local instead
        // of being fetched twice.
        const auto events = capture.events();
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [&](const log::Event& event) { return event.message == message; }));
    }

    // Declared before the server, so it is constructed first and destroyed last: the sink is there
    // for what the server logs while starting and while being torn down.
    log::CaptureSink capture;
    TestServer server;
};

TEST_F(ConnectionLoopTest, AClientThatConnectsAndLeavesIsLoggedTwiceWithOneId) {
    {
        auto peer = client();
        ASSERT_TRUE(peer.open());
        // The peer may see its handshake finish before the registry has recorded it. Without this
        // wait, front() below could be called on an empty list.
        ASSERT_TRUE(sessions().registry->wait_for_admissions(1));
        peer.close();
    }
    const ConnectionId id = sessions().registry->admitted().front();
    ASSERT_TRUE(
        logged(log::Level::Info, "server::socket", "Client disconnected", {{"connection_id", id.text()}}));
    EXPECT_TRUE(
        contains(log::Level::Info, "server::socket", "Client connected", {{"connection_id", id.text()}}));
    EXPECT_EQ(id.text().size(), 36u);
    // This client never registered, so its end announces no change of clients. An approved
    // client's end gives one notice.
    EXPECT_EQ(sessions().registration->notices(), 0);
    // Whole lists are compared, so a second removal or cancellation of the same connection would
    // fail as well. Neither is waited for: both must be done by the time the disconnect is logged.
    EXPECT_EQ(sessions().registry->removals(), std::vector<ConnectionId>{id});
    EXPECT_EQ(sessions().broker->cancelled(), std::vector<ConnectionId>{id});
}

TEST_F(ConnectionLoopTest, APeerWhoseConnectionIsResetLeavesAsAnOrdinaryClose) {
    auto peer = plugin();
    ASSERT_EQ(peer.read(), authenticated);
    peer.reset();
    ASSERT_TRUE(logged(log::Level::Info, "server::socket", "Plugin disconnected"));
    // The absence of an error means something only now that the disconnect has been logged;
    // checked earlier, it could pass before the server noticed the reset.
    EXPECT_FALSE(contains(log::Level::Error, "server::socket", "WebSocket receive error"));
}

TEST_F(ConnectionLoopTest, BinaryFramesAndPingsChangeNothing) {
    auto peer = client();
    peer.send_binary("\x01\x02");
    peer.ping();
    peer.send("echo still here");
    // The echo also serves as a barrier: the binary frame and the ping were sent before it, so
    // once it is answered they can no longer add to the dispatcher's texts.
    EXPECT_EQ(peer.read(), "still here");
    EXPECT_EQ(sessions().dispatcher->texts(), std::vector<std::string>{"echo still here"});
}

TEST_F(ConnectionLoopTest, AFailedFrameIsLoggedAndTheNextOneIsStillHandled) {
    auto peer = client();
    peer.send("fail");
    peer.send("echo next");
    // Reading the second frame's answer shows that the first has been dealt with, so the log can
    // be checked below without waiting.
    EXPECT_EQ(peer.read(), "next");
    EXPECT_TRUE(contains(log::Level::Error, "server::socket::connection", "Failed to handle message",
                         {{"error", "unknown variant `fail`"}}));
}

TEST_F(ConnectionLoopTest, TheOutcomeOfAFrameDecidesHowTheConnectionGoesOn) {
    // One case: the frames sent in order, the texts expected back before the close, and the close
    // frame that ends it.
    struct Row {
        std::vector<std::string> frames;
        std::vector<std::string> received;
        CloseSeen close;
    };
    const Row rows[] = {
        // A refused registration: what was queued first, the rejection, then 1008.
        {{"echo queued", "reject"}, {"queued", blocked}, {1008, "PolicyViolation"}},
        // A dispatcher close: queued messages first, then 1008.
        {{"burst 3 none", "close"}, {"1", "2", "3"}, {1008, "PolicyViolation"}},
        // Close instructions from elsewhere overtake what is still queued; the first text has
        // left already, as the writer was idle when it came.
        {{"burst 3 revoked"}, {"1"}, {4004, "RevokedGrant"}},
        {{"burst 3 replaced"}, {"1"}, {4001, "SessionReplaced"}},
        // PolicyViolation lets everything through and closes once the connection ends.
        {{"burst 2 policy", "echo more", "close"}, {"1", "2", "more"}, {1008, "PolicyViolation"}},
    };
    // Each row gets a connection of its own, and all its frames are sent before anything is read.
    // In the last row, "burst 2 policy" gives 1 and 2, "echo more" is still handled and gives
    // "more", and "close" then ends the connection with the 1008 asked for earlier. The first
    // frame names the row in a failure.
    for (const auto& row : rows) {
        auto peer = client();
        for (const auto& frame : row.frames) peer.send(frame);
        EXPECT_EQ(peer.read_until_closed(), row.received) << row.frames.front();
        EXPECT_EQ(peer.close_frame(), row.close) << row.frames.front();
    }
}

TEST_F(ConnectionLoopTest, AnApprovedClientGoesOnAfterTheUsersAnswer) {
    auto peer = client();
    peer.send("await Phone");
    EXPECT_EQ(peer.read(), pending);
    // Question 0 must exist before it can be named or answered; the pending event alone does not
    // show that it has been asked.
    ASSERT_TRUE(sessions().approvals->wait_for_questions(1));
    EXPECT_EQ(sessions().approvals->name(0), "Phone");
    sessions().approvals->answer(0, ApprovalDecision::Approved);
    // The echo below may be sent only after this, since frames that arrive while the question is
    // open are discarded.
    ASSERT_TRUE(sessions().registration->wait_for_finalized(1));
    EXPECT_EQ(sessions().registration->finalized(), std::vector<std::string>{"Phone"});
    peer.send("echo after");
    EXPECT_EQ(peer.read(), "after");
    EXPECT_EQ(sessions().dispatcher->texts(), (std::vector<std::string>{"await Phone", "echo after"}));
    // An answered question is withdrawn too, not only one whose client has left.
    EXPECT_TRUE(sessions().approvals->wait_until_withdrawn(0));
    peer.close();
    // The attached client's end announces that the clients changed.
    EXPECT_TRUE(eventually([&] { return sessions().registration->notices() == 1; }));
}

TEST_F(ConnectionLoopTest, ADeniedClientIsToldAndClosedWithPolicyViolation) {
    auto peer = client();
    peer.send("echo before");
    peer.send("await Phone");
    // The earlier echo comes back ahead of the pending event, so the order of the client's frames
    // is kept up to the point where it starts to wait.
    EXPECT_EQ(peer.read(), "before");
    EXPECT_EQ(peer.read(), pending);
    ASSERT_TRUE(sessions().approvals->wait_for_questions(1));
    // Frames during the wait are read and discarded; none reaches the dispatcher.
    peer.send("echo discarded");
    peer.send_binary("x");
    sessions().approvals->answer(0, ApprovalDecision::Denied);
    EXPECT_EQ(peer.read_until_closed(), std::vector<std::string>{denied});
    // "echo before" and "await Phone" were dispatched; "echo discarded" is missing although the
    // connection was open when it was sent.
    EXPECT_EQ(sessions().dispatcher->texts(), (std::vector<std::string>{"echo before", "await Phone"}));
    EXPECT_EQ(peer.close_frame(), (CloseSeen{1008, "PolicyViolation"}));
    EXPECT_TRUE(sessions().registration->finalized().empty());
}

TEST_F(ConnectionLoopTest, AClientThatLeavesWhileWaitingWithdrawsTheQuestion) {
    {
        auto peer = client();
        peer.send("await Phone");
        EXPECT_EQ(peer.read(), pending);
        ASSERT_TRUE(sessions().approvals->wait_for_questions(1));
        peer.close();
    }
    // Waiting for the withdrawal first makes the answer below a late one. Answered sooner, the
    // registration could still go through.
    EXPECT_TRUE(sessions().approvals->wait_until_withdrawn(0));
    // A late answer changes nothing.
    sessions().approvals->answer(0, ApprovalDecision::Approved);
    EXPECT_TRUE(logged(log::Level::Info, "server::socket", "Client disconnected"));
    EXPECT_TRUE(sessions().registration->finalized().empty());
}

TEST_F(ConnectionLoopTest, AFailedRegistrationIsLoggedAndTheClientKeepsReading) {
    // Set before the client asks, so that the approval is accepted and only the step after it
    // fails. Such a failure is logged but does not close the connection.
    sessions().registration->set_failure("Current state unavailable: profile or board not set");
    auto peer = client();
    peer.send("await Phone");
    EXPECT_EQ(peer.read(), pending);
    ASSERT_TRUE(sessions().approvals->wait_for_questions(1));
    sessions().approvals->answer(0, ApprovalDecision::Approved);
    // A frame that comes while the question is open is not handled: send once the answer is.
    EXPECT_TRUE(logged(log::Level::Error, "server::socket::connection", "Failed to finalize registration",
                       {{"error", "Current state unavailable: profile or board not set"}}));
    peer.send("echo still open");
    EXPECT_EQ(peer.read(), "still open");
}

TEST_F(ConnectionLoopTest, APluginIsAdmittedBoundAndReleased) {
    {
        auto peer = plugin();
        EXPECT_EQ(peer.read(), authenticated);
        peer.send("echo hello");
        EXPECT_EQ(peer.read(), "hello");
        const auto received = sessions().dispatcher->received();
        ASSERT_EQ(received.size(), 1u);
        ASSERT_TRUE(received.front().peer.has_value());
        // The dispatcher is handed the identity taken from the grant, with its plugin id and
        // generation 7, not something the peer said in its frames.
        EXPECT_EQ(std::get<PluginIdentity>(*received.front().peer), (PluginIdentity{"demo", 7, 1}));
        peer.close();
    }
    // Only the clearing is waited for. The connect and disconnect records below are then read at
    // once, so both must come before it; the disconnect line may follow later and has a wait of
    // its own.
    EXPECT_TRUE(
        eventually([&] { return sessions().plugins->cleared() == std::vector<std::string>{"demo"}; }));
    EXPECT_EQ(sessions().plugins->connected(), std::vector<std::string>{"demo#7"});
    EXPECT_EQ(sessions().plugins->disconnected(), std::vector<std::string>{"demo#7"});
    EXPECT_TRUE(contains(log::Level::Info, "server::socket", "Plugin authenticated", {{"plugin", "demo"}}));
    EXPECT_TRUE(logged(log::Level::Info, "server::socket", "Plugin disconnected"));
}

TEST_F(ConnectionLoopTest, ASecondPluginConnectionReplacesTheFirst) {
    auto first = plugin();
    EXPECT_EQ(first.read(), authenticated);
    // Read between the two connections on purpose: once the second is authenticated, the same
    // lookup gives the second's id.
    const ConnectionId first_id = *sessions().registry->plugin_connection("demo");
    auto second = plugin();
    EXPECT_EQ(second.read(), authenticated);
    const ConnectionId second_id = *sessions().registry->plugin_connection("demo");

    EXPECT_TRUE(first.read_until_closed().empty());
    EXPECT_EQ(first.close_frame(), (CloseSeen{4001, "SessionReplaced"}));
    EXPECT_TRUE(contains(log::Level::Info, "server::socket", "Plugin Connection replaced",
                         {{"plugin", "demo"},
                          {"connection_id", second_id.text()},
                          {"replaced_connection_id", first_id.text()}}));
    const auto cancelled = sessions().broker->cancelled();
    // A search instead of a comparison of the whole list, as only the replaced connection's
    // cancellation matters here.
    EXPECT_NE(std::find(cancelled.begin(), cancelled.end(), first_id), cancelled.end());
    // The replaced connection's end releases nothing of the plugin.
    ASSERT_TRUE(sessions().registry->wait_for_removal(first_id));
    ASSERT_TRUE(logged(log::Level::Info, "server::socket", "Plugin disconnected",
                       {{"connection_id", first_id.text()}}));
    EXPECT_TRUE(sessions().plugins->disconnected().empty());
    EXPECT_TRUE(sessions().plugins->cleared().empty());

    second.send("echo live");
    EXPECT_EQ(second.read(), "live");
    second.close();
    // Exactly one entry is expected, so this also shows that the replaced connection added none of
    // its own.
    EXPECT_TRUE(
        eventually([&] { return sessions().plugins->disconnected() == std::vector<std::string>{"demo#7"}; }));
}

// The second connection takes the registry place and is then turned away, so the grant still
// names the first one: the first one's end must release it like any last connection.
TEST_F(ConnectionLoopTest, AConnectionReplacedByOneThatWasTurnedAwayIsStillReleased) {
    auto first = plugin();
    EXPECT_EQ(first.read(), authenticated);
    const ConnectionId first_id = *sessions().registry->plugin_connection("demo");
    // The same token is granted again, now with a binding that fails. The first connection is
    // already bound, so only the second meets the failure.
    sessions().grants->add_plugin_grant(plugin_token,
                                        {.plugin_id = "demo", .spawn_generation = 7, .bind_fails = true});
    auto second = plugin();
    EXPECT_TRUE(second.read_until_closed().empty());
    EXPECT_EQ(second.close_frame(), (CloseSeen{4004, "RevokedGrant"}));
    EXPECT_TRUE(first.read_until_closed().empty());
    EXPECT_EQ(first.close_frame(), (CloseSeen{4001, "SessionReplaced"}));

    ASSERT_TRUE(sessions().registry->wait_for_removal(first_id));
    ASSERT_TRUE(
        eventually([&] { return sessions().plugins->cleared() == std::vector<std::string>{"demo"}; }));
    EXPECT_EQ(sessions().plugins->disconnected(), std::vector<std::string>{"demo#7"});
    const auto releases = sessions().grants->plugin_releases();
    // The flag tells whether the releasing connection still held the grant. It must be true for
    // the first one, even though it had lost its registry place. Other releases may be listed,
    // hence the search.
    EXPECT_NE(std::find(releases.begin(), releases.end(), std::pair<ConnectionId, bool>{first_id, true}),
              releases.end());
}

TEST_F(ConnectionLoopTest, APluginWhoseGrantWasRevokedBeforeAdmissionIsClosedWith4004) {
    sessions().grants->add_plugin_grant(plugin_token,
                                        {.plugin_id = "demo", .spawn_generation = 7, .bind_fails = true});
    auto peer = plugin();
    EXPECT_TRUE(peer.read_until_closed().empty());
    EXPECT_EQ(peer.close_frame(), (CloseSeen{4004, "RevokedGrant"}));
    EXPECT_TRUE(
        contains(log::Level::Warn, "server::socket", "Plugin grant was revoked before connection admission"));
    // The connection was turned away before it counted as connected, so neither line of the usual
    // pair is logged. The registry must also be empty by the time the peer has seen the close.
    EXPECT_EQ(count("Plugin connected"), 0u);
    EXPECT_EQ(count("Plugin disconnected"), 0u);
    EXPECT_TRUE(sessions().registry->connection_ids().empty());
}

TEST_F(ConnectionLoopTest, APluginWithoutALiveProcessIsUndoneAndClosedWith4004) {
    sessions().plugins->set_connect_fails(true);
    auto peer = plugin();
    EXPECT_TRUE(peer.read_until_closed().empty());
    EXPECT_EQ(peer.close_frame(), (CloseSeen{4004, "RevokedGrant"}));
    // This failure comes a step later than a failed binding: the plugin is authenticated, but
    // never logged as connected. What was already taken has to be undone, so the plugin is
    // cleared, the held grant is released exactly once and the registry is left empty.
    EXPECT_TRUE(contains(log::Level::Info, "server::socket", "Plugin authenticated"));
    EXPECT_EQ(count("Plugin connected"), 0u);
    EXPECT_EQ(sessions().plugins->cleared(), std::vector<std::string>{"demo"});
    ASSERT_EQ(sessions().grants->plugin_releases().size(), 1u);
    EXPECT_TRUE(sessions().grants->plugin_releases().front().second);
    EXPECT_TRUE(sessions().registry->connection_ids().empty());
}

TEST_F(ConnectionLoopTest, AnEditorPanelOpenedAgainReplacesTheOlderOne) {
    auto first = editor();
    EXPECT_EQ(first.read(), authenticated);
    // Must be read before the second panel opens, because back() would then be the newer
    // connection.
    const ConnectionId first_id = sessions().registry->admitted().back();
    auto second = editor();
    EXPECT_EQ(second.read(), authenticated);
    EXPECT_TRUE(first.read_until_closed().empty());
    EXPECT_EQ(first.close_frame(), (CloseSeen{4001, "SessionReplaced"}));
    // The older panel left the registry before the newer one was announced.
    const auto ids = sessions().registry->connection_ids();
    EXPECT_EQ(std::find(ids.begin(), ids.end(), first_id), ids.end());
    EXPECT_EQ(count("Editor authenticated"), 2u);
    // Its end finds the grant held by the newer panel.
    ASSERT_TRUE(sessions().grants->wait_for_editor_releases(1));
    // False, since the grant had already passed to the newer panel and the older one's end must
    // not free it. When the newer panel closes, the last release is true.
    EXPECT_EQ(sessions().grants->editor_releases().front(), (std::pair<ConnectionId, bool>{first_id, false}));
    second.close();
    ASSERT_TRUE(sessions().grants->wait_for_editor_releases(2));
    EXPECT_TRUE(sessions().grants->editor_releases().back().second);
}

TEST_F(ConnectionLoopTest, AnEditorWhoseGrantWentAwayBeforeAdmissionIsClosedWith4004) {
    sessions().grants->add_editor_grant(editor_token,
                                        {.plugin_id = "demo", .session_id = "session-1", .bind_fails = true});
    // The grant is found at the handshake but cannot be bound at admission, so the peer learns of
    // it from a close frame and not from a refused handshake.
    auto peer = editor();
    EXPECT_TRUE(peer.read_until_closed().empty());
    EXPECT_EQ(peer.close_frame(), (CloseSeen{4004, "RevokedGrant"}));
    EXPECT_TRUE(
        contains(log::Level::Warn, "server::socket", "Editor grant was revoked before connection admission"));
    EXPECT_EQ(count("Editor connected"), 0u);
}

TEST_F(ConnectionLoopTest, APeerThatClosesGetsNoCloseFrameOfTheServersOwn) {
    auto peer = client();
    // The peer closes without reading anything that this frame causes to be sent. The connection's
    // end must still be reached and logged.
    peer.send("blob 50 65536");
    peer.close();
    EXPECT_TRUE(logged(log::Level::Info, "server::socket", "Client disconnected"));
}

}  // namespace
}  // namespace quorvane::server
