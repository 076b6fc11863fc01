/*
 * Exercises the board service against a real test database, from naming folders and placing pages
 * to deleting boards that clients or the editor still show. A board with a page position is a
 * page, and one without is a folder. Creating, listing and renaming are direct calls, while
 * deleting and adding a page as a client request are coroutines driven by the world's runner.
 * Deletion has the most rules: clients and the editor's saved state must be moved to another
 * board, and the matching announcements must follow. Tests that check announcements first take out
 * those caused by their own setup.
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

class BoardServiceTest : public ::testing::Test {
protected:
    // Adds a board as another program (or an import) might have left it.
    std::int32_t add_board(std::int32_t profile_id, std::optional<std::string> name,
                           std::optional<std::int32_t> position = std::nullopt) {
        // The counter gives each added board its own uuid. The row goes straight through the
        // repository, so none of the service's naming or position rules apply, and a given
        // position is what makes the board a page.
        return must(world.board_repository->insert(
                        world.database.connection(),
                        state::NewBoard{profile_id, "uuid-" + std::to_string(++boards_added), std::move(name),
                                        std::nullopt, position}))
            .id;
    }
    std::string board_name(std::int32_t board_id) {
        auto board = must(world.board_repository->find_by_id(world.database.connection(), board_id));
        return board && board->name ? *board->name : "<none>";
    }

    testing::ClientServicesWorld world;
    // Refers into world, so world has to be declared before it: members are initialized in the
    // order of their declaration.
    BoardService& boards = world.boards;
    int boards_added = 0;
};

TEST_F(BoardServiceTest, ANewFolderTakesTheNumberAfterTheHighestNumberedFolder) {
    struct Existing {
        std::string name;
        bool page = false;
    };
    struct Case {
        std::vector<Existing> existing;
        std::string expected;
    };
    // The number is read as an unsigned 32-bit value. A leading plus and leading zeros are
    // accepted, so "Folder 007" leads to 8. A minus, trailing letters, a second space or a missing
    // number make the name not count, as does a lowercase "folder" or a board that is a page.
    // 4294967296 is one too large to be read and is ignored, giving 1, yet 4294967295 still fits
    // and its successor is formed without wrapping to 0.
    const std::vector<Case> cases = {
        {{}, "Folder 1"},
        {{{"Folder 2"}, {"Folder 10"}}, "Folder 11"},
        {{{"Folder +5"}}, "Folder 6"},
        {{{"Folder 007"}}, "Folder 8"},
        {{{"Folder 0"}}, "Folder 1"},
        {{{"Folder -5"}, {"Folder 5a"}, {"Folder "}, {"Folder"}, {"Folder +"}, {"Folder  3"}}, "Folder 1"},
        {{{"folder 9"}, {"Folder 9", true}}, "Folder 1"},
        {{{"Folder 4294967296"}}, "Folder 1"},
        {{{"Folder 4294967295"}}, "Folder 4294967296"},
    };
    for (const auto& entry : cases) {
        // A new profile for each case keeps the folders of earlier cases out of the count, since
        // numbering is per profile.
        const std::int32_t profile_id = world.add_profile();
        // Starts at 1 because a new profile already has a page at position 0.
        std::int32_t position = 1;
        for (const auto& board : entry.existing) {
            add_board(profile_id, board.name,
                      board.page ? std::optional<std::int32_t>(position++) : std::nullopt);
        }
        const std::int32_t created = must(boards.create_board(profile_id));
        EXPECT_EQ(board_name(created), entry.expected) << entry.existing.size() << " boards before";
        const auto stored = must(world.board_repository->find_by_id(world.database.connection(), created));
        ASSERT_TRUE(stored.has_value());
        EXPECT_FALSE(stored->page.has_value());
        EXPECT_EQ(stored->profile_id, profile_id);
    }
    // Creating folders through this call announces nothing, however many are made.
    EXPECT_TRUE(world.announcements().empty());
}

TEST_F(BoardServiceTest, TheNextFolderNumberFollowsTheHighestFolderThatExists) {
    const std::int32_t profile_id = world.add_profile();
    const std::int32_t first = must(boards.create_board(profile_id));
    must(boards.create_board(profile_id));
    const std::int32_t third = must(boards.create_board(profile_id));
    // With folder 3 gone the highest is 2, so the number 3 is given out again.
    EXPECT_TRUE(must(world.runner.run(boards.delete_board(third))));
    EXPECT_EQ(board_name(must(boards.create_board(profile_id))), "Folder 3");
    // Now folders 2 and 3 exist. The gap at 1 is not filled, because the next number follows the
    // highest one.
    EXPECT_TRUE(must(world.runner.run(boards.delete_board(first))));
    EXPECT_EQ(board_name(must(boards.create_board(profile_id))), "Folder 4");
}

TEST_F(BoardServiceTest, APageGoesAfterTheHighestPagePositionAndPositionsAreNeverRenumbered) {
    const std::int32_t profile_id = world.add_profile();
    // The profile's own page sits at 0, so positions 0 and 4 exist and 1 to 3 are free. The new
    // page gets 4 + 1 = 5 and the gap stays.
    add_board(profile_id, std::nullopt, 4);
    must(boards.create_page(profile_id));
    const auto listed = must(boards.list_boards(profile_id));
    // Three boards: the page that came with the profile, the one added at 4 and the new one, which
    // is listed last.
    ASSERT_EQ(listed.size(), 3u);
    ASSERT_TRUE(listed.back().page.has_value());
    EXPECT_EQ(listed.back().page->position, 5);
    EXPECT_FALSE(listed.back().name.has_value());

    // A profile whose pages are all gone starts again at 0; its folders do not count.
    const std::int32_t bare = world.add_profile();
    // Removes the profile's initial page with plain SQL, which avoids the service's own delete
    // rules and leaves a profile without boards.
    world.database.execute("DELETE FROM board WHERE profile_id = " + std::to_string(bare));
    add_board(bare, "Folder 1");
    must(boards.create_page(bare));
    EXPECT_EQ(must(boards.list_boards(bare)).back().page->position, 0);
    EXPECT_TRUE(world.announcements().empty());
}

TEST_F(BoardServiceTest, BoardsAndPagesForAMissingProfileFail) {
    // The world has no profiles yet, so 77 cannot exist. Both creations must fail without leaving
    // a row, whereas listing treats the unknown profile as one with no boards.
    EXPECT_FALSE(boards.create_board(77).has_value());
    EXPECT_FALSE(boards.create_page(77).has_value());
    EXPECT_EQ(world.count("SELECT count(*) FROM board"), 0);
    EXPECT_TRUE(must(boards.list_boards(77)).empty());
}

TEST_F(BoardServiceTest, RenamingStoresTheTextAsGivenAndIgnoresMissingBoards) {
    const std::int32_t profile_id = world.add_profile();
    const std::int32_t board = world.first_board(profile_id);
    for (const std::string& name :
         std::vector<std::string>{"", "   ", "not \xff\xfe utf-8", std::string(1000, 'n')}) {
        must(boards.rename_board(board, name));
        EXPECT_EQ(board_name(board), name);
    }
    // Renaming a board that does not exist is a success that changes no row, and in particular
    // creates none.
    must(boards.rename_board(board + 50, "nobody"));
    EXPECT_EQ(world.count("SELECT count(*) FROM board WHERE name = 'nobody'"), 0);
}

TEST_F(BoardServiceTest, TheBoardStateHoldsThePageAndTheItemsWithTheirCurrentState) {
    const std::int32_t profile_id = world.add_profile();
    const std::int32_t page = world.first_board(profile_id);
    // The snapshot is stored with the item, so the id and title read back later must come from
    // this value.
    domain::StateSnapshot snapshot;
    snapshot.id = 12;
    snapshot.title = domain::TitleState{};
    snapshot.title->value = "Mute";
    // Row 1 and column 2 differ on purpose, so swapped coordinates would be noticed.
    const auto item = must(
        world.item_repository->insert(world.database.connection(), state::NewItem{page, 1, 2, snapshot}));
    const auto state = must(boards.get_board_state(page));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->board_id, page);
    ASSERT_TRUE(state->page.has_value());
    EXPECT_EQ(state->page->position, 0);
    ASSERT_EQ(state->items.size(), 1u);
    EXPECT_EQ(state->items[0].id, item.id);
    EXPECT_EQ(state->items[0].row, 1);
    EXPECT_EQ(state->items[0].col, 2);
    EXPECT_EQ(state->items[0].state.id, 12);
    ASSERT_TRUE(state->items[0].state.title.has_value());
    EXPECT_EQ(state->items[0].state.title->value, "Mute");

    // A folder has a name but no page, the opposite of the board above, and with no items its list
    // must be empty and not an error.
    const std::int32_t folder = must(boards.create_board(profile_id));
    const auto empty = must(boards.get_board_state(folder));
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->page.has_value());
    EXPECT_EQ(empty->name, "Folder 1");
    EXPECT_TRUE(empty->items.empty());
    // An unknown board is a successful answer with an empty optional, so callers must check both
    // the result and its value.
    EXPECT_FALSE(must(boards.get_board_state(folder + 100)).has_value());
}

TEST_F(BoardServiceTest, DeletingABoardMovesItsClientsToTheLowestOtherBoardAndTellsEach) {
    const std::int32_t profile_id = world.add_profile();
    const std::int32_t page = world.first_board(profile_id);
    const std::int32_t doomed = must(boards.create_board(profile_id));
    // This third board is created after the doomed one and has a higher id, so moving clients to
    // page shows that the lowest remaining board is chosen.
    const std::int32_t later = must(boards.create_board(profile_id));
    must(world.item_repository->insert(world.database.connection(),
                                       state::NewItem{doomed, 0, 0, std::nullopt}));
    const auto first = world.add_client(profile_id, doomed, "first");
    const auto second = world.add_client(profile_id, doomed, "second");
    const auto elsewhere = world.add_client(profile_id, later, "elsewhere");
    // Called for its effect: it takes out what the setup announced, so the later check sees just
    // the delete's announcements.
    world.announcements();

    EXPECT_TRUE(must(world.runner.run(boards.delete_board(doomed))));

    EXPECT_EQ(world.client_row(first.id).board_id, page);
    EXPECT_EQ(world.client_row(second.id).board_id, page);
    // Compares the whole row, because a client on another board must not be touched at all.
    EXPECT_EQ(world.client_row(elsewhere.id), elsewhere);
    EXPECT_EQ(world.count("SELECT count(*) FROM item WHERE board_id = " + std::to_string(doomed)), 0);
    // Each moved client is announced by its uuid, in the order they were added, and a single
    // "clients_changed" follows for the whole delete. The client that stayed put is not mentioned.
    EXPECT_EQ(world.announcements(3),
              (std::vector<std::string>{"current_state_changed " + first.uuid,
                                        "current_state_changed " + second.uuid, "clients_changed"}));
}

TEST_F(BoardServiceTest, DeletingABoardLeavesNoActionListOfItsItemsBehind) {
    const std::int32_t profile_id = world.add_profile();
    const std::int32_t kept = world.first_board(profile_id);
    const std::int32_t doomed = must(boards.create_board(profile_id));
    world.add_item_with_actions(kept);
    // The counts are taken after the kept item is added and before the doomed ones, so they are
    // exactly what must be left at the end.
    const std::int64_t kept_lists = world.count("SELECT count(*) FROM action_list");
    const std::int64_t kept_actions = world.count("SELECT count(*) FROM action");
    world.add_item_with_actions(doomed, 0, 0);
    world.add_item_with_actions(doomed, 1, 2);

    EXPECT_TRUE(must(world.runner.run(boards.delete_board(doomed))));

    // Deleting a board's items does not by itself prove that their action lists went too. This
    // looks for lists that nothing leads to any more.
    EXPECT_EQ(testing::unreachable_action_lists(world.database), 0);
    EXPECT_EQ(world.count("SELECT count(*) FROM action_list"), kept_lists);
    EXPECT_EQ(world.count("SELECT count(*) FROM action"), kept_actions);
    // Three items were given actions and two were deleted, so one trigger and one event remain,
    // those of the kept item.
    EXPECT_EQ(world.count("SELECT count(*) FROM trigger"), 1);
    EXPECT_EQ(world.count("SELECT count(*) FROM event"), 1);
}

TEST_F(BoardServiceTest, ADeleteIsRefusedOnlyWhenAClientShowsTheProfilesOnlyBoard) {
    const std::int32_t shown = world.add_profile("Shown");
    const std::int32_t shown_board = world.first_board(shown);
    // A second profile with a board of its own exists, yet it does not help: a client is not moved
    // out of its profile.
    world.add_profile("Other");
    const auto client = world.add_client(shown, shown_board);
    const auto refused = world.runner.run(boards.delete_board(shown_board));
    EXPECT_TRUE(fails_with<DomainError::NoFallbackBoard>(refused));
    EXPECT_EQ(world.client_row(client.id), client);
    // The refusal comes before anything is removed, so the board is still stored and the client
    // still shows it.
    EXPECT_EQ(world.count("SELECT count(*) FROM board WHERE id = " + std::to_string(shown_board)), 1);
    EXPECT_TRUE(world.announcements().empty());
}

TEST_F(BoardServiceTest, DeletingTheEditorsOnlyBoardOfAProfileFallsBackToAnotherProfile) {
    const std::int32_t fallback = world.add_profile("Fallback");
    const std::int32_t current = world.add_profile("Current");
    const std::int32_t board = world.first_board(current);
    // Makes the board the editor's current one. No client is connected here, so the rule that
    // protects a client's only board does not apply.
    must(world.runner.run(world.client_state->switch_profile(current, board)));

    EXPECT_TRUE(must(world.runner.run(boards.delete_board(board))));
    // Unlike a client, the editor may move to another profile, so both the profile and the board
    // in its saved state change.
    EXPECT_EQ(world.state(), (domain::PersistentState{std::nullopt, fallback, world.first_board(fallback)}));
    EXPECT_EQ(world.announcements(1), (std::vector<std::string>{"clients_changed"}));
}

// The delete commits; the repair after it fails and is the answer, and nothing is announced.
TEST_F(BoardServiceTest, ACommittedDeleteAnswersWithTheFailedRepairAndAnnouncesNothing) {
    struct Case {
        const char* name;
        bool last_board;  // the editor's board is the last board there is
    };
    for (const Case entry :
         {Case{"the last board there is", true}, Case{"the state cannot be stored", false}}) {
        SCOPED_TRACE(entry.name);
        // Each case gets its own world, because the store's failure and the deleted boards would
        // otherwise carry over.
        testing::ClientServicesWorld local;
        const std::int32_t profile_id = local.add_profile();
        const std::int32_t page = local.first_board(profile_id);
        std::int32_t doomed = page;
        std::optional<state::StoredClient> client;
        if (!entry.last_board) {
            // In the storage case the client gives the delete something to move, and the first
            // page remains as its target.
            doomed = must(local.boards.create_board(profile_id));
            client = local.add_client(profile_id, doomed);
        }
        must(local.runner.run(local.client_state->setup_current_state()));
        local.announcements();
        // The failure is switched on after the setup has finished, so it is the delete that runs
        // into it and not the preparation.
        if (!entry.last_board) local.store->failure = DomainError::infrastructure("disk full");

        const auto answered = local.runner.run(local.boards.delete_board(doomed));
        if (entry.last_board) {
            // The same error as for a refused delete, but with a different outcome: the board is
            // gone here, as the count below shows. The error kind alone therefore does not tell a
            // caller whether the board still exists.
            EXPECT_TRUE(fails_with<DomainError::NoFallbackBoard>(answered));
        } else {
            EXPECT_TRUE(fails_with<DomainError::Infrastructure>(answered));
            // The client's move was committed together with the delete and is not undone by the
            // failed repair.
            EXPECT_EQ(local.client_row(client->id).board_id, page);
        }
        EXPECT_EQ(local.count("SELECT count(*) FROM board WHERE id = " + std::to_string(doomed)), 0);
        EXPECT_TRUE(local.announcements().empty());
    }
}

// Deleting the first profile's only page leaves the editor's state on a board that is gone; the
// next page added becomes current. A usable state stays as it is.
TEST_F(BoardServiceTest, AnAddedPageBecomesCurrentOnlyWhenTheCurrentBoardIsGone) {
    for (const bool gone : {true, false}) {
        SCOPED_TRACE(gone ? "the current board is gone" : "the current board exists");
        testing::ClientServicesWorld local;
        const std::int32_t profile_id = local.add_profile();
        const std::int32_t page = local.first_board(profile_id);
        // A later profile's board keeps the deleted page's id from being taken again.
        local.add_profile("Later");
        // Sets the editor's state explicitly, so both runs start from the same current board and
        // differ only in whether it is deleted.
        must(local.runner.run(local.client_state->switch_profile(profile_id, page)));
        if (gone) {
            const auto answered = local.runner.run(local.boards.delete_board(page));
            // Must hold before going on: the failed repair is what leaves the state pointing at a
            // board that no longer exists.
            ASSERT_TRUE(fails_with<DomainError::NoFallbackBoard>(answered));
        }
        local.announcements();

        must(local.runner.run(local.boards.add_page(profile_id)));
        const std::int32_t added = must(local.boards.list_boards(profile_id)).back().id;
        // Guards the comparison below, which could not tell the two outcomes apart if the new page
        // had received the old id.
        ASSERT_NE(added, page);
        // If the old board is gone the state moves to the added page. Otherwise it stays on the
        // original page, so adding a page does not pull the editor away from a board it can still
        // show.
        EXPECT_EQ(local.state(), (domain::PersistentState{std::nullopt, profile_id, gone ? added : page}));
        EXPECT_TRUE(local.announcements().empty());
    }
}

TEST_F(BoardServiceTest, DeletingAMissingBoardIsNoFailure) {
    const std::int32_t board = world.first_board(world.add_profile());
    // The call succeeds with false, meaning that nothing was deleted, and the profile's single
    // board is still there.
    EXPECT_FALSE(must(world.runner.run(boards.delete_board(board + 9))));
    EXPECT_EQ(world.count("SELECT count(*) FROM board"), 1);
}

}  // namespace
}  // namespace quorvane::application
