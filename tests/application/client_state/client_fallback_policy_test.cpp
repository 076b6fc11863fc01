/*
 * Exercises the rules that pick a replacement profile and board when one is going away, and the
 * moves that put its clients there. Each test seeds profiles, boards and clients, calls the policy
 * on the same database connection, then reads the client rows back. The choice comes first and the
 * row writes second, so a move with nowhere to go fails and leaves the rows as they were.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/application/client_services_world.hpp"

namespace quorvane::application {
namespace {

using domain::DomainError;
using testing::fails_with;
using testing::must;

class ClientFallbackPolicyTest : public ::testing::Test {
protected:
    // A profile with a chosen id and the given number of boards; gives the board ids.
    std::vector<std::int32_t> add_profile(std::int32_t id, int boards) {
        // Writing the row directly lets a test fix the id and start with no boards at all, which
        // the cases with a board count of 0 depend on.
        world.database.execute("INSERT INTO profile (id, name) VALUES (" + std::to_string(id) + ", 'p')");
        std::vector<std::int32_t> ids;
        for (int index = 0; index < boards; ++index) {
            // Ids are collected in insert order, and the tests take the first one as the profile's
            // lowest board.
            ids.push_back(must(world.board_repository->insert(
                                   world.database.connection(),
                                   state::NewBoard{id, "b" + std::to_string(index), std::nullopt,
                                                   std::nullopt, std::nullopt}))
                              .id);
        }
        return ids;
    }

    // The two references below are initialised from this member, so it has to stay declared ahead
    // of them.
    testing::ClientServicesWorld world;
    ClientFallbackPolicy& policy = world.fallback;
    state::Connection& connection = world.database.connection();
};

TEST_F(ClientFallbackPolicyTest, TheFallbackIsTheLowestProfileAndItsLowestBoard) {
    struct Profile {
        std::int32_t id;
        int boards;
    };
    struct Case {
        const char* name;
        std::vector<Profile> profiles;
        std::optional<std::int32_t> excluded;
        // The expected profile, and the index of its expected board; none means a failure.
        std::optional<std::int32_t> profile;
        // Read only when no profile is expected. It then tells which of the two errors must come
        // back: no profile to choose, or a chosen profile without a board.
        bool no_fallback_profile = false;
    };
    // The profile is settled before its boards are looked at, and a profile without boards is not
    // passed over. With profiles 2, 6 and 7 holding 3, 0 and 3 boards and 2 excluded, the choice
    // is 6 and the call fails, although 7 could have served.
    const std::vector<Case> cases = {
        {"no profile at all", {}, std::nullopt, std::nullopt, true},
        {"only the excluded one", {{4, 2}}, 4, std::nullopt, true},
        {"lowest id wins, whatever the insert order", {{8, 1}, {3, 2}, {5, 1}}, std::nullopt, 3},
        {"the excluded one is skipped", {{3, 1}, {5, 1}}, 3, 5},
        {"a first profile without boards fails though a later one has boards",
         {{2, 0}, {6, 2}},
         std::nullopt,
         std::nullopt,
         false},
        {"the first candidate after the excluded one has no board",
         {{2, 3}, {6, 0}, {7, 3}},
         2,
         std::nullopt,
         false},
        {"no candidate has a board", {{2, 0}, {6, 0}, {7, 3}}, 7, std::nullopt, false},
    };
    for (const auto& entry : cases) {
        // The cases reuse ids, so each starts from an empty table. Boards have to go with their
        // profile: profile 2 has three boards in one case and must have none in the next.
        world.database.execute("DELETE FROM profile");
        std::map<std::int32_t, std::vector<std::int32_t>> boards;
        for (const auto& profile : entry.profiles)
            boards[profile.id] = add_profile(profile.id, profile.boards);
        const auto chosen = policy.fallback_profile_and_board(connection, entry.excluded);
        if (!entry.profile) {
            if (entry.no_fallback_profile) {
                EXPECT_TRUE(fails_with<DomainError::NoFallbackProfile>(chosen)) << entry.name;
            } else {
                EXPECT_TRUE(fails_with<DomainError::NoFallbackBoard>(chosen)) << entry.name;
            }
            continue;
        }
        // Stops here on a failure, since the next line dereferences the result.
        ASSERT_TRUE(chosen.has_value()) << entry.name << ": " << chosen.error().text();
        EXPECT_EQ(*chosen, (FallbackPair{*entry.profile, boards[*entry.profile].front()})) << entry.name;
    }
}

TEST_F(ClientFallbackPolicyTest, AFallbackBoardSkipsTheExcludedBoard) {
    const auto only = add_profile(1, 1);
    const auto pair = add_profile(2, 2);
    // The search stays inside the given profile. Excluding the first of profile 2's two boards
    // gives the second, while profile 1 has nothing left once its single board is excluded, even
    // though profile 2 still has boards.
    EXPECT_EQ(must(policy.fallback_board(connection, 2, pair[0])), pair[1]);
    EXPECT_TRUE(fails_with<DomainError::NoFallbackBoard>(policy.fallback_board(connection, 1, only[0])));
}

TEST_F(ClientFallbackPolicyTest, MovingBoardClientsTouchesOnlyTheBoardsClients) {
    const auto boards = add_profile(1, 3);
    const auto first = world.add_client(1, boards[1], "a");
    const auto other = world.add_client(1, boards[2], "b");
    const auto second = world.add_client(1, boards[1], "c");

    // A board that no client shows is no error: the call succeeds with an empty list and looks for
    // no replacement to complain about.
    EXPECT_TRUE(must(policy.move_board_clients(connection, 4242)).empty());
    // The uuids of the moved clients come back in the order the clients were added, and the
    // comparison holds the policy to that order.
    EXPECT_EQ(must(policy.move_board_clients(connection, boards[1])),
              (std::vector<std::string>{first.uuid, second.uuid}));
    EXPECT_EQ(world.client_row(first.id).board_id, boards[0]);
    EXPECT_EQ(world.client_row(second.id).board_id, boards[0]);
    // Comparing the entire row shows that no column of a client on another board was touched.
    EXPECT_EQ(world.client_row(other.id), other);
}

TEST_F(ClientFallbackPolicyTest, MovingOffAProfilesOnlyBoardIsRefusedBeforeAnyClientChanges) {
    const auto lonely = add_profile(1, 1);
    // This profile has a board to offer, yet a board move must not carry a client over to another
    // profile.
    add_profile(2, 1);
    const auto client = world.add_client(1, lonely[0]);
    EXPECT_TRUE(fails_with<DomainError::NoFallbackBoard>(policy.move_board_clients(connection, lonely[0])));
    EXPECT_EQ(world.client_row(client.id), client);
}

TEST_F(ClientFallbackPolicyTest, MovingProfileClientsSendsThemToTheFallbackPair) {
    const auto doomed = add_profile(5, 1);
    const auto target = add_profile(9, 2);
    const auto client = world.add_client(5, doomed[0]);
    const auto stays = world.add_client(9, target[1]);
    // With 5 excluded, 9 is the lowest profile left and its first board completes the pair. Both
    // columns must change together, or the client would show a board its profile doesn't own.
    must(policy.move_profile_clients(connection, 5));
    EXPECT_EQ(world.client_row(client.id).profile_id, 9);
    EXPECT_EQ(world.client_row(client.id).board_id, target[0]);
    // This client already belongs to profile 9 and sits on its second board, so it must not be
    // pulled to the fallback board.
    EXPECT_EQ(world.client_row(stays.id), stays);

    // No other profile: refused, nobody moved.
    const auto back = world.add_client(9, target[0]);
    world.database.execute("DELETE FROM client WHERE profile_id = 5");
    world.database.execute("DELETE FROM profile WHERE id = 5");
    EXPECT_TRUE(fails_with<DomainError::NoFallbackProfile>(policy.move_profile_clients(connection, 9)));
    EXPECT_EQ(world.client_row(back.id), back);
}

}  // namespace
}  // namespace quorvane::application
