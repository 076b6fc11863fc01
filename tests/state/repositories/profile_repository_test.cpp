/*
 * Runs the profile repository against a temporary SQLite database and checks what comes back for
 * rows that exist, rows that are missing and reads that fail. A profile is read together with an
 * optional layout and an optional style, which are written by separate upserts. The tests tell
 * errors apart by kind: an upsert for a missing profile gives ProfileNotFound, while a failed
 * statement gives Infrastructure.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "seed.hpp"
#include "state/repositories/sqlite_board_repository.hpp"

namespace quorvane::state {
namespace {

using quorvane::testing::fails_with;
using quorvane::testing::must;
using quorvane::testing::Seed;
using quorvane::testing::TempDatabase;

// Sets just the owning profile and leaves the other fields at their defaults, for tests where the
// style's content does not matter.
StoredStyle style_for(std::int32_t profile_id) {
    StoredStyle style;
    style.profile_id = profile_id;
    return style;
}

class ProfileRepositoryTest : public ::testing::Test {
protected:
    // Must stay the first member, because seed and connection are initialised from it and members
    // are built in the order of declaration.
    TempDatabase database;
    Seed seed{database};
    Connection& connection = database.connection();
    SqliteBoardRepository boards;
    SqliteProfileRepository profiles;
};

TEST_F(ProfileRepositoryTest, ProfilesCarryTheirOptionalLayoutAndStyle) {
    const auto main = must(profiles.insert(connection, "Main"));
    const auto styled = must(profiles.insert(connection, "Styled"));

    must(profiles.upsert_layout(connection, StoredLayout{main.id, 4, 5}));
    // The second upsert replaces the whole layout: 4 becomes 6, and the empty last field clears
    // the stored 5 instead of keeping it.
    must(profiles.upsert_layout(connection, StoredLayout{main.id, 6, {}}));
    StoredStyle style;
    style.profile_id = styled.id;
    style.spacing = 8;
    style.background_color = "#123";
    must(profiles.upsert_style(connection, style));

    const auto found_main = must(profiles.find_with_layout_and_style(connection, main.id));
    ASSERT_TRUE(found_main.has_value());
    EXPECT_EQ(found_main->layout, (StoredLayout{main.id, 6, {}}));
    EXPECT_FALSE(found_main->style.has_value());
    const auto found_styled = must(profiles.find_with_layout_and_style(connection, styled.id));
    EXPECT_FALSE(found_styled->layout.has_value());
    EXPECT_EQ(found_styled->style, style);
    EXPECT_FALSE(must(profiles.find_with_layout_and_style(connection, 999)).has_value());

    auto ids = must(profiles.list_ids(connection));
    // Sorting keeps the check independent of the order list_ids returns; the expected list counts
    // on the first insert having the lower id.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::int32_t>{main.id, styled.id}));
    EXPECT_EQ(must(profiles.list_with_layout_and_style(connection)).size(), 2u);
    EXPECT_EQ(must(profiles.rename(connection, main.id, "First")).name, "First");
}

TEST_F(ProfileRepositoryTest, MissingProfilesAreReportedByOperation) {
    const auto layout = profiles.upsert_layout(connection, StoredLayout{42, 1, 1});
    ASSERT_FALSE(layout.has_value());
    ASSERT_TRUE(layout.error().is<domain::DomainError::ProfileNotFound>());
    EXPECT_EQ(layout.error().as<domain::DomainError::ProfileNotFound>()->id, 42);
    const auto style = profiles.upsert_style(connection, style_for(43));
    ASSERT_FALSE(style.has_value());
    EXPECT_EQ(style.error().as<domain::DomainError::ProfileNotFound>()->id, 43);

    // Unlike the upserts, rename reports a missing profile as Infrastructure, and delete_ succeeds
    // with false when there was no row to delete.
    const auto renamed = profiles.rename(connection, 42, "ghost");
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(renamed));
    EXPECT_FALSE(must(profiles.delete_(connection, 42)));

    // A board for a profile that does not exist fails the foreign key.
    const auto orphan = boards.insert(connection, NewBoard{42, "b", {}, {}, {}});
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(orphan));
}

TEST_F(ProfileRepositoryTest, AFailedReadKeepsItsCauseInsteadOfClaimingAMissingProfile) {
    const std::int32_t profile_id = seed.profile();
    // A file without the style table: every read of the join fails in SQLite.
    database.execute("DROP TABLE style;");

    const auto listed = profiles.list_with_layout_and_style(connection);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(listed));
    EXPECT_NE(listed.error().text().find("no such table"), std::string::npos) << listed.error().text();
    const auto found = profiles.find_with_layout_and_style(connection, profile_id);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(found));
    // The profile exists, so the failed write must not come back as ProfileNotFound.
    const auto style = profiles.upsert_style(connection, style_for(profile_id));
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(style));
}

}  // namespace
}  // namespace quorvane::state
