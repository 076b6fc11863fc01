/*
 * Tests how boards are stored together with their optional page, how lookups are limited to one
 * profile, and how missing rows and blocked deletes are reported. A board gets a page only when it
 * is inserted with a page position, and the highest position is worked out per profile from those
 * pages.
 */
#include <gtest/gtest.h>

#include "seed.hpp"
#include "state/repositories/sqlite_board_repository.hpp"
#include "state/repositories/sqlite_client_repository.hpp"

namespace quorvane::state {
namespace {

using quorvane::testing::fails_with;
using quorvane::testing::must;
using quorvane::testing::Seed;
using quorvane::testing::TempDatabase;

class BoardRepositoryTest : public ::testing::Test {
protected:
    TempDatabase database;
    Seed seed{database};
    Connection& connection = database.connection();
    SqliteBoardRepository boards;
    SqliteProfileRepository profiles;
};

TEST_F(BoardRepositoryTest, BoardsComeWithTheirPageAndTheHighestPagePosition) {
    const std::int32_t profile_id = seed.profile();
    EXPECT_FALSE(must(boards.max_page_position(connection, profile_id)).has_value());

    const auto folder =
        must(boards.insert(connection, NewBoard{profile_id, "folder", std::string("F"), {}, {}}));
    EXPECT_FALSE(folder.page.has_value());
    // The folder has no page, so the maximum is still empty and not 0, which would be a real
    // position.
    EXPECT_FALSE(must(boards.max_page_position(connection, profile_id)).has_value());
    const auto page = must(boards.insert(connection, NewBoard{profile_id, "page", {}, {}, 2}));
    EXPECT_EQ(page.page, (StoredPage{page.id, 2}));
    must(boards.insert(connection, NewBoard{profile_id, "late", {}, {}, 0}));
    // The newest page is at 0 and the older one at 2, so the result is the largest position and
    // not the latest.
    EXPECT_EQ(must(boards.max_page_position(connection, profile_id)), 2);

    const auto listed = must(boards.list_by_profile(connection, profile_id));
    ASSERT_EQ(listed.size(), 3u);
    // The order follows insertion here and not the page position: the page at 2 is listed before
    // the one at 0.
    EXPECT_EQ(listed[0], folder);
    EXPECT_EQ(listed[1], page);

    const std::int32_t other_profile = seed.profile("Other");
    EXPECT_TRUE(must(boards.list_by_profile(connection, other_profile)).empty());
    // The uuid exists, but under another profile, so the lookup finds nothing.
    EXPECT_FALSE(must(boards.find_by_uuid(connection, other_profile, "page")).has_value());
    EXPECT_EQ(must(boards.find_by_uuid(connection, profile_id, "page")), page);

    must(boards.rename(connection, page.id, "Renamed"));
    EXPECT_EQ(must(boards.find_by_id(connection, page.id))->name, "Renamed");
    // Renaming a missing board counts as success, so callers cannot use the result to learn
    // whether it existed. Deleting one also succeeds, but reports false.
    EXPECT_TRUE(boards.rename(connection, 999, "nobody").has_value());
    EXPECT_FALSE(must(boards.delete_(connection, 999)));
}

TEST_F(BoardRepositoryTest, ABoardOrProfileThatAClientShowsCannotBeDeleted) {
    const std::int32_t profile_id = seed.profile();
    const std::int32_t board_id = seed.board(profile_id);
    must(SqliteClientRepository().insert(connection, NewClient{"client-1", "Phone", profile_id, board_id}));

    // Both deletes run while this list is being built, before the first check. The client row
    // refers to the board and to the profile, so a foreign key stops each of them. The board found
    // at the end shows that the refused profile delete did not remove it by cascade.
    for (const auto& deleted :
         {boards.delete_(connection, board_id), profiles.delete_(connection, profile_id)}) {
        ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(deleted));
        EXPECT_NE(deleted.error().text().find("FOREIGN KEY"), std::string::npos) << deleted.error().text();
    }
    EXPECT_TRUE(must(boards.find_by_id(connection, board_id)).has_value());
}

}  // namespace
}  // namespace quorvane::state
