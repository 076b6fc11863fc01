/*
 * Plays a surface that sends WebSocket event frames and checks what they cause: recorded runs,
 * client rows, announcements and log entries. Most tests take a client from registered() and build
 * frames with input(). Frames are handled asynchronously, so a test waits for a trigger count or
 * calls settle() before it looks. To show that a frame did nothing, a later frame with a visible
 * effect is sent behind it on the same connection.
 */
#include <gtest/gtest.h>

#include "application/ports/navigator.hpp"
#include "kit/json/reader.hpp"
#include "kit/log/log.hpp"
#include "server/messages/outbound_messages.hpp"
#include "tests/support/server/session_world.hpp"

namespace quorvane::testing {
namespace {

// The payload is pasted in as raw JSON, so strings need their own quotes: input("press", "7")
// gives {"type":"event","event":{"event":"press","payload":7}}.
std::string input(const std::string& event, const std::string& payload) {
    return R"({"type":"event","event":{"event":")" + event + R"(","payload":)" + payload + "}}";
}

// Follows event, payload, clientUuid without checks, so it may only be given a clientState frame.
std::string uuid_of(const std::string& client_state) {
    const auto value = json::parse(client_state);
    return std::string(*value->if_object()->find("event")->if_object()->find("payload")->if_object()->find("clientUuid")->if_string());
}

class ClientInputTest : public ::testing::Test {
protected:
    ClientInputTest() {
        // Must come before any client registers, since registration needs a current board.
        std::tie(profile, board) = world.current_profile();
        item = save_item(board);
    }

    std::int32_t save_item(std::int32_t board_id) {
        (void)must(world.services.items.set_item_tx(application::SetItemDto{board_id, 0, 0}));
        // The highest id is the item just saved, as nothing else adds items in between.
        return static_cast<std::int32_t>(world.services.count("SELECT MAX(id) FROM item"));
    }

    // A registered client and its uuid.
    std::pair<std::unique_ptr<TestWsClient>, std::string> registered(const std::string& name = "Tablet") {
        auto client = world.register_client(name);
        // The first frame after a registration is the clientState that carries the uuid. Reading
        // it here also leaves the queue empty for the test.
        auto state = client->read();
        if (!state) throw std::runtime_error("no client state");
        return {std::move(client), uuid_of(*state)};
    }
    // Sends a frame and one that the world answers, so that the first has been handled.
    void settle(TestWsClient& client) {
        // Frames of one connection are handled in order, so the answer to this one proves that the
        // earlier one is done. It registers the same client again, so the test must have put that
        // client's uuid into uuid_. The single read takes the next frame whatever it is, so no
        // unread frame may be waiting.
        client.send(R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"x","clientUuid":")" +
                    uuid_ + "\"}}}");
        (void)client.read();
    }

    SessionWorld world;
    std::int32_t profile = 0;
    std::int32_t board = 0;
    std::int32_t item = 0;
    // Set by the tests that call settle().
    std::string uuid_;
};

TEST_F(ClientInputTest, EachItemInputStartsItsTrigger) {
    auto [client, uuid] = registered();
    uuid_ = uuid;
    // The payload of an item input is the bare item id.
    for (const std::string event : {"press", "release", "hold", "repeat"}) client->send(input(event, std::to_string(item)));
    ASSERT_TRUE(world.recorded->wait_for_triggers(4));
    using T = RecordingRuns::Trigger;
    EXPECT_EQ(world.recorded->triggers(),
              (std::vector<T>{{"press", item}, {"release", item}, {"hold", item}, {"repeat", item}}));
}

TEST_F(ClientInputTest, InputBeforeRegistrationHasNoEffect) {
    // A bare connection, because registered() would already have sent the registration.
    TestWsClient client(world.port());
    client.send(input("press", std::to_string(item)));
    client.send(input("clientRegister", R"({"name":"Late"})"));
    ASSERT_TRUE(client.read());
    // The marker behind the early press: an id no item has, so its trigger cannot be confused with
    // that of `item`.
    client.send(input("press", "999"));
    ASSERT_TRUE(world.recorded->wait_for_triggers(1));
    // The unknown item still runs (nothing); the early press did not.
    EXPECT_EQ(world.recorded->triggers(), (std::vector<RecordingRuns::Trigger>{{"press", 999}}));
}

TEST_F(ClientInputTest, AnItemOfAnotherProfileRunsLikeAnyOther) {
    auto [client, uuid] = registered();
    const std::int32_t other_profile = world.services.add_profile("Other");
    const std::int32_t other_item = save_item(world.services.first_board(other_profile));
    // Starts before the presses, so a warning about the foreign profile would be caught.
    log::CaptureSink sink;
    client->send(input("press", std::to_string(other_item)));
    client->send(input("press", std::to_string(item)));
    ASSERT_TRUE(world.recorded->wait_for_triggers(2));
    EXPECT_EQ(world.recorded->triggers(),
              (std::vector<RecordingRuns::Trigger>{{"press", other_item}, {"press", item}}));
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(ClientInputTest, AMalformedFrameIsLoggedAndTheConnectionStays) {
    auto [client, uuid] = registered();
    log::CaptureSink sink;
    // Valid JSON that is no message; the next frame is not even JSON. Both must end in the same
    // log entry.
    client->send("{}");
    client->send("not json");
    // Shows that the connection still works, and that both bad frames have been handled by the
    // time the log is counted.
    client->send(input("press", std::to_string(item)));
    ASSERT_TRUE(world.recorded->wait_for_triggers(1));
    std::size_t failures = 0;
    // Adds 1 for each matching event, as true counts as 1.
    for (const auto& event : sink.events()) failures += event.message == "Failed to handle message";
    EXPECT_EQ(failures, 2u);
}

// A message far larger than a surface sends is parsed away from the loop; it still keeps its
// place among the connection's messages, and a broken one fails as a small one does.
TEST_F(ClientInputTest, ALargeMessageKeepsItsPlaceAndFailsAsASmallOneDoes) {
    auto [client, uuid] = registered();
    log::CaptureSink sink;
    // JSON allows whitespace between tokens, so 8 KiB of spaces makes the frame large and leaves
    // its value at 999.
    const std::string padding(8 * 1024, ' ');
    client->send(R"({"type":"event","event":{"event":"press","payload":)" + padding + "999}}");
    client->send("not json" + padding);
    // Small and quick to parse, so it would overtake the large frames if order were not kept.
    client->send(input("press", std::to_string(item)));
    ASSERT_TRUE(world.recorded->wait_for_triggers(2));
    EXPECT_EQ(world.recorded->triggers(), (std::vector<RecordingRuns::Trigger>{{"press", 999}, {"press", item}}));
    std::size_t failures = 0;
    for (const auto& event : sink.events()) failures += event.message == "Failed to handle message";
    // Only the padded "not json" fails; the padded press is valid.
    EXPECT_EQ(failures, 1u);
}

TEST_F(ClientInputTest, SetBoardIdMovesOnlyTheClientItselfToAnyBoard) {
    auto [client, uuid] = registered("Mine");
    // Registered second, so this client has row 2 and "Mine" has row 1.
    auto [other, other_uuid] = registered("Theirs");
    uuid_ = uuid;
    const std::int32_t second_board = must(world.services.boards.create_board(profile));
    const std::int32_t foreign_board = world.services.first_board(world.services.add_profile("Other"));
    (void)world.services.announcements();

    // Always sends on the connection of "Mine", whichever client `target` names. The profileId is
    // made up, so a server that took it over would show up in the stored profile.
    const auto set = [&](const std::string& target, std::int32_t board_id) {
        client->send(input("setBoardId", R"({"clientUuid":")" + target + R"(","profileId":12345,"boardId":)" +
                                             std::to_string(board_id) + "}"));
    };
    set(other_uuid, second_board);
    // Without this the rows could be read before the frame is handled, and the check that nothing
    // moved would pass too early.
    settle(*client);
    EXPECT_EQ(world.services.client_row(1).board_id, board);
    EXPECT_EQ(world.services.client_row(2).board_id, board);

    // A board of another profile is stored as it is; the profile stays.
    set(uuid, foreign_board);
    settle(*client);
    EXPECT_EQ(world.services.client_row(1).board_id, foreign_board);
    EXPECT_EQ(world.services.client_row(1).profile_id, profile);

    (void)world.services.announcements();
    set(uuid, second_board);
    settle(*client);
    EXPECT_EQ(world.services.client_row(1).board_id, second_board);
    EXPECT_EQ(world.services.client_row(2).board_id, board);
    const auto calls = world.services.announcements(1);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "clients_changed"), calls.end());
    // A client that moves itself is not told its own new state, unlike one moved by a run in the
    // next test.
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "current_state_changed " + uuid), calls.end());
}

TEST_F(ClientInputTest, TheRunsNavigatorMovesItsOwnClientAndAnnounces) {
    auto [client, uuid] = registered();
    const std::int32_t second_board = must(world.services.boards.create_board(profile));
    // The press is only there to start a run, which brings a navigator bound to this client.
    client->send(input("press", std::to_string(item)));
    ASSERT_TRUE(world.recorded->wait_for_triggers(1));
    (void)world.services.announcements();
    auto navigator = world.recorded->navigator(0);
    must(world.run(navigator->open_board(second_board)));
    EXPECT_EQ(world.services.client_row(1).board_id, second_board);
    const auto calls = world.services.announcements(2);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "current_state_changed " + uuid), calls.end());

    // After the connection ends the same run moves nobody.
    client->close();
    // The server notices the close on its own time, so the test polls until the registry has
    // dropped the client.
    ASSERT_TRUE(eventually([&] { return world.registry->read([](const auto& maps) { return maps.connected_client_uuids(); }).empty(); }));
    // The call still succeeds. `board` differs from the stored second_board, so a move would be
    // seen in the row.
    must(world.run(navigator->open_board(board)));
    EXPECT_EQ(world.services.client_row(1).board_id, second_board);
}

TEST_F(ClientInputTest, BroadcastsReachEveryRegisteredClient) {
    auto [first, first_uuid] = registered("One");
    auto [second, second_uuid] = registered("Two");
    TestWsClient unregistered(world.port());
    // Works on the world's own registry, which is how it finds the connections.
    server::SessionBroadcaster broadcaster(world.registry, async::LoopExecutor(world.pool.executor()));
    world.run(broadcaster.broadcast_to_clients(server::ClientOutboundMessage{
        server::ClientOutboundMessage::Event{server::ClientOutboundEvent{server::ClientOutboundEvent::ProfileChanged{7}}}}));
    const std::string expected = R"({"type":"event","event":{"event":"profileChanged","payload":7}})";
    EXPECT_EQ(first->read(), expected);
    EXPECT_EQ(second->read(), expected);

    // Addressed by uuid to the second client, which has read the broadcast already, so this is its
    // next frame. The event has no payload, and the key is left out rather than sent as null.
    world.run(broadcaster.send_to_client(second_uuid, server::ClientOutboundMessage{server::ClientOutboundMessage::Event{
                                                          server::ClientOutboundEvent{server::ClientOutboundEvent::ClientDeleted{}}}}));
    EXPECT_EQ(second->read(), R"({"type":"event","event":{"event":"clientDeleted"}})");
}

}  // namespace
}  // namespace quorvane::testing
