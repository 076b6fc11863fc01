/*
 * Drives the plugin and editor WebSocket endpoints of a real server world from test clients and
 * checks the exact frames, close codes and security logs that come back. A test gets a grant,
 * connects with its token and reads the greeting first, so that later reads line up with the
 * frames it provokes. Messages that have no answer are followed by a settings request on the same
 * socket, whose response shows they were handled. Effects not tied to a reply, such as cleanup
 * after a close, are polled for instead. A second fixture repeats the plugin handshake on a
 * single-threaded server to check ordering under large frames and concurrent senders.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kit/json/writer.hpp"
#include "kit/log/log.hpp"
#include "server/messages/outbound_messages.hpp"
#include "tests/support/server/session_world.hpp"

namespace quorvane::testing {
namespace {

// Compared byte for byte with the first frame a plugin hears, so key order and spacing count.
constexpr auto authenticated_plugin = R"({"type":"event","event":{"event":"authenticated"}})";

class PluginConnectionTest : public ::testing::Test {
protected:
    // A connected plugin process of `plugin_id` that has heard "authenticated".
    std::unique_ptr<TestWsClient> plugin(const std::string& plugin_id = "p") {
        const auto grant = world.run(world.grants->issue_plugin_grant(plugin_id, 1));
        auto socket = world.connect_plugin(grant.token);
        EXPECT_TRUE(socket->open());
        // This read also takes the greeting off the stream; without it, each test's first read
        // would return the greeting instead of its answer.
        EXPECT_EQ(socket->read(), authenticated_plugin);
        return socket;
    }
    std::unique_ptr<TestWsClient> editor(const std::string& plugin_id = "p") {
        const auto grant = *world.grants->issue_editor_grant(plugin_id, 1);
        auto socket = world.connect_editor(grant.token);
        EXPECT_TRUE(socket->open());
        // The panel's first frame is only required to exist, not to have a given text, and is
        // consumed so that the next read is the test's own.
        EXPECT_TRUE(socket->read());
        return socket;
    }
    // A request the plugin answers, so that what it sent before has been handled.
    static std::string settings_of(TestWsClient& socket, const std::string& id = "r1") {
        // Frames of one socket are handled in order, so the response proves that the earlier ones
        // are done. The id is pasted in unescaped and must not need JSON escaping.
        socket.send(R"({"type":"request","requestId":")" + id + R"(","event":{"event":"getPluginSettings"}})");
        // A closed or silent socket gives an empty string, which fails the caller's comparison
        // rather than dereferencing nothing.
        return socket.read().value_or("");
    }

    SessionWorld world;
};

TEST_F(PluginConnectionTest, ANewConnectionOfThePluginReplacesTheOld) {
    const auto grant = world.run(world.grants->issue_plugin_grant("p", 1));
    auto first = world.connect_plugin(grant.token);
    EXPECT_EQ(first->read(), authenticated_plugin);
    // The same token connects twice: a grant is not used up by its first connection, and the newer
    // one wins.
    auto second = world.connect_plugin(grant.token);
    EXPECT_EQ(second->read(), authenticated_plugin);
    // Nothing but the close may reach the old connection, so an empty list is expected before the
    // close frame is looked at.
    EXPECT_TRUE(first->read_until_closed().empty());
    EXPECT_EQ(first->close_frame(), (std::pair<std::uint16_t, std::string>{4001, "SessionReplaced"}));
    EXPECT_EQ(settings_of(*second), R"({"type":"response","requestId":"r1","event":{"event":"getPluginSettings","payload":{}}})");
}

TEST_F(PluginConnectionTest, AnUnknownTokenIsRefused) {
    // The token is generated but never issued as a grant, so it is well formed yet unknown to the
    // server.
    auto socket = world.connect_plugin(server::generate_grant_token());
    EXPECT_TRUE(socket->read_until_closed().empty());
    EXPECT_EQ(socket->close_frame(), (std::pair<std::uint16_t, std::string>{4002, "AuthenticationFailed"}));
}

TEST_F(PluginConnectionTest, RevokingTheGrantClosesTheConnection) {
    auto socket = plugin();
    world.run(world.grants->revoke_plugin_grant("p"));
    EXPECT_TRUE(socket->read_until_closed().empty());
    EXPECT_EQ(socket->close_frame(), (std::pair<std::uint16_t, std::string>{4004, "RevokedGrant"}));
}

TEST_F(PluginConnectionTest, AMalformedMessageIsReportedAndEndsTheConnection) {
    auto socket = plugin();
    // The id is taken while the connection is still up, because the log check below needs it after
    // the connection has ended.
    const auto connection = world.grants->plugin_connection("p");
    ASSERT_TRUE(connection);
    log::CaptureSink sink;
    socket->send("not json");
    EXPECT_TRUE(socket->read_until_closed().empty());
    // Only the code is pinned here; the reason text is left free.
    EXPECT_EQ(socket->close_frame().first, 1008);
    EXPECT_TRUE(sink.contains(log::Level::Warn, "security", "WebSocket policy violation",
                              {{"violation_code", "MALFORMED_PLUGIN_MESSAGE"},
                               {"plugin_id", "p"},
                               {"role", "Plugin"},
                               {"connection_id", connection->text()},
                               {"endpoint", "/ws/plugin"}}));
}

TEST_F(PluginConnectionTest, AnAnswerToAnotherPluginsRequestIsForeign) {
    auto asked = plugin("p");
    auto intruder = plugin("q");
    // The broker's request completes only once an answer arrives, so it runs on the world's pool
    // while this thread plays both plugins. The future carries its result back.
    auto answer = boost::asio::co_spawn(
        world.pool.executor(),
        world.broker->send_plugin_request(
            "p", server::PluginOutboundRequest{server::PluginOutboundRequest::ResolveOptions{"k", json::Value()}},
            server::PluginRequestKind::ResolveOptions, std::chrono::seconds(20)),
        boost::asio::use_future);
    const auto request = asked->read();
    ASSERT_TRUE(request);
    // The searched key, with its quotes and colon, is 13 characters long, so the cut starts at the
    // id itself and takes its 36 characters.
    const std::string id = request->substr(request->find("\"requestId\":\"") + 13, 36);
    log::CaptureSink sink;
    // The foreign answer carries an empty list and the real one [1], so the final check also tells
    // whose answer was used.
    intruder->send(R"({"type":"response","requestId":")" + id + R"(","event":{"event":"resolveOptions","options":[]}})");
    EXPECT_TRUE(intruder->read_until_closed().empty());
    EXPECT_TRUE(sink.contains(log::Level::Warn, "security", "WebSocket policy violation",
                              {{"violation_code", "FOREIGN_PLUGIN_REQUEST"}, {"plugin_id", "q"}, {"endpoint", "pluginResponse"}}));
    // The foreign answer must not use up the request: it stays pending for the plugin that was
    // asked.
    EXPECT_EQ(world.broker->pending_count(), 1u);
    asked->send(R"({"type":"response","requestId":")" + id + R"(","event":{"event":"resolveOptions","options":[1]}})");
    // The bounded wait turns a lost answer into a failed test, where get() alone could block.
    ASSERT_EQ(answer.wait_for(safety_limit), std::future_status::ready);
    EXPECT_EQ(json::write(*answer.get()), "[1]");
}

TEST_F(PluginConnectionTest, SettingsAreStoredAndForwardedInOrder) {
    auto socket = plugin();
    auto panel = editor();
    EXPECT_EQ(settings_of(*panel), R"({"type":"response","requestId":"r1","event":{"event":"getPluginSettings","payload":{}}})");
    // An array, a string, null and an object each pass through unchanged. Reading the forwarded
    // frame before the next send ties each value to its own frame.
    for (const std::string value : {"[1,2]", "\"text\"", "null", "{\"a\":1}"}) {
        panel->send(R"({"type":"event","event":{"event":"setPluginSettings","payload":)" + value + "}}");
        EXPECT_EQ(socket->read(), R"({"type":"event","event":{"event":"setPluginSettings","payload":)" + value + "}}");
    }
    // The last value of the loop, {"a":1}, has replaced the earlier ones.
    EXPECT_EQ(settings_of(*socket, "r2"),
              R"({"type":"response","requestId":"r2","event":{"event":"getPluginSettings","payload":{"a":1}}})");
    // A plugin that sets its own value hears it back.
    socket->send(R"({"type":"event","event":{"event":"setPluginSettings","payload":3}})");
    EXPECT_EQ(socket->read(), R"({"type":"event","event":{"event":"setPluginSettings","payload":3}})");
}

TEST_F(PluginConnectionTest, RelaysReachThePluginAndEveryOpenPanel) {
    auto socket = plugin();
    auto first = editor();
    auto second = editor();
    auto closing = editor();
    // One panel leaves just before the relay, so the broadcast has to get past a closing
    // connection and still reach the two others.
    closing->close();
    first->send(R"({"type":"event","event":{"event":"sendToPlugin","payload":{"x":[1]}}})");
    EXPECT_EQ(socket->read(), R"({"type":"event","event":{"event":"sendToPlugin","payload":{"x":[1]}}})");
    socket->send(R"({"type":"event","event":{"event":"sendToEditor","payload":"hi"}})");
    const std::string relayed = R"({"type":"event","event":{"event":"sendToEditor","payload":"hi"}})";
    EXPECT_EQ(first->read(), relayed);
    EXPECT_EQ(second->read(), relayed);
}

TEST_F(PluginConnectionTest, VariablesNeedTheirDeclarationAndGoWithTheConnection) {
    application::CatalogEntry entry;
    entry.name = "p";
    application::CatalogSource source;
    source.key = "pushed";
    entry.sources = {source};
    // The catalog declares only the source "pushed" for "p", which makes "other" the undeclared
    // key below.
    world.catalog->set_entries({entry});
    auto socket = plugin();
    log::CaptureSink sink;
    // Neither message is answered, so the settings request after them is what makes the variable
    // checks below free of a race.
    socket->send(R"({"type":"event","event":{"event":"setVariable","key":"pushed","payload":[1]}})");
    socket->send(R"({"type":"event","event":{"event":"setVariable","key":"other","payload":2}})");
    (void)settings_of(*socket);
    EXPECT_EQ(world.variables->get("p", "pushed"), json::Value(json::Array{json::Value(1)}));
    // The undeclared value is dropped, yet the connection lives on: the settings request sent
    // after it is not refused with a close.
    EXPECT_FALSE(world.variables->get("p", "other"));
    EXPECT_TRUE(sink.contains(log::Level::Warn, "contract", "Plugin manifest contract violation",
                              {{"violation_code", "UNDECLARED_VARIABLE_SOURCE"}, {"endpoint", "setVariable"}, {"role", "Plugin"}}));
    socket->close();
    // The server notices the close in its own time, so the removal is polled for.
    EXPECT_TRUE(eventually([&] { return !world.variables->get("p", "pushed"); }));
}

TEST_F(PluginConnectionTest, AnUndeclaredEventStartsNothing) {
    auto socket = plugin();
    log::CaptureSink sink;
    // No catalog entry was set up for "p" in this test, so "tick" has no declaration.
    socket->send(R"({"type":"event","event":{"event":"emitEvent","type":"tick","payload":{}}})");
    (void)settings_of(*socket);
    EXPECT_TRUE(world.recorded->events().empty());
    EXPECT_TRUE(sink.contains(log::Level::Warn, "contract", "Plugin manifest contract violation",
                              {{"violation_code", "UNDECLARED_EVENT_SOURCE"}, {"endpoint", "emitEvent"}}));
}

// The LAN server on one thread, as the application runs it.
class PluginOnOneLoopTest : public ::testing::Test {
protected:
    PluginOnOneLoopTest() { world_on_loop.current_profile(); }

    std::unique_ptr<TestWsClient> plugin_on_loop(const std::string& plugin_id = "p") {
        const auto grant = world_on_loop.run(world_on_loop.grants->issue_plugin_grant(plugin_id, 1));
        auto socket = world_on_loop.connect_plugin(grant.token);
        EXPECT_TRUE(socket->open());
        EXPECT_EQ(socket->read(), authenticated_plugin);
        return socket;
    }

    // The last argument is the number of server threads. No runs are passed in, and the tests read
    // what was started from the world's recorder.
    SessionWorld world_on_loop{nullptr, 0, 1};
};

// A frame over the size parsed where it was read goes to the blocking pool and comes back in its
// place: answers keep the order of the requests, and a broken large frame still ends the
// connection as a broken small one does.
TEST_F(PluginOnOneLoopTest, LargeFramesAreAnsweredInOrderAndBrokenOnesStillEndTheConnection) {
    auto socket = plugin_on_loop();
    const std::string large_id(200 * 1024, 'r');
    socket->send(R"({"type":"request","requestId":")" + large_id + R"(","event":{"event":"getPluginSettings"}})");
    // If the small request overtook the large one, the first read below would return "small" and
    // fail.
    socket->send(R"({"type":"request","requestId":"small","event":{"event":"getPluginSettings"}})");
    EXPECT_EQ(socket->read(), R"({"type":"response","requestId":")" + large_id +
                                  R"(","event":{"event":"getPluginSettings","payload":{}}})");
    EXPECT_EQ(socket->read(),
              R"({"type":"response","requestId":"small","event":{"event":"getPluginSettings","payload":{}}})");

    // The opening bracket and the spaces are a valid start of an array, so the error comes only at
    // the end, after 307201 bytes.
    socket->send("[" + std::string(300 * 1024, ' ') + "oops");
    EXPECT_TRUE(socket->read_until_closed().empty());
    EXPECT_EQ(socket->close_frame().first, 1008);
}

// A plugin's events and a surface's presses sent at the same time on one loop: every event
// reaches its stored event's run and every press its trigger, none lost.
TEST_F(PluginOnOneLoopTest, APluginsEventsAndASurfacesPressesInterleaveWithoutLoss) {
    application::CatalogEntry entry;
    entry.name = "p";
    application::CatalogEvent tick;
    tick.type = "tick";
    entry.events = {tick};
    world_on_loop.catalog->set_entries({entry});
    // These rows tie the plugin's "tick" to stored event 77, the id the recorder is expected to
    // show for each emitted event.
    world_on_loop.services.database.execute(
        R"(INSERT INTO "action_list" ("id") VALUES (900);
           INSERT INTO "event" ("id", "action_list_id", "name") VALUES (77, 900, 'on tick');
           INSERT INTO "event_source" ("event_id", "group", "type") VALUES (77, 'p', 'tick');)");
    auto socket = plugin_on_loop();
    auto surface = world_on_loop.register_client("Tablet");
    ASSERT_TRUE(surface->read());

    constexpr int each = 50;
    // The presses come from their own thread so that they overlap the events. Each socket is
    // written by one thread only.
    std::thread pressing([&] {
        for (int press = 0; press < each; ++press) {
            surface->send(R"({"type":"event","event":{"event":"press","payload":)" + std::to_string(press + 1) + "}}");
        }
    });
    for (int event = 0; event < each; ++event) {
        socket->send(R"({"type":"event","event":{"event":"emitEvent","type":"tick","payload":{"n":)" +
                     std::to_string(event) + "}}}");
    }
    pressing.join();
    ASSERT_TRUE(world_on_loop.recorded->wait_for_triggers(each));
    // Runs start after the sends return, so both counts are waited for before anything is
    // compared.
    ASSERT_TRUE(eventually([&] { return world_on_loop.recorded->events().size() >= each; }));
    const auto triggers = world_on_loop.recorded->triggers();
    // The size is asserted first because the loop below indexes by press.
    ASSERT_EQ(triggers.size(), static_cast<std::size_t>(each));
    for (int press = 0; press < each; ++press) {
        // Press n carries item id n + 1, so this checks the order as well as the count.
        EXPECT_EQ(triggers[press], (RecordingRuns::Trigger{"press", press + 1}));
    }
    // All ids are 77, so this proves that exactly 50 runs were recorded, not their order.
    EXPECT_EQ(world_on_loop.recorded->events(), std::vector<std::int32_t>(each, 77));
}

}  // namespace
}  // namespace quorvane::testing
