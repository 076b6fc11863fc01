/*
 * Drives two gateways through a real broker and session registry, with a fake catalog on one side
 * and in-memory pipes standing in for the plugin's socket on the other. A request passes the
 * catalog's declarations, then needs a bound connection, and then waits at the broker for a reply
 * or a timeout. The tests stop it at each of these stages and check the result, the log and the
 * broker's pending count. Tests that expect an answer must connect first, start the request in the
 * background, and then play the plugin from the test thread.
 */
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "kit/json/reader.hpp"
#include "kit/log/log.hpp"
#include "server/gateway/plugin_gateway.hpp"
#include "server/messages/plugin_messages.hpp"
#include "server/plugin_request.hpp"
#include "server/session/live_session_registry.hpp"
#include "support/application/fake_plugin_catalog.hpp"
#include "support/application/run_task.hpp"
#include "tests/support/server/waiting.hpp"

namespace quorvane::server {
namespace {

class PluginGatewayTest : public ::testing::Test {
protected:
    // The catalog declares one plugin, "p". Source "cpu" is marked as a query and its operand
    // names the options source "list"; "pushed" leaves the query mark unset, which makes it the
    // undeclared case for resolve_source.
    PluginGatewayTest() {
        application::CatalogEntry entry;
        entry.name = "p";
        application::CatalogSource query;
        query.key = "cpu";
        query.query = true;
        query.operand = json::parse(R"({"options":"list"})").value();
        application::CatalogSource pushed;
        pushed.key = "pushed";
        entry.sources = {query, pushed};
        application::CatalogAction action;
        action.type = "go";
        entry.actions = {action};
        catalog_->set_entries({entry});
    }

    // Registers the connection and binds "p" to it in one registry write. A test that skips this
    // call sees the plugin as unavailable.
    void connect() {
        registry_->write([&](SessionMaps& maps) {
            maps.register_connection(connection_, pipes_.channels);
            (void)maps.bind_plugin("p", connection_, 1);
        });
    }
    // Answers the next request the plugin receives with `response` (the variant's JSON form).
    void answer(const std::string& event, const std::string& member, const std::string& value) {
        // Blocks until a request reaches the inbox, so the request must already be running through
        // start().
        auto next = runner_.run(pipes_.inbox.next());
        const auto request = json::parse(**std::get_if<OutboundText>(&next)).value();
        // The reply has to carry the id of the request it answers, so it is read back from the
        // sent text.
        const std::string id(*request.if_object()->find("requestId")->if_string());
        // The value is pasted in as raw JSON: "resolveSource", "value" and "null" end as
        // "event":{"event":"resolveSource","value":null}. A string value would need its own
        // quotes.
        auto parsed = parse_plugin_message(R"({"type":"response","requestId":")" + id + R"(","event":{"event":")" +
                                           event + R"(",")" + member + R"(":)" + value + "}}");
        auto& response = std::get<WsPluginMessage::Response>(parsed->value);
        EXPECT_EQ(broker_->deliver_response(connection_, id, response.event), PluginResponseOutcome::Delivered);
    }
    template <typename T>
    std::future<T> start(boost::asio::awaitable<T> task) {
        // Returns at once while the task runs on the runner's threads. Waiting here with run()
        // would hang, since the same test thread still has to send the answer.
        return boost::asio::co_spawn(runner_.executor(), std::move(task), boost::asio::use_future);
    }
    template <typename T>
    T settle(std::future<T>& future) {
        // The bounded wait reports a stuck task as a failure; get() then hands over the result or
        // rethrows what the task threw.
        EXPECT_EQ(future.wait_for(quorvane::testing::safety_limit), std::future_status::ready);
        return future.get();
    }

    // Declared first because pipes_ is built from its executor, and members are built in
    // declaration order.
    quorvane::testing::TaskRunner runner_{2};
    std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
    std::shared_ptr<LiveSessionRegistry> registry_ = std::make_shared<LiveSessionRegistry>();
    std::shared_ptr<RequestBroker> broker_ = std::make_shared<RequestBroker>(registry_, clock_);
    std::shared_ptr<quorvane::testing::FakePluginCatalog> catalog_ = std::make_shared<quorvane::testing::FakePluginCatalog>();
    // Both gateways share the catalog and broker and differ in their timeout, so one
    // pending_count() covers requests from either.
    PluginGateway query_{catalog_, broker_, query_timeout};
    PluginGateway actions_{catalog_, broker_, trigger_timeout};
    ConnectionId connection_ = ConnectionId::make();
    ConnectionPipes pipes_ = ConnectionPipes::make(runner_.executor());
};

TEST_F(PluginGatewayTest, UndeclaredRequestsAreReportedAndNeverSent) {
    log::CaptureSink sink;
    // Refused before any connection exists, hence the "None" in the log. After connect() the same
    // kind of refusal names the connection as "Some(...)".
    EXPECT_FALSE(runner_.run(query_.resolve_source("p", "pushed", 0, json::Value())));
    EXPECT_TRUE(sink.contains(log::Level::Warn, "contract", "Host request rejected by the Plugin manifest",
                              {{"violation_code", "UNDECLARED_QUERY_SOURCE"}, {"role", "host"},
                               {"connection_id", "None"}, {"endpoint", "resolveSource"}}));
    connect();
    EXPECT_FALSE(runner_.run(actions_.trigger("p", "missing", "u", 1, "press", json::Value())));
    EXPECT_TRUE(sink.contains(log::Level::Warn, "contract", "Host request rejected by the Plugin manifest",
                              {{"violation_code", "UNDECLARED_ACTION"},
                               {"connection_id", "Some(" + connection_.text() + ")"},
                               {"endpoint", "trigger"}}));
    EXPECT_FALSE(runner_.run(query_.resolve_options("p", "nope", json::Value())));
    EXPECT_TRUE(sink.contains(log::Level::Warn, "contract", "Host request rejected by the Plugin manifest",
                              {{"violation_code", "UNDECLARED_OPTIONS_SOURCE"}, {"endpoint", "resolveOptions"}}));
    // The plugin was connected for the last two calls, so a request that got past the manifest
    // check would have been left waiting here.
    EXPECT_EQ(broker_->pending_count(), 0u);
}

TEST_F(PluginGatewayTest, AQueryWithoutThePluginIsAbsentAtOnce) {
    log::CaptureSink sink;
    // "cpu" is declared, so the missing connection is what ends this call. It returns although
    // clock_ is not advanced, so no timeout is involved.
    EXPECT_FALSE(runner_.run(query_.resolve_source("p", "cpu", 0, json::Value())));
    EXPECT_TRUE(sink.contains(log::Level::Warn, "server::plugin_query",
                              "Plugin unavailable for Query Source; resolving absent (falls to else)",
                              {{"plugin", "p"}, {"key", "cpu"}}));
}

TEST_F(PluginGatewayTest, OptionsAndTriggersWithoutThePluginAreAbsentAtOnce) {
    EXPECT_FALSE(runner_.run(query_.resolve_options("p", "list", json::parse(R"({"a":[1,2]})").value())));
    EXPECT_FALSE(runner_.run(actions_.trigger("p", "go", "uuid-1", 4, "press", json::parse(R"({"s":"x"})").value())));
    EXPECT_EQ(broker_->pending_count(), 0u);
}

TEST_F(PluginGatewayTest, AQueryAnsweredWithNullIsPresent) {
    connect();
    auto value = start(query_.resolve_source("p", "cpu", 3, json::Value()));
    answer("resolveSource", "value", "null");
    // The optional tells whether the plugin answered, and the value inside is what it said. A null
    // reply is therefore a filled optional holding JSON null, not nullopt.
    EXPECT_EQ(settle(value), std::optional<json::Value>(json::Value()));
}

TEST_F(PluginGatewayTest, OptionRepliesMustBeLists) {
    connect();
    struct Case {
        std::string reply;
        std::optional<std::size_t> options;
    };
    // An empty list is a valid reply with 0 options. A bare object, or an item without a label,
    // makes the whole reply absent.
    for (const Case& c : {Case{"[]", 0}, Case{R"([{"value":1,"label":"one"}])", 1}, Case{R"({"value":1})", std::nullopt},
                          Case{R"([{"value":1}])", std::nullopt}}) {
        SCOPED_TRACE(c.reply);
        // A new sink for each case keeps one case's warning from counting for the next.
        log::CaptureSink sink;
        auto options = start(query_.resolve_options("p", "list", json::Value()));
        answer("resolveOptions", "options", c.reply);
        const auto result = settle(options);
        EXPECT_EQ(result ? std::optional<std::size_t>(result->size()) : std::nullopt, c.options);
        EXPECT_EQ(sink.contains(log::Level::Warn, "server::plugin_options",
                                "Plugin Options reply was not a list of { value, label }; resolving empty list"),
                  !c.options);
    }
}

TEST_F(PluginGatewayTest, TriggerRepliesBecomeProducedValues) {
    connect();
    struct Case {
        std::string reply;
        std::size_t produced;
    };
    // An object yields one produced value per member, so a and b give 2. A list or null yields
    // none, yet the trigger still counts as answered.
    for (const Case& c : {Case{R"({"a":1,"b":"x"})", 2}, Case{"[1,2]", 0}, Case{"null", 0}}) {
        SCOPED_TRACE(c.reply);
        auto produced = start(actions_.trigger("p", "go", "uuid-1", std::nullopt, "press", json::Value()));
        answer("trigger", "produces", c.reply);
        const auto result = settle(produced);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->size(), c.produced);
    }
}

TEST_F(PluginGatewayTest, AnUnansweredQueryEndsAfterOneSecond) {
    connect();
    auto value = start(query_.resolve_source("p", "cpu", 0, json::Value()));
    (void)runner_.run(pipes_.inbox.next());
    // The timeout must be asleep on the manual clock before time moves, or the advance could come
    // too early to wake it.
    ASSERT_TRUE(quorvane::testing::eventually([&] { return clock_->sleeper_count() == 1; }));
    clock_->advance(std::chrono::seconds(1));
    EXPECT_EQ(settle(value), std::nullopt);
}

}  // namespace
}  // namespace quorvane::server
