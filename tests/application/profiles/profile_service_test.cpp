/*
 * Exercises ProfileService on a real database together with the boards, clients and current state
 * that hang on a profile. Creating, renaming, reading and importing are called directly, while
 * layout and style writes and deletes are coroutines run on the world's runner. Tests then compare
 * the answer, the rows left behind, the current state and the announcements sent out. Deleting is
 * the involved part: the rows go in a commit, and the state is moved to a fallback profile and
 * board, which can fail after the commit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/application/client_services_world.hpp"

namespace quorvane::application {
namespace {

using domain::DomainError;
using testing::fails_with;
using testing::must;

class ProfileServiceTest : public ::testing::Test {
protected:
    // Sorts a copy, for comparing announcements whose order of arrival is not part of the check.
    std::vector<std::string> sorted(std::vector<std::string> calls) {
        std::sort(calls.begin(), calls.end());
        return calls;
    }

    testing::ClientServicesWorld world;
    // Refers into world, so world has to be declared first.
    ProfileService& profiles = world.profiles;
};

TEST_F(ProfileServiceTest, ANewProfileComesWithItsDefaultLayoutStyleAndFirstPage) {
    // Names are kept byte for byte: empty, blank and padded ones are neither refused nor trimmed,
    // and bytes that are not valid UTF-8 come back unchanged.
    for (const std::string name : {"", "Work", "  padded  ", "   ", "not \xff\xfe utf-8"}) {
        const std::int32_t id = must(profiles.create_profile(name));
        const auto profile = must(profiles.get_profile(id));
        ASSERT_TRUE(profile.has_value());
        EXPECT_EQ(profile->name, name);
        // The default grid is 3 rows by 5 columns.
        EXPECT_EQ(profile->layout, (domain::view::Layout{id, 3, 5}));
        EXPECT_EQ(profile->style, (domain::view::Style{id, 0, 1, "rgba(0,0,0,1)", 0, std::nullopt,
                                                       std::nullopt, std::nullopt, std::nullopt}));
        const auto boards = must(world.boards.list_boards(id));
        // Stops the test here if the count is wrong, since the lines below index the first board.
        ASSERT_EQ(boards.size(), 1u) << name;
        EXPECT_FALSE(boards[0].name.has_value());
        EXPECT_FALSE(boards[0].icon.has_value());
        ASSERT_TRUE(boards[0].page.has_value());
        EXPECT_EQ(boards[0].page->position, 0);
        // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
        EXPECT_EQ(boards[0].uuid.size(), 36u);
    }
    // Creating profiles announces nothing, even after five of them.
    EXPECT_TRUE(world.announcements().empty());
}

TEST_F(ProfileServiceTest, TheDefaultProfileIsCreatedOnlyWhenThereIsNone) {
    must(profiles.ensure_default_profile());
    // The second call finds the profile made by the first and adds neither a profile nor a board.
    must(profiles.ensure_default_profile());
    const auto listed = must(profiles.list_profiles());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Default Profile");
    EXPECT_EQ(world.count("SELECT count(*) FROM board"), 1);

    testing::ClientServicesWorld other;
    // A profile under another name is enough to stop the default from being made; the check is for
    // any profile, not for the default name.
    other.add_profile("Mine");
    must(other.profiles.ensure_default_profile());
    const auto kept = must(other.profiles.list_profiles());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, "Mine");
}

TEST_F(ProfileServiceTest, MissingRowsReadAsNothingNotAsDefaults) {
    const std::int32_t id = world.add_profile();
    // Takes the rows away underneath the profile. Reads must then answer with an empty optional
    // and not fill in the 3 by 5 grid or the default style, and the profile itself must still be
    // found.
    world.database.execute("DELETE FROM layout; DELETE FROM style;");
    EXPECT_FALSE(must(profiles.get_profile_layout(id)).has_value());
    EXPECT_FALSE(must(profiles.get_profile_style(id)).has_value());
    const auto profile = must(profiles.get_profile(id));
    ASSERT_TRUE(profile.has_value());
    EXPECT_FALSE(profile->layout.has_value());
    EXPECT_FALSE(profile->style.has_value());
    // With one profile in the database, id + 100 belongs to none; that reads as an empty optional
    // and not as an error.
    EXPECT_FALSE(must(profiles.get_profile(id + 100)).has_value());
    EXPECT_FALSE(must(profiles.get_profile_layout(id + 100)).has_value());
    EXPECT_FALSE(must(profiles.get_profile_style(id + 100)).has_value());
}

TEST_F(ProfileServiceTest, LayoutAndStyleWritesStoreAbsentValuesAsNullAndAnnounce) {
    const std::int32_t id = world.add_profile();
    // Just the id is set, so every other style field is absent and must be stored as null.
    must(world.runner.run(profiles.set_profile_style(GetStyleDto{.profile_id = id})));
    EXPECT_EQ(must(profiles.get_profile_style(id)), (domain::view::Style{.profile_id = id}));
    EXPECT_EQ(world.announcements(1), (std::vector<std::string>{"profile_changed " + std::to_string(id)}));

    must(world.runner.run(profiles.set_profile_layout(GetLayoutDto{.profile_id = id, .cols = 8})));
    // The absent rows value reads back as null and not as the default 3.
    EXPECT_EQ(must(profiles.get_profile_layout(id)), (domain::view::Layout{id, std::nullopt, 8}));
    // One entry again, not two: the earlier announcements call has already taken out the one for
    // the style.
    EXPECT_EQ(world.announcements(1), (std::vector<std::string>{"profile_changed " + std::to_string(id)}));

    // Written again after its row is gone: the row comes back.
    world.database.execute("DELETE FROM layout");
    // The layout write inserts when there is no row to update, provided that the profile exists.
    must(world.runner.run(profiles.set_profile_layout(GetLayoutDto{.profile_id = id, .rows = 2, .cols = 2})));
    EXPECT_EQ(must(profiles.get_profile_layout(id)), (domain::view::Layout{id, 2, 2}));
    world.announcements(1);
}

TEST_F(ProfileServiceTest, WritesForAMissingProfileFailAndAnnounceNothing) {
    // No profile exists in this world, so 42 is unknown. The layout and style writes report that
    // as ProfileNotFound, while renaming below reports it as Infrastructure, a difference callers
    // can see.
    EXPECT_TRUE(fails_with<DomainError::ProfileNotFound>(
        world.runner.run(profiles.set_profile_layout(GetLayoutDto{.profile_id = 42, .rows = 1}))));
    EXPECT_TRUE(fails_with<DomainError::ProfileNotFound>(
        world.runner.run(profiles.set_profile_style(GetStyleDto{.profile_id = 42}))));
    EXPECT_TRUE(fails_with<DomainError::Infrastructure>(profiles.update_profile(42, "x")));
    EXPECT_TRUE(world.announcements().empty());
    // Neither count can be negative, so a sum of 0 means that both tables are empty and no write
    // left a row without a profile.
    EXPECT_EQ(world.count("SELECT count(*) FROM layout") + world.count("SELECT count(*) FROM style"), 0);
}

TEST_F(ProfileServiceTest, RenamingStoresTheNameAsGivenAndSpawnsProfileChanged) {
    const std::int32_t id = world.add_profile("Old");
    // The empty name is stored as it is, and the call answers with the renamed profile.
    EXPECT_EQ(must(profiles.update_profile(id, "")).name, "");
    EXPECT_EQ(must(profiles.get_profile(id))->name, "");
    // The rename is called without the runner and its announcement is spawned separately, so it is
    // collected here with the expected number, 1.
    EXPECT_EQ(world.announcements(1), (std::vector<std::string>{"profile_changed " + std::to_string(id)}));
}

TEST_F(ProfileServiceTest, DeletingAProfileRemovesWhatItOwnsAndMovesItsClients) {
    // Created first, so it has the lower id and becomes the fallback once the other profile is
    // gone.
    const std::int32_t keep = world.add_profile("Keep");
    const std::int32_t doomed = world.add_profile("Doomed");
    const std::int32_t board = world.first_board(doomed);
    must(world.item_repository->insert(world.database.connection(),
                                       state::NewItem{board, 0, 0, std::nullopt}));
    const auto client = world.add_client(doomed, board);
    // Makes the client the current one, so the delete has to correct the persistent state as well
    // as the client's row.
    must(world.runner.run(world.client_state->set_current_client_id(client.id)));

    EXPECT_TRUE(must(world.runner.run(profiles.delete_profile(doomed))));

    EXPECT_FALSE(must(profiles.get_profile(doomed)).has_value());
    const std::string profile = std::to_string(doomed);
    const std::string page = std::to_string(board);
    // Board, page, item, layout and style rows must all go with the profile. Pages and items are
    // looked up by board id, because they hang on the board and not on the profile itself.
    for (const std::string& query : {"SELECT count(*) FROM board WHERE profile_id = " + profile,
                                     "SELECT count(*) FROM page WHERE board_id = " + page,
                                     "SELECT count(*) FROM item WHERE board_id = " + page,
                                     "SELECT count(*) FROM layout WHERE profile_id = " + profile,
                                     "SELECT count(*) FROM style WHERE profile_id = " + profile}) {
        EXPECT_EQ(world.count(query), 0) << query;
    }
    const std::int32_t fallback_board = world.first_board(keep);
    const auto moved = world.client_row(client.id);
    EXPECT_EQ(moved.profile_id, keep);
    EXPECT_EQ(moved.board_id, fallback_board);
    // The current client stays the same; its profile and board now name the fallback, in step with
    // the client's row.
    EXPECT_EQ(world.state(), (domain::PersistentState{client.id, keep, fallback_board}));
    EXPECT_EQ(sorted(world.announcements(2)),
              (std::vector<std::string>{"clients_changed", "profile_changed " + std::to_string(doomed)}));
}

TEST_F(ProfileServiceTest, DeletingAProfileLeavesNoActionListOfItsItemsBehind) {
    const std::int32_t keep = world.add_profile("Keep");
    world.add_item_with_actions(world.first_board(keep));
    // Counted before the doomed profile exists, so equal numbers after the delete mean that its
    // lists and actions are gone and those of the kept profile are untouched.
    const std::int64_t kept_lists = world.count("SELECT count(*) FROM action_list");
    const std::int64_t kept_actions = world.count("SELECT count(*) FROM action");
    const std::int32_t doomed = world.add_profile("Doomed");
    world.add_item_with_actions(world.first_board(doomed));
    // A second board with its own item makes sure that the cleanup covers more than the profile's
    // first board.
    world.add_item_with_actions(must(world.boards.create_board(doomed)), 2, 3);

    EXPECT_TRUE(must(world.runner.run(profiles.delete_profile(doomed))));

    // Looks for lists that nothing leads to any more, which the plain counts below could not tell
    // from lists still in use.
    EXPECT_EQ(testing::unreachable_action_lists(world.database), 0);
    EXPECT_EQ(world.count("SELECT count(*) FROM action_list"), kept_lists);
    EXPECT_EQ(world.count("SELECT count(*) FROM action"), kept_actions);
    // One trigger and one event remain, for the one item on the kept profile.
    EXPECT_EQ(world.count("SELECT count(*) FROM trigger"), 1);
    EXPECT_EQ(world.count("SELECT count(*) FROM event"), 1);
}

TEST_F(ProfileServiceTest, DeletesWithoutAFallbackAreRefusedForClientsAndAnsweredAfterTheCommitOtherwise) {
    struct Case {
        const char* name;
        // Profiles created before the doomed one (lower ids) and after it, each with or without
        // its board.
        std::vector<bool> before;
        std::vector<bool> after;
        // Whether a client sits on the doomed profile. If so, a missing fallback stops the delete
        // before anything changes.
        bool client;
        bool no_fallback_profile;  // else NoFallbackBoard
        // Whether the profile is gone although the call answered with an error. This holds for the
        // cases without a client: the delete commits first, and the search for a new current
        // profile fails afterwards.
        bool deleted;
    };
    // The last case shows that the fallback is the first other profile by id, not the first one
    // with a board: the lower one has no board, so the answer is NoFallbackBoard although a later
    // profile could have served.
    const std::vector<Case> cases = {
        {"the only profile, no client", {}, {}, false, true, true},
        {"the only profile, with a client", {}, {}, true, true, false},
        {"the other profile has no board, no client", {}, {false}, false, false, true},
        {"the other profile has no board, with a client", {}, {false}, true, false, false},
        {"the first other profile has no board, a later one has", {false}, {true}, true, false, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        testing::ClientServicesWorld local;
        // Adds another profile and, when asked, removes its board again, because a new profile
        // comes with one.
        const auto add = [&](bool with_board) {
            const std::int32_t id = local.add_profile("Other");
            if (!with_board)
                local.database.execute("DELETE FROM board WHERE profile_id = " + std::to_string(id));
        };
        for (const bool with_board : entry.before) add(with_board);
        // Created between the two groups, so that ids fall below and above it as the case
        // describes.
        const std::int32_t doomed = local.add_profile("Doomed");
        for (const bool with_board : entry.after) add(with_board);
        std::optional<state::StoredClient> client;
        if (entry.client) client = local.add_client(doomed, local.first_board(doomed));
        // Makes the doomed profile the current one, so that deleting it requires a new current
        // state.
        must(local.runner.run(local.client_state->switch_profile(doomed, local.first_board(doomed))));
        if (client) must(local.runner.run(local.client_state->set_current_client_id(client->id)));
        // Throws away what the setup announced; otherwise the check for silence at the end would
        // count it against the delete.
        local.announcements();

        const auto answered = local.runner.run(local.profiles.delete_profile(doomed));
        if (entry.no_fallback_profile) {
            ASSERT_TRUE(fails_with<DomainError::NoFallbackProfile>(answered));
            EXPECT_EQ(answered.error().text(), "No fallback profile available");
        } else {
            ASSERT_TRUE(fails_with<DomainError::NoFallbackBoard>(answered));
            EXPECT_EQ(answered.error().text(), "No fallback board available");
        }
        // An error answer does not tell by itself whether the profile survived, so the table is
        // checked separately for each case.
        EXPECT_EQ(must(local.profiles.get_profile(doomed)).has_value(), !entry.deleted);
        EXPECT_EQ(local.count("SELECT count(*) FROM board WHERE profile_id = " + std::to_string(doomed)),
                  entry.deleted ? 0 : 1);
        if (client) {
            // A refused delete must leave the client's row exactly as it was, still pointing at
            // the doomed profile and its board.
            EXPECT_EQ(local.client_row(client->id), *client);
        }
        EXPECT_TRUE(local.announcements().empty());
    }
}

TEST_F(ProfileServiceTest, DeletingAMissingProfileIsNoFailure) {
    const std::int32_t id = world.add_profile();
    must(world.runner.run(world.client_state->setup_current_state()));
    // An unknown id answers false instead of an error, while a real delete answers true.
    EXPECT_FALSE(must(world.runner.run(profiles.delete_profile(id + 10))));
    EXPECT_TRUE(must(profiles.get_profile(id)).has_value());
}

TEST_F(ProfileServiceTest, AFailedRepairAfterACommittedDeleteIsTheAnswerAndNothingIsAnnounced) {
    const std::int32_t keep = world.add_profile("Keep");
    const std::int32_t doomed = world.add_profile("Doomed");
    // With the doomed profile current, the delete has to save a new state, which is the step made
    // to fail below.
    must(world.runner.run(world.client_state->switch_profile(doomed, world.first_board(doomed))));
    world.announcements();
    // Set after the switch, so that the failure strikes during the delete and not during the
    // setup.
    world.store->failure = DomainError::infrastructure("disk full");

    const auto answered = world.runner.run(profiles.delete_profile(doomed));
    ASSERT_TRUE(fails_with<DomainError::Infrastructure>(answered));
    EXPECT_EQ(answered.error().text(), "Infrastructure error: disk full");
    // The commit stands: the failed save is reported but does not bring the profile back.
    EXPECT_FALSE(must(profiles.get_profile(doomed)).has_value());
    EXPECT_TRUE(world.announcements().empty());
    world.store->failure.reset();
    // With the store working again, setting up the state moves it off the deleted profile to the
    // kept one and its first board. No client was ever current, so that part stays empty.
    must(world.runner.run(world.client_state->setup_current_state()));
    EXPECT_EQ(world.state(), (domain::PersistentState{std::nullopt, keep, world.first_board(keep)}));
}

TEST_F(ProfileServiceTest, AnImportCommitsOnlyWhenItSucceeds) {
    auto failed = profiles.import_profile_tx([&](state::Connection& connection) -> Result<int, DomainError> {
        // Inserts a row before failing, so there is something to roll back. The count of 0 below
        // shows that returning an error from the callback undoes it, and that error is passed on
        // unchanged.
        must(world.profile_repository->insert(connection, "Half imported"));
        return fail(DomainError(DomainError::InvalidItemState{"broken archive"}));
    });
    ASSERT_TRUE(fails_with<DomainError::InvalidItemState>(failed));
    EXPECT_EQ(failed.error().text(), "Invalid item state: broken archive");
    EXPECT_EQ(world.count("SELECT count(*) FROM profile"), 0);

    auto imported =
        profiles.import_profile_tx([&](state::Connection& connection) -> Result<std::int32_t, DomainError> {
            // Uses the connection handed to the callback, so the new rows belong to the import's
            // own transaction. The id returned here becomes the import's answer.
            return profiles.create_profile_tx(connection, "Imported");
        });
    const std::int32_t id = must(imported);
    EXPECT_EQ(must(profiles.get_profile(id))->name, "Imported");
}

}  // namespace
}  // namespace quorvane::application
