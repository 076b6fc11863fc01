/*
 * Covers the client operations from creation to snapshot, and the default navigator at the end.
 * Operations that affect the current state are coroutines: they commit the row change, have the
 * stored state repaired, and only then announce. If the repair fails, the caller gets its error,
 * the row change stays and nothing is announced. Creating, renaming and reading are plain calls
 * that announce nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "support/application/client_services_world.hpp"
#include "support/application/fake_navigator.hpp"

namespace quorvane::application {
namespace {

using domain::DomainError;
using domain::PersistentState;
using testing::fails_with;
using testing::must;

// Accepts just the lower-case text form: 36 characters, hyphens at 8, 13, 18 and 23, and hex
// digits elsewhere. Position 14 holds the version and must be 4; position 19 holds the variant and
// must be 8, 9, a or b.
bool is_uuid_v4_text(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (index == 8 || index == 13 || index == 18 || index == 23) {
            if (c != '-') return false;
        } else if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) {
            return false;
        }
    }
    return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

class ClientServiceTest : public ::testing::Test {
protected:
    // Gives each test one profile with two boards. The page comes with the profile and is its
    // first board, so it is where a fallback lands; the folder is added later and tells a real
    // move from a fallback.
    ClientServiceTest() {
        profile_id = world.add_profile();
        page = world.first_board(profile_id);
        folder = must(world.boards.create_board(profile_id));
    }

    // Works on its own copy. Announcements may arrive in different orders, so both sides of a
    // comparison are passed through here.
    std::vector<std::string> sorted(std::vector<std::string> calls) {
        std::sort(calls.begin(), calls.end());
        return calls;
    }

    testing::ClientServicesWorld world;
    ClientService& clients = world.clients;
    std::int32_t profile_id = 0;
    std::int32_t page = 0;
    std::int32_t folder = 0;
};

TEST_F(ClientServiceTest, ANewClientGetsAFreshUuidAndTheGivenProfileAndBoard) {
    const auto first = must(clients.create_client("", profile_id, folder));
    const auto second = must(clients.create_client("Tablet", profile_id, page));
    EXPECT_TRUE(is_uuid_v4_text(first.uuid)) << first.uuid;
    EXPECT_NE(first.uuid, second.uuid);
    // The returned client must equal its row column by column, so callers have no need to read it
    // again.
    EXPECT_EQ(world.client_row(first.id), first);
    EXPECT_EQ(first.name, "");
    EXPECT_EQ(first.board_id, folder);
    EXPECT_TRUE(world.announcements().empty());
}

TEST_F(ClientServiceTest, OnlyTheListAsksWhoIsOnline) {
    const auto online = world.add_client(profile_id, page, "online");
    const auto offline = world.add_client(profile_id, page, "offline");
    // Presence is recorded by uuid and not in the client row, so an answer built from the row
    // alone can't know about it.
    world.presence->connect(online.uuid);

    const auto single = must(clients.get_client(online.uuid));
    ASSERT_TRUE(single.has_value());
    // The client is connected, yet a single lookup reports it as offline. Code that needs the true
    // value has to take it from the list.
    EXPECT_FALSE(single->online);
    EXPECT_EQ(single->name, "online");
    // An unknown uuid is a successful answer without a client, unlike the unknown id in a rename,
    // which is an error.
    EXPECT_FALSE(must(clients.get_client("no-such-uuid")).has_value());

    const auto listed = must(clients.list_clients());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].uuid, online.uuid);
    EXPECT_TRUE(listed[0].online);
    EXPECT_EQ(listed[1].uuid, offline.uuid);
    EXPECT_FALSE(listed[1].online);
}

TEST_F(ClientServiceTest, RenamingStoresTheNameUnchanged) {
    const auto client = world.add_client(profile_id, page);
    // Long enough to show that the name is neither cut nor refused for its length.
    const std::string long_name(200, 'n');
    EXPECT_EQ(must(clients.update_client(client.id, long_name)).name, long_name);
    EXPECT_EQ(world.client_row(client.id).name, long_name);
    EXPECT_TRUE(fails_with<DomainError::ClientNotFound>(clients.update_client(client.id + 5, "x")));
    // An empty text counts as a name and is written. Only a missing one is refused.
    EXPECT_EQ(must(clients.update_client(client.id, "")).name, "");
    EXPECT_EQ(world.client_row(client.id).name, "");
    EXPECT_TRUE(world.announcements().empty());
}

// Without a name there is nothing to write: the database layer refuses it and the row stays.
TEST_F(ClientServiceTest, AnUpdateWithoutANameIsRefusedAndChangesNothing) {
    const auto client = world.add_client(profile_id, page, "kept");
    // The second id names no row, yet it gets the same error as the first: the missing name is
    // reported ahead of the missing client.
    for (const std::int32_t id : {client.id, client.id + 5}) {
        const auto refused = clients.update_client(id, std::nullopt);
        ASSERT_TRUE(fails_with<DomainError::Infrastructure>(refused)) << id;
        EXPECT_EQ(refused.error().text(),
                  "Infrastructure error: There are no changes to save. This query cannot be built");
    }
    EXPECT_EQ(world.client_row(client.id), client);
    EXPECT_TRUE(world.announcements().empty());
}

TEST_F(ClientServiceTest, DeletingTheCurrentClientMakesTheNewestRemainingOneCurrent) {
    const auto older = world.add_client(profile_id, page, "older");
    const auto newer = world.add_client(profile_id, folder, "newer");
    // The current client is the newest of the three, so its successor has to be found among the
    // others. They sit on different boards, which shows whose board was taken over.
    const auto doomed = world.add_client(profile_id, page, "doomed");
    must(world.runner.run(world.client_state->set_current_client_id(doomed.id)));

    EXPECT_TRUE(must(world.runner.run(clients.delete_client(doomed.id))));
    EXPECT_EQ(world.state(), (PersistentState{newer.id, profile_id, folder}));
    // Only the deletion is announced. The change of current client that follows from it gets no
    // message of its own.
    EXPECT_EQ(world.announcements(1), (std::vector<std::string>{"client_deleted " + doomed.uuid}));

    // Deleting the newer client makes the older one current, so the next deletion again removes
    // the current client, this time the last.
    EXPECT_TRUE(must(world.runner.run(clients.delete_client(newer.id))));
    EXPECT_TRUE(must(world.runner.run(clients.delete_client(older.id))));
    // No client left: none is current and the profile and board fall back.
    EXPECT_EQ(world.state(), (PersistentState{std::nullopt, profile_id, page}));
    EXPECT_EQ(sorted(world.announcements(2)),
              sorted({"client_deleted " + newer.uuid, "client_deleted " + older.uuid}));
}

TEST_F(ClientServiceTest, DeletingAMissingClientRepairsTheStateAndAnnouncesNothing) {
    // A missing client is answered with false and not with an error. The repair still runs, which
    // is why a state that was never set ends up with the fallback profile and board.
    EXPECT_FALSE(must(world.runner.run(clients.delete_client(404))));
    EXPECT_EQ(world.state(), (PersistentState{std::nullopt, profile_id, page}));
    EXPECT_TRUE(world.announcements().empty());
}

TEST_F(ClientServiceTest, MovingAClientStoresItsBoardRepairsTheEditorAndAnnounces) {
    const auto client = world.add_client(profile_id, page);
    must(world.runner.run(world.client_state->set_current_client_id(client.id)));
    world.announcements();

    struct Case {
        const char* name;
        std::function<boost::asio::awaitable<Result<void, DomainError>>()> move;
        std::int32_t expected_board;
        // Whether the moved client itself is told about its new state. The message about the
        // client list goes out in either case.
        bool told;
    };
    // The moves alternate from page to folder, back to page and to folder again, so each one
    // changes the board and none can pass by leaving the row alone.
    const std::vector<Case> cases = {
        {"open board", [&] { return clients.open_board(client.uuid, folder); }, folder, true},
        {"surface's own change",
         [&] { return clients.set_board(client.uuid, page, AnnounceCurrentState::No); }, page, false},
        {"switch profile", [&] { return clients.switch_profile(client.uuid, profile_id, folder); }, folder,
         true},
    };
    for (const auto& entry : cases) {
        must(world.runner.run(entry.move()));
        EXPECT_EQ(world.client_row(client.id).board_id, entry.expected_board) << entry.name;
        // The service wrote only the client's row; the stored state follows because the repair
        // copies the current client's board into it.
        const auto state = must(world.runner.run(world.client_state->get_client_state()));
        EXPECT_EQ(state.board_id, entry.expected_board) << entry.name;
        std::vector<std::string> expected = {"clients_changed"};
        if (entry.told) expected.push_back("current_state_changed " + client.uuid);
        EXPECT_EQ(sorted(world.announcements(expected.size())), sorted(expected)) << entry.name;
    }
}

TEST_F(ClientServiceTest, SwitchingProfileSetsBothInOneWrite) {
    const std::int32_t other = world.add_profile("Other");
    const std::int32_t other_page = world.first_board(other);
    const auto client = world.add_client(profile_id, page);
    must(world.runner.run(clients.switch_profile(client.uuid, other, other_page)));
    const auto row = world.client_row(client.id);
    EXPECT_EQ(row.profile_id, other);
    EXPECT_EQ(row.board_id, other_page);
    // The switch updates the profile and board columns only, so the name and uuid must come
    // through unchanged.
    EXPECT_EQ(row.name, client.name);
    EXPECT_EQ(row.uuid, client.uuid);
}

TEST_F(ClientServiceTest, AnUnknownUuidChangesNoRowButStillAnnounces) {
    const auto client = world.add_client(profile_id, page);
    must(world.runner.run(clients.open_board("gone-uuid", folder)));
    EXPECT_EQ(world.client_row(client.id), client);
    // The message carries the uuid as the caller gave it, without a check that a client with it
    // exists.
    EXPECT_EQ(sorted(world.announcements(2)), sorted({"clients_changed", "current_state_changed gone-uuid"}));
}

TEST_F(ClientServiceTest, TheSnapshotHoldsEveryBoardOfTheProfileWithItsItems) {
    // The item goes on the folder, the second board, so the snapshot has one board with items and
    // one without.
    const auto item = must(world.item_repository->insert(world.database.connection(),
                                                         state::NewItem{folder, 2, 3, std::nullopt}));
    const auto client = world.add_client(profile_id, folder);
    auto snapshot = must(clients.client_state_snapshot(client.id));
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->client_uuid, client.uuid);
    EXPECT_EQ(snapshot->profile_id, profile_id);
    EXPECT_EQ(snapshot->board_id, folder);
    // The snapshot takes in all the profile's boards and not just the one the client shows, the
    // first board leading. A board without items is listed with an empty list.
    ASSERT_EQ(snapshot->boards.size(), 2u);
    EXPECT_EQ(snapshot->boards[0].board_id, page);
    EXPECT_TRUE(snapshot->boards[0].items.empty());
    ASSERT_EQ(snapshot->boards[1].items.size(), 1u);
    EXPECT_EQ(snapshot->boards[1].items[0].id, item.id);
    EXPECT_EQ(snapshot->layout, (domain::view::Layout{profile_id, 3, 5}));
    EXPECT_EQ(snapshot->style.item_border_color, "rgba(0,0,0,1)");

    // Missing layout and style rows still give objects, with zero numbers and null texts.
    world.database.execute("DELETE FROM layout; DELETE FROM style;");
    snapshot = must(clients.client_state_snapshot(client.id));
    ASSERT_TRUE(snapshot.has_value());
    // The profile id in the layout is 0 as well: it comes from the missing layout row and is not
    // filled in from the client.
    EXPECT_EQ(snapshot->layout, (domain::view::Layout{0, 0, 0}));
    EXPECT_EQ(snapshot->style,
              (domain::view::Style{.spacing = 0, .item_border = 0, .item_border_radius = 0}));

    // A missing client is reported as an error here, not as an empty snapshot.
    EXPECT_TRUE(fails_with<DomainError::ClientNotFound>(clients.client_state_snapshot(client.id + 1)));
}

TEST_F(ClientServiceTest, ACommittedChangeAnswersWithTheFailedRepairAndAnnouncesNothing) {
    const auto moved = world.add_client(profile_id, page, "moved");
    const auto doomed = world.add_client(profile_id, page, "doomed");
    world.announcements();
    // No current state has been set, so each repair below has something to store and runs into
    // this failure.
    world.store->failure = DomainError::infrastructure("disk full");

    const auto opened = world.runner.run(clients.open_board(moved.uuid, folder));
    ASSERT_TRUE(fails_with<DomainError::Infrastructure>(opened));
    EXPECT_EQ(opened.error().text(), "Infrastructure error: disk full");
    // The row was committed before the repair began and is not rolled back. An error from these
    // calls therefore doesn't mean that nothing changed, and a caller has to read the row to know.
    EXPECT_EQ(world.client_row(moved.id).board_id, folder);
    EXPECT_TRUE(fails_with<DomainError::Infrastructure>(
        world.runner.run(clients.set_board(moved.uuid, page, AnnounceCurrentState::No))));
    EXPECT_EQ(world.client_row(moved.id).board_id, page);
    EXPECT_TRUE(fails_with<DomainError::Infrastructure>(
        world.runner.run(clients.switch_profile(moved.uuid, profile_id, folder))));
    EXPECT_EQ(world.client_row(moved.id).board_id, folder);
    // Deletion follows the same order: the caller sees an error although the client is already
    // gone.
    EXPECT_TRUE(fails_with<DomainError::Infrastructure>(world.runner.run(clients.delete_client(doomed.id))));
    EXPECT_EQ(world.count("SELECT count(*) FROM client WHERE id = " + std::to_string(doomed.id)), 0);

    EXPECT_TRUE(world.announcements().empty());
}

TEST(NavigatorTest, TheDefaultNavigatorDoesNothingAndSucceeds) {
    testing::TaskRunner runner;
    NoopNavigator navigator;
    // Calls go through the interface, as callers of a navigator would make them, so the overrides
    // are what gets tested.
    Navigator& port = navigator;
    EXPECT_TRUE(runner.run(port.open_board(3)).has_value());
    EXPECT_TRUE(runner.run(port.switch_profile(1, 2)).has_value());

    testing::FakeNavigator recording;
    EXPECT_TRUE(runner.run(recording.open_board(3)).has_value());
    // Once set, the failure is the answer to later calls. The refused call is still recorded, so a
    // test can see what was attempted.
    recording.failure = DomainError(DomainError::BoardNotFound{9});
    EXPECT_TRUE(fails_with<DomainError::BoardNotFound>(runner.run(recording.switch_profile(1, 9))));
    EXPECT_EQ(recording.calls(), (std::vector<std::string>{"open_board 3", "switch_profile 1 9"}));
}

}  // namespace
}  // namespace quorvane::application
