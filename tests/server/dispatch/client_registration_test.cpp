/*
 * Registers devices under the different connection policies and checks the frames they get, the
 * client table and the open questions. Under AskFirst a device first reads connectionPending, the
 * notifier records a question, and approvals->respond with that question's id leads to clientState
 * or connectionRejected. A test sets up the current profile first, since registering without a
 * board fails, then the policy, then the clients. What other threads do is awaited with
 * wait_for_questions or eventually.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kit/json/reader.hpp"
#include "kit/log/log.hpp"
#include "tests/support/server/session_world.hpp"

namespace quorvane::testing {
namespace {

using domain::ConnectionPolicy;

// The "event" object of a server message.
json::Value event_of(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    // Returned as a copy, because the parsed document ends with this function.
    return *value->if_object()->find("event");
}

std::string event_name(const std::string& text) {
    return std::string(*event_of(text).if_object()->find("event")->if_string());
}

// Only for a clientState frame: connectionPending and connectionRejected carry no payload to look
// into.
std::string client_uuid_of(const std::string& client_state) {
    const auto event = event_of(client_state);
    return std::string(*event.if_object()->find("payload")->if_object()->find("clientUuid")->if_string());
}

class ClientRegistrationTest : public ::testing::Test {
protected:
    SessionWorld world;
};

TEST_F(ClientRegistrationTest, AllowAllCreatesTheClientOnTheCurrentBoard) {
    const auto [profile, board] = world.current_profile();
    // No policy is set here, so this test relies on the world starting out with one that lets new
    // devices in.
    auto client = world.register_client("Tablet");
    const auto state = client->read();
    ASSERT_TRUE(state);
    EXPECT_EQ(event_name(*state), "clientState");
    const std::string uuid = client_uuid_of(*state);
    // The text form of a uuid: 32 hex digits and 4 hyphens.
    EXPECT_EQ(uuid.size(), 36u);

    EXPECT_EQ(world.services.count("SELECT COUNT(*) FROM client"), 1);
    const auto row = world.services.client_row(1);
    EXPECT_EQ(row.uuid, uuid);
    EXPECT_EQ(row.name, "Tablet");
    EXPECT_EQ(row.profile_id, profile);
    EXPECT_EQ(row.board_id, board);
    // The new client also becomes the one the current state points to.
    EXPECT_EQ(world.services.state().client_id, row.id);
    const auto calls = world.services.announcements(1);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "clients_changed"), calls.end());
    // Polled rather than read once, as the answer's arrival does not prove that the registry is
    // already up to date.
    EXPECT_TRUE(eventually([&] { return world.registry->read([](const auto& maps) { return maps.connected_client_uuids(); }).contains(uuid); }));
}

TEST_F(ClientRegistrationTest, AKnownClientIsAttachedWhateverThePolicy) {
    world.current_profile();
    auto first = world.register_client("Tablet");
    const std::string uuid = client_uuid_of(*first->read());
    first->close();
    // Set only after the first registration, which it would have refused.
    world.set_policy(ConnectionPolicy::BlockAll);

    // The uuid is what makes the device known; the new name is sent to show that it is not taken
    // over.
    auto again = world.register_client("Renamed", uuid);
    const auto state = again->read();
    ASSERT_TRUE(state);
    EXPECT_EQ(client_uuid_of(*state), uuid);
    EXPECT_EQ(world.services.count("SELECT COUNT(*) FROM client"), 1);
    EXPECT_EQ(world.services.client_row(1).name, "Tablet");
}

TEST_F(ClientRegistrationTest, BlockAllRefusesANewDevice) {
    world.current_profile();
    world.set_policy(ConnectionPolicy::BlockAll);
    // A well-formed uuid that is in no row: sending one does not make a device known.
    auto client = world.register_client("Tablet", "7f0c1d2e-0000-4000-8000-000000000000");
    // Returns only once the server has closed the connection, so this checks both the single frame
    // and the close.
    const auto frames = client->read_until_closed();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.front(), R"({"type":"event","event":{"event":"connectionRejected","reason":"Blocked"}})");
    EXPECT_EQ(world.services.count("SELECT COUNT(*) FROM client"), 0);
}

TEST_F(ClientRegistrationTest, AskFirstWaitsForTheUsersAnswer) {
    world.current_profile();
    world.set_policy(ConnectionPolicy::AskFirst);
    const std::string sent_uuid = "7f0c1d2e-0000-4000-8000-000000000000";

    auto approved = world.register_client("Yes", sent_uuid);
    EXPECT_EQ(approved->read(), R"({"type":"event","event":{"event":"connectionPending"}})");
    // The pending frame may reach the device before the question reaches the notifier, so the
    // question is awaited on its own.
    ASSERT_TRUE(world.notifier->wait_for_questions(1));
    const auto [yes_id, yes_name] = world.notifier->questions().at(0);
    EXPECT_EQ(yes_name, "Yes");
    // The question has an id of its own, so knowing a device's uuid is not enough to name its
    // question.
    EXPECT_NE(yes_id, sent_uuid);
    EXPECT_EQ(yes_id.size(), 36u);
    world.approvals->respond(yes_id, true);
    const auto state = approved->read();
    ASSERT_TRUE(state);
    EXPECT_EQ(event_name(*state), "clientState");
    // An approved device is stored under a uuid the server chose, not the one it sent.
    EXPECT_NE(client_uuid_of(*state), sent_uuid);

    auto denied = world.register_client("No");
    EXPECT_EQ(event_name(*denied->read()), "connectionPending");
    // Counts all questions asked so far: the answered one stays in the list, which puts this one
    // at index 1.
    ASSERT_TRUE(world.notifier->wait_for_questions(2));
    world.approvals->respond(world.notifier->questions().at(1).first, false);
    const auto frames = denied->read_until_closed();
    // One frame only, because connectionPending was read above.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.front(), R"({"type":"event","event":{"event":"connectionRejected","reason":"Denied"}})");
    // An answer that was already given, or never asked, changes nothing.
    world.approvals->respond(yes_id, false);
    world.approvals->respond("00000000-0000-4000-8000-000000000000", true);
    // The one row is that of "Yes": the late refusal did not remove it and the unknown id added
    // none.
    EXPECT_EQ(world.services.count("SELECT COUNT(*) FROM client"), 1);
}

TEST_F(ClientRegistrationTest, AClosedSocketWithdrawsItsQuestion) {
    world.current_profile();
    world.set_policy(ConnectionPolicy::AskFirst);
    auto client = world.register_client("Gone");
    EXPECT_EQ(event_name(*client->read()), "connectionPending");
    ASSERT_TRUE(world.notifier->wait_for_questions(1));
    EXPECT_EQ(world.approvals->pending_count(), 1u);
    client->drop();
    // The loss of the socket is noticed asynchronously, so the count is polled.
    ASSERT_TRUE(eventually([&] { return world.approvals->pending_count() == 0; }));
    // A yes that comes too late must not create a client that nobody is connected as.
    world.approvals->respond(world.notifier->questions().at(0).first, true);
    EXPECT_EQ(world.services.count("SELECT COUNT(*) FROM client"), 0);
}

TEST_F(ClientRegistrationTest, ADeviceThatRegistersAgainWhileWaitingReplacesItsOwnQuestion) {
    world.current_profile();
    world.set_policy(ConnectionPolicy::AskFirst);
    const std::string device = "7f0c1d2e-0000-4000-8000-000000000000";
    auto stale = world.register_client("Tablet", device);
    EXPECT_EQ(event_name(*stale->read()), "connectionPending");
    // The pool serves the two connections on threads of their own: the first question must be
    // asked before the second device registers, or the questions' order is a race.
    ASSERT_TRUE(world.notifier->wait_for_questions(1));
    // A different uuid, so this question must survive when the first device registers again.
    auto other = world.register_client("Phone", "11111111-0000-4000-8000-000000000000");
    EXPECT_EQ(event_name(*other->read()), "connectionPending");
    ASSERT_TRUE(world.notifier->wait_for_questions(2));

    // The same uuid as `stale`, on a new connection: this is what replaces the first question.
    auto again = world.register_client("Tablet", device);
    EXPECT_EQ(event_name(*again->read()), "connectionPending");
    // The replaced connection is refused and closed, not left waiting for an answer that can no
    // longer come.
    const auto frames = stale->read_until_closed();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.front(), R"({"type":"event","event":{"event":"connectionRejected","reason":"Denied"}})");
    // The list now holds the stale question at 0, the phone's at 1 and the new one at 2.
    ASSERT_TRUE(world.notifier->wait_for_questions(3));
    // The other device's question still waits; the stale one is gone.
    EXPECT_EQ(world.approvals->pending_count(), 2u);
    // A yes to the replaced question has no effect; only the yes to index 2 counts. That and the
    // phone still waiting leave one row below, not two.
    world.approvals->respond(world.notifier->questions().at(0).first, true);
    world.approvals->respond(world.notifier->questions().at(2).first, true);
    const auto state = again->read();
    ASSERT_TRUE(state);
    EXPECT_EQ(event_name(*state), "clientState");
    EXPECT_EQ(world.services.count("SELECT COUNT(*) FROM client"), 1);
}

TEST_F(ClientRegistrationTest, PendingQuestionsAreBounded) {
    world.current_profile();
    world.set_policy(ConnectionPolicy::AskFirst);
    // Keeps the connections open: a client that went away would withdraw its question and free a
    // place.
    std::vector<std::unique_ptr<TestWsClient>> waiting;
    // Fills the places exactly, so the next device is the first one over the limit.
    for (std::size_t index = 0; index < server::max_pending_approvals; ++index) {
        waiting.push_back(world.register_client("Device"));
        EXPECT_EQ(event_name(*waiting.back()->read()), "connectionPending");
    }
    ASSERT_TRUE(world.notifier->wait_for_questions(server::max_pending_approvals));
    auto flood = world.register_client("One too many");
    const auto frames = flood->read_until_closed();
    // Nothing was read from this client before, so its pending frame is counted too: it is told to
    // wait and then refused at once.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(event_name(frames[0]), "connectionPending");
    EXPECT_EQ(frames[1], R"({"type":"event","event":{"event":"connectionRejected","reason":"Denied"}})");
    // The extra device never became a question, so the user is not bothered with it.
    EXPECT_EQ(world.notifier->questions().size(), server::max_pending_approvals);
}

// Uses TEST and not the fixture, because each case needs a SessionWorld of its own.
TEST(ClientRegistration, WithoutACurrentBoardNothingIsCreated) {
    struct Case {
        const char* title;
        // Leaves the current state without a usable board.
        std::function<void(SessionWorld&)> arrange;
        // Gives the editor a board again.
        std::function<void(SessionWorld&)> restore;
    };
    const std::vector<Case> cases = {
        {"no current state", [](SessionWorld&) {}, [](SessionWorld& world) { world.current_profile(); }},
        {"the stored board was deleted, the profile's last page",
         [](SessionWorld& world) {
             // The board becomes current first, so that deleting it leaves a state that points to
             // a missing board.
             const auto [profile, board] = world.current_profile();
             // The delete stays committed; the repair finds no board and the state keeps the old one.
             const auto deleted = world.services.runner.run(world.services.boards.delete_board(board));
             // The call reports an error although the board is gone, which the count below
             // confirms. ASSERT leaves only this lambda, not the whole test.
             ASSERT_FALSE(deleted);
             EXPECT_EQ(deleted.error().text(), "No fallback board available");
             EXPECT_EQ(world.services.count("SELECT COUNT(*) FROM board"), 0);
         },
         // A new page of the profile becomes current.
         [](SessionWorld& world) {
             // The state still holds the profile, so the page can be added to it.
             must(world.services.runner.run(world.services.boards.add_page(world.services.state().profile_id.value())));
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.title);
        SessionWorld world;
        test.arrange(world);
        // Starts after arrange, so only what the registration logs is searched.
        log::CaptureSink sink;
        auto client = world.register_client("Tablet");
        // The device is sent nothing about the failure, so the log is the only sign that the frame
        // has been handled.
        ASSERT_TRUE(eventually([&] {
            return sink.contains(log::Level::Error, "server::socket::connection", "Failed to handle message",
                                 {{"error", "Current state unavailable: profile or board not set"}});
        }));
        EXPECT_EQ(world.services.count("SELECT COUNT(*) FROM client"), 0);
        // The connection stays open and may register once there is a board.
        test.restore(world);
        // Registers on the same connection. The first frame read afterwards is clientState, which
        // also shows that the failed attempt sent no frame.
        client->send(R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Tablet"}}})");
        const auto state = client->read();
        ASSERT_TRUE(state);
        EXPECT_EQ(event_name(*state), "clientState");
        EXPECT_EQ(world.services.count("SELECT COUNT(*) FROM client"), 1);
    }
}

TEST_F(ClientRegistrationTest, AnEmptyNameIsStoredAsSent) {
    world.current_profile();
    auto client = world.register_client("");
    EXPECT_EQ(event_name(*client->read()), "clientState");
    // The empty name is neither refused nor replaced by a default.
    EXPECT_EQ(world.services.client_row(1).name, "");
}

}  // namespace
}  // namespace quorvane::testing
