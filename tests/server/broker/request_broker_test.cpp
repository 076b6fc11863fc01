/*
 * Drives a RequestBroker from both ends and checks what the waiting caller finally gets: the
 * plugin's value, or an empty optional when the plugin is absent, the deadline passes or the
 * connection is cancelled. A test registers a plugin with connect, starts a request with ask,
 * reads it off the plugin's pipe with received, then replies or cancels through the broker and
 * collects the result with settle. The reply needs the id inside the received text, so reading
 * comes before replying. Time is a manual clock shared with the broker, so a deadline passes only
 * when a test advances it.
 */
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/messages/plugin_messages.hpp"
#include "server/plugin_request.hpp"
#include "server/session/live_session_registry.hpp"
#include "support/application/run_task.hpp"
#include "tests/support/server/waiting.hpp"

namespace quorvane::server {
namespace {

using Answer = std::optional<json::Value>;

PluginOutboundRequest source_request() {
    return PluginOutboundRequest{PluginOutboundRequest::ResolveSource{"cpu", 7, json::Value(json::Object{})}};
}

PluginInboundResponse source_answer(json::Value value) {
    return PluginInboundResponse{PluginInboundResponse::ResolveSource{std::move(value)}};
}

class RequestBrokerTest : public ::testing::Test {
protected:
    // The test's end of a connection: connect hands pipes.channels to the registry, and received
    // reads what arrives from pipes.inbox.
    struct Plugin {
        ConnectionId connection_id = ConnectionId::make();
        ConnectionPipes pipes;
    };

    Plugin connect(const std::string& plugin_id, std::uint64_t generation) {
        Plugin plugin{ConnectionId::make(), ConnectionPipes::make(runner_.executor())};
        // Registers the connection and binds the plugin name in a single write. Calling connect
        // again with the same name and a higher generation plays a reconnect.
        registry_->write([&](SessionMaps& maps) {
            maps.register_connection(plugin.connection_id, plugin.pipes.channels);
            (void)maps.bind_plugin(plugin_id, plugin.connection_id, generation);
        });
        return plugin;
    }

    // Returns as soon as the coroutine is spawned, so a test has to wait on received, the sleeper
    // count or settle before relying on the broker's state. The kind travels separately from the
    // request, so a caller that changes one must change the other.
    std::future<Answer> ask(const std::string& plugin_id, PluginRequestKind kind = PluginRequestKind::ResolveSource,
                            PluginOutboundRequest request = source_request()) {
        return boost::asio::co_spawn(
            runner_.executor(),
            broker_->send_plugin_request(plugin_id, std::move(request), kind, std::chrono::seconds(1)),
            boost::asio::use_future);
    }

    // The request as the plugin's writer receives it.
    json::Value received(Plugin& plugin) {
        auto next = runner_.run(plugin.pipes.inbox.next());
        auto* text = std::get_if<OutboundText>(&next);
        EXPECT_TRUE(text);
        // The first star follows the get_if pointer, the second the OutboundText itself.
        return *json::parse(**text);
    }
    static std::string request_id(const json::Value& request) {
        return std::string(*request.if_object()->find("requestId")->if_string());
    }
    // Waits in real time, independent of the manual clock. get() uses up the future, so an answer
    // can be settled just once.
    static Answer settle(std::future<Answer>& future) {
        EXPECT_EQ(future.wait_for(quorvane::testing::safety_limit), std::future_status::ready);
        return future.get();
    }

    // Declaration order matters: broker_ is built from registry_ and clock_, and runner_, being
    // first, is destroyed last.
    quorvane::testing::TaskRunner runner_{2};
    std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
    std::shared_ptr<LiveSessionRegistry> registry_ = std::make_shared<LiveSessionRegistry>();
    std::shared_ptr<RequestBroker> broker_ = std::make_shared<RequestBroker>(registry_, clock_);
};

TEST_F(RequestBrokerTest, TheMatchingResponseIsTheAnswer) {
    Plugin plugin = connect("p", 3);
    auto answer = ask("p");
    const json::Value request = received(plugin);
    // Compares the whole text, so field order counts too. The id is spliced in because it is known
    // only once the request has been read.
    EXPECT_EQ(json::write(request), R"({"type":"request","requestId":")" + request_id(request) +
                                        R"(","event":{"event":"resolveSource","key":"cpu","itemId":7,"args":{}}})");
    const auto* event = request.if_object()->find("event")->if_object();
    EXPECT_EQ(*event->find("event")->if_string(), "resolveSource");
    EXPECT_EQ(request_id(request).size(), 36u);

    EXPECT_EQ(broker_->deliver_response(plugin.connection_id, request_id(request), source_answer(json::Value())),
              PluginResponseOutcome::Delivered);
    // A null answer is an answer.
    EXPECT_EQ(settle(answer), Answer(json::Value()));
    EXPECT_EQ(broker_->pending_count(), 0u);
    // Too late: nobody waits any more.
    EXPECT_EQ(broker_->deliver_response(plugin.connection_id, request_id(request), source_answer(1)),
              PluginResponseOutcome::Ignored);
}

TEST_F(RequestBrokerTest, APluginThatIsNotConnectedIsAbsentAtOnce) {
    auto answer = ask("nobody");
    EXPECT_EQ(settle(answer), std::nullopt);
    EXPECT_EQ(broker_->pending_count(), 0u);
    // No sleeper and an unmoved clock show that the empty answer did not come from a timeout.
    EXPECT_EQ(clock_->sleeper_count(), 0u);
}

TEST_F(RequestBrokerTest, NoAnswerBeforeTheDeadlineIsAbsent) {
    Plugin plugin = connect("p", 1);
    auto answer = ask("p");
    (void)received(plugin);
    // Reading the request does not prove that the deadline timer is running yet. Advancing before
    // it sleeps would start the second late, and 999 + 1 ms would no longer reach its end.
    ASSERT_TRUE(quorvane::testing::eventually([&] { return clock_->sleeper_count() == 1; }));
    clock_->advance(std::chrono::milliseconds(999));
    // A zero wait only polls: at 999 of 1000 ms the caller must still be waiting, and the next
    // millisecond ends it.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock_->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(settle(answer), std::nullopt);
    EXPECT_EQ(broker_->pending_count(), 0u);
}

TEST_F(RequestBrokerTest, MismatchedResponsesAreIgnoredOrForeign) {
    Plugin plugin = connect("p", 1);
    Plugin other = connect("q", 1);
    auto answer = ask("p");
    const std::string id = request_id(received(plugin));

    struct Case {
        const char* what;
        const ConnectionId* from;
        PluginInboundResponse response;
        PluginResponseOutcome outcome;
    };
    // Never registered, unlike other, which is live under "q"; that difference separates Ignored
    // from Foreign.
    const ConnectionId stranger = ConnectionId::make();
    const Case cases[] = {
        {"another plugin", &other.connection_id, source_answer(1), PluginResponseOutcome::Foreign},
        {"the wrong kind", &plugin.connection_id,
         PluginInboundResponse{PluginInboundResponse::Trigger{json::Value(json::Object{})}}, PluginResponseOutcome::Ignored},
        {"no live connection", &stranger, source_answer(1), PluginResponseOutcome::Ignored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(broker_->deliver_response(*c.from, id, c.response), c.outcome);
        // A rejected response must leave the request pending, which also lets the next case reuse
        // the same id.
        EXPECT_EQ(broker_->pending_count(), 1u);
    }
    EXPECT_EQ(broker_->deliver_response(plugin.connection_id, "not-a-request", source_answer(1)),
              PluginResponseOutcome::Ignored);
    // The rejected source answers carried 1, so receiving 2 shows that none of them got through.
    EXPECT_EQ(broker_->deliver_response(plugin.connection_id, id, source_answer(2)), PluginResponseOutcome::Delivered);
    EXPECT_EQ(settle(answer), Answer(json::Value(2)));
}

TEST_F(RequestBrokerTest, AnOldConnectionCannotAnswerAfterAReconnect) {
    Plugin old_connection = connect("p", 1);
    auto answer = ask("p");
    const std::string id = request_id(received(old_connection));
    Plugin new_connection = connect("p", 2);
    // Releases the caller without any clock movement, so the late response below finds the request
    // already settled.
    broker_->cancel_for_connection(old_connection.connection_id);
    EXPECT_EQ(settle(answer), std::nullopt);
    EXPECT_EQ(broker_->deliver_response(old_connection.connection_id, id, source_answer(1)),
              PluginResponseOutcome::Ignored);
}

TEST_F(RequestBrokerTest, ConcurrentRequestsAreAnsweredIndependently) {
    Plugin plugin = connect("p", 1);
    auto first = ask("p");
    // Read before the second request is sent, so that each id is surely paired with its own
    // future.
    const std::string first_id = request_id(received(plugin));
    auto second = ask("p", PluginRequestKind::ResolveOptions,
                      PluginOutboundRequest{PluginOutboundRequest::ResolveOptions{"list", json::Value()}});
    const std::string second_id = request_id(received(plugin));
    EXPECT_NE(first_id, second_id);
    // Answers in reverse order with distinct values, so a mix-up between the two requests would
    // show.
    EXPECT_EQ(broker_->deliver_response(plugin.connection_id, second_id,
                                        PluginInboundResponse{PluginInboundResponse::ResolveOptions{json::Value("b")}}),
              PluginResponseOutcome::Delivered);
    EXPECT_EQ(settle(second), Answer(json::Value("b")));
    EXPECT_EQ(broker_->deliver_response(plugin.connection_id, first_id, source_answer("a")),
              PluginResponseOutcome::Delivered);
    EXPECT_EQ(settle(first), Answer(json::Value("a")));
}

TEST_F(RequestBrokerTest, ADisconnectEndsEveryPendingRequestAtOnce) {
    Plugin plugin = connect("p", 1);
    auto first = ask("p");
    (void)received(plugin);
    auto second = ask("p");
    (void)received(plugin);
    (void)registry_->write([&](SessionMaps& maps) { return maps.remove_connection(plugin.connection_id); });
    // One call must end both requests. Both were read from the pipe beforehand, so they were
    // already sent, and the clock stands still, so the deadline cannot be what ends them.
    broker_->cancel_for_connection(plugin.connection_id);
    EXPECT_EQ(settle(first), std::nullopt);
    EXPECT_EQ(settle(second), std::nullopt);
    EXPECT_EQ(broker_->pending_count(), 0u);
}

}  // namespace
}  // namespace quorvane::server
