/*
 * Checks where the output of the event broadcaster adapter goes: to the editor, recorded by
 * EditorEvents, and to registered clients, read from real test sockets. The fixture wires both
 * destinations to one adapter, runs an operation to its end and then compares what arrived on
 * either side. Because silence on a socket cannot be read, the table test broadcasts a marker
 * after the operation and takes "marker first" to mean that nothing was sent. The remaining tests
 * take one destination away, by having no client, no listening page or a refusing editor, and
 * check that the other is still served.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/adapters/event_broadcaster.hpp"
#include "kit/json/reader.hpp"
#include "kit/log/log.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/session/broadcaster.hpp"
#include "tests/desktop/adapters/editor_events.hpp"
#include "tests/support/server/session_world.hpp"

namespace quorvane::testing {
namespace {

// The log target expected on the adapter's failure records; the failed emission test looks its
// messages up under this name.
constexpr std::string_view target = "desktop_lib::adapters::event_broadcaster";

// Reads event.payload.clientUuid out of a client state message. The text must be such a message,
// because each lookup is dereferenced straight away.
std::string client_uuid_of(const std::string& client_state) {
    const auto value = json::parse(client_state);
    return std::string(*value->if_object()->find("event")->if_object()->find("payload")->if_object()->find(
        "clientUuid")->if_string());
}

// Builds the exact text a client should read. The payload goes in as raw JSON, so a string payload
// must bring its own quotes, and without a payload the key is left out instead of being null. For
// example, ("profileChanged", "17") gives
// {"type":"event","event":{"event":"profileChanged","payload":17}}.
std::string client_event(const std::string& event, const std::optional<std::string>& payload = std::nullopt) {
    std::string text = R"({"type":"event","event":{"event":")" + event + "\"";
    if (payload) text += ",\"payload\":" + *payload;
    return text + "}}";
}

// A state with a title and a color but no icon, so the expected JSON holds "icon":null. The uuid
// is set to a telling text because clients and editor must not see it: the payloads are compared
// whole, and a leaked uuid would break the match.
domain::StateSnapshot snapshot() {
    domain::StateSnapshot state;
    state.id = 9;
    state.uuid = "state-uuid-not-shown";
    state.title = domain::TitleState{"Hi", domain::TextAlign::Middle, "Arial", "#fff", 12};
    state.color = domain::ColorState{"#123456"};
    return state;
}

// The 3 appears nowhere in the expected "variable:updated" payload, which identifies the variable
// by "var-uuid".
application::VariableRecord variable() {
    return application::VariableRecord{3, "var-uuid", "Count", domain::VariableType::Number, true,
                                       domain::VariableValue(2.5)};
}

// Member order matters here: the broadcaster is built from the world, and the adapter from the
// editor and the broadcaster, so they must be declared after what they use.
class EventBroadcasterTest : public ::testing::Test {
protected:
    EventBroadcasterTest() { world.current_profile(); }

    // A client that registered and read its state; its uuid.
    std::pair<std::unique_ptr<TestWsClient>, std::string> client(const std::string& name) {
        // Reading the state here also takes it off the socket, so the next read in a test returns
        // the first message sent after registration.
        auto socket = world.register_client(name);
        const auto state = socket->read();
        if (!state) throw std::runtime_error("no client state");
        return {std::move(socket), client_uuid_of(*state)};
    }

    // Runs one adapter operation on the server's pool; it must succeed.
    void run(application::EventBroadcaster::Outcome operation) {
        // A failed assertion leaves this helper but not the calling test, which goes on to its own
        // checks.
        const auto done = world.run(std::move(operation));
        ASSERT_TRUE(done.has_value()) << done.error().text();
    }

    // What the socket received before a marker broadcast after it; nothing when the marker came
    // first.
    static std::optional<std::string> received(TestWsClient& socket) {
        // Two reads at most: either the marker comes at once, or one message comes and then the
        // marker. A second message from the same operation would stand where the marker is
        // expected and throws. Exceptions are used because a fatal assertion cannot stand in a
        // function that returns a value.
        auto next = socket.read();
        if (!next) throw std::runtime_error("the socket closed");
        if (*next == marker()) return std::nullopt;
        const auto after = socket.read();
        // A closed socket gives an empty optional, which also differs from the marker and so
        // throws.
        if (after != marker()) throw std::runtime_error("expected the marker after " + *next);
        return next;
    }
    // Goes straight to the session broadcaster and past the adapter, so the marker leaves no trace
    // in the editor's events. Its profile id, -424242, cannot be mistaken for the 17 that the
    // profile_changed case sends.
    void send_marker() {
        server::ClientOutboundMessage message{server::ClientOutboundMessage::Event{
            server::ClientOutboundEvent{server::ClientOutboundEvent::ProfileChanged{-424242}}}};
        world.run(sessions->broadcast_to_clients(std::move(message)));
    }
    // Must stay the text of the message that send_marker broadcasts, or received would take the
    // marker for an ordinary event.
    static std::string marker() { return client_event("profileChanged", "-424242"); }

    SessionWorld world;
    EditorEvents editor;
    // Shared by the adapter and send_marker. The tests rely on a marker sent after an operation
    // reaching a socket behind that operation's message.
    std::shared_ptr<server::SessionBroadcaster> sessions =
        std::make_shared<server::SessionBroadcaster>(world.registry, async::LoopExecutor(world.pool.executor()));
    desktop::EventBroadcasterAdapter adapter{editor.app, sessions};
};

// Two clients are needed to tell a broadcast from a message to one of them: current_state_changed
// must reach the second alone, and client_deleted the first alone.
TEST_F(EventBroadcasterTest, EachOperationReachesTheEditorTheClientsOrBoth) {
    auto [first, first_uuid] = client("One");
    auto [second, second_uuid] = client("Two");
    const std::string item_json =
        R"([{"id":5,"boardId":4,"row":1,"col":2,"state":{"id":9,"title":{"value":"Hi","align":"middle",)"
        R"("font":"Arial","color":"#fff","size":12},"icon":null,"color":{"value":"#123456"}}}])";
    // A deleted item is announced as its cell with item id 0 and an empty state, so board, row and
    // column still say which cell to clear.
    const std::string empty_cell_json =
        R"([{"id":0,"boardId":4,"row":1,"col":2,"state":{"id":0,"title":null,"icon":null,"color":null}}])";
    // The old cell comes first and the item in its new cell second. The text is compared whole, so
    // this order is part of what is checked.
    const std::string moved_json =
        R"([{"id":0,"boardId":3,"row":0,"col":0,"state":{"id":0,"title":null,"icon":null,"color":null}},)"
        R"({"id":5,"boardId":4,"row":1,"col":2,"state":{"id":9,"title":{"value":"Hi","align":"middle",)"
        R"("font":"Arial","color":"#fff","size":12},"icon":null,"color":{"value":"#123456"}}}])";
    // Unlike an emptied cell, an item without a state keeps its own id, here 6; just the state
    // inside it has id 0 and null parts.
    const std::string stateless_json =
        R"([{"id":6,"boardId":4,"row":0,"col":3,"state":{"id":0,"title":null,"icon":null,"color":null}}])";

    // The operations read their arguments when they run, so these outlive them.
    const application::ItemStateUpdate changed{snapshot(), 5, 4, 1, 2};
    const application::ItemStateUpdate stateless{std::nullopt, 6, 4, 0, 3};
    // The last argument is the cell the item left: board 3, row 0, column 0, which becomes the
    // first entry of moved_json.
    const application::ItemStateUpdate moved{snapshot(), 5, 4, 1, 2, std::nullopt, application::BoardCell{3, 0, 0}};
    const application::VariableRecord record = variable();
    // The operation is held as a function, so its outcome is created when the case's turn comes
    // and not while the table is built.
    struct Case {
        std::string name;
        std::function<application::EventBroadcaster::Outcome()> operation;
        std::vector<EditorEvent> editor;
        std::optional<std::string> to_first;
        std::optional<std::string> to_second;
    };
    // The cases run in order over the same two sockets. After client_deleted the first client must
    // still receive the markers of the two variable cases, so that operation tells the client and
    // leaves its socket open.
    const std::vector<Case> cases{
        {"item_state_changed",
         [&] { return adapter.item_state_changed(changed); },
         {{"item-state-updates", item_json}},
         client_event("itemsState", item_json),
         client_event("itemsState", item_json)},
        {"item_state_changed of a moved item: its old cell emptied in the same message",
         [&] { return adapter.item_state_changed(moved); },
         {{"item-state-updates", moved_json}},
         client_event("itemsState", moved_json),
         client_event("itemsState", moved_json)},
        {"item_state_changed without a state",
         [&] { return adapter.item_state_changed(stateless); },
         {{"item-state-updates", stateless_json}},
         client_event("itemsState", stateless_json),
         client_event("itemsState", stateless_json)},
        {"item_deleted",
         [&] { return adapter.item_deleted(4, 1, 2); },
         {{"item-state-updates", empty_cell_json}},
         client_event("itemsState", empty_cell_json),
         client_event("itemsState", empty_cell_json)},
        {"clients_changed", [&] { return adapter.clients_changed(); }, {{"client-updates", "null"}}, {}, {}},
        {"profile_changed",
         [&] { return adapter.profile_changed(17); },
         {},
         client_event("profileChanged", "17"),
         client_event("profileChanged", "17")},
        {"current_state_changed",
         [&] { return adapter.current_state_changed(second_uuid); },
         {},
         {},
         client_event("currentStateChanged")},
        {"current_state_changed of a client without a session",
         [&] { return adapter.current_state_changed("00000000-0000-4000-8000-000000000000"); },
         {},
         {},
         {}},
        {"client_deleted", [&] { return adapter.client_deleted(first_uuid); }, {}, client_event("clientDeleted"), {}},
        {"variable_updated",
         [&] { return adapter.variable_updated(record); },
         {{"variable:updated", R"({"uuid":"var-uuid","name":"Count","type":"number","persistent":true,"value":2.5})"}},
         {},
         {}},
        {"variable_deleted",
         [&] { return adapter.variable_deleted("var-\"uuid"); },
         {{"variable:deleted", R"("var-\"uuid")"}},
         {},
         {}},
    };
    for (const Case& step : cases) {
        SCOPED_TRACE(step.name);
        run(step.operation());
        // Taking the events also empties the recorder, so the next case starts from nothing.
        EXPECT_EQ(editor.take(), step.editor);
        send_marker();
        // Both sockets must be read in each round, even when nothing is expected, or the leftover
        // marker would be read as the answer of the next case.
        EXPECT_EQ(received(*first), step.to_first);
        EXPECT_EQ(received(*second), step.to_second);
    }
}

// A broadcast that finds no client must count as success, since run fails the test on an error.
TEST_F(EventBroadcasterTest, WithNoClientConnectedAnItemChangeStillReachesTheEditor) {
    run(adapter.item_deleted(1, 0, 0));
    const auto events = editor.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "item-state-updates");
}

TEST_F(EventBroadcasterTest, WithNoEditorPageAnItemChangeStillReachesTheClients) {
    auto [socket, uuid] = client("One");
    const application::ItemStateUpdate changed{snapshot(), 5, 4, 1, 2};
    editor.app.set_events_heard(false);
    run(adapter.item_state_changed(changed));
    run(adapter.item_deleted(4, 1, 2));
    EXPECT_TRUE(editor.take().empty());
    // The two changes must arrive in the order they were made. Each fragment starts at the
    // payload's opening bracket, so it checks the first entry: item 5 for the change, then id 0
    // for the deletion.
    for (const std::string id : {R"("payload":[{"id":5,)", R"("payload":[{"id":0,"boardId":4,)"}) {
        const auto announced = socket->read();
        ASSERT_TRUE(announced);
        EXPECT_NE(announced->find(id), std::string::npos) << *announced;
    }

    // A page that connects again hears the next change.
    editor.app.set_events_heard(true);
    run(adapter.item_deleted(4, 1, 2));
    const auto events = editor.take();
    // Exactly one event: the two changes made while nobody listened are not sent later.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "item-state-updates");
}

// The editor refuses its part of every operation here, yet run still requires success, so an
// emission failure must end in the log and not in the outcome.
TEST_F(EventBroadcasterTest, AFailedEmissionIsLoggedAndTheClientsAreStillTold) {
    auto [socket, uuid] = client("One");
    editor.fail_with("the window is gone");
    log::CaptureSink sink;

    const application::ItemStateUpdate changed{snapshot(), 5, 4, 1, 2};
    run(adapter.item_state_changed(changed));
    run(adapter.item_deleted(4, 1, 2));
    const auto announced = socket->read();
    ASSERT_TRUE(announced);
    EXPECT_NE(announced->find(R"("event":"itemsState","payload":[{"id":5,)"), std::string::npos) << *announced;
    const auto emptied = socket->read();
    ASSERT_TRUE(emptied);
    EXPECT_NE(emptied->find(R"("event":"itemsState","payload":[{"id":0,"boardId":4,)"), std::string::npos) << *emptied;

    run(adapter.clients_changed());
    const application::VariableRecord record = variable();
    run(adapter.variable_updated(record));
    run(adapter.variable_deleted("var-uuid"));
    // The recorder refuses before it stores, so a failed emission leaves no event behind.
    EXPECT_TRUE(editor.take().empty());
    for (const std::string message :
         {"Failed to emit item-state-updates to frontend", "Failed to emit client-updates to frontend",
          "Failed to emit variable:updated to frontend", "Failed to emit variable:deleted to frontend"}) {
        EXPECT_TRUE(sink.contains(log::Level::Error, target, message, {{"error", "the window is gone"}})) << message;
    }
    // Looking a message up proves that it was logged, not how often. The change and the deletion
    // share one text, so counting shows that both failures were reported.
    std::size_t item_failures = 0;
    for (const auto& event : sink.events()) {
        if (event.message == "Failed to emit item-state-updates to frontend") ++item_failures;
    }
    EXPECT_EQ(item_failures, 2u);
}

}  // namespace
}  // namespace quorvane::testing
