/*
 * Stores event groups in a temporary database and checks the order they list in, how disabling one
 * reads back and what renaming an absent one returns.
 */
#include <gtest/gtest.h>

#include "seed.hpp"
#include "state/repositories/sqlite_event_repository.hpp"

namespace quorvane::state {
namespace {

using quorvane::testing::fails_with;
using quorvane::testing::must;
using quorvane::testing::TempDatabase;

class EventGroupRepositoryTest : public ::testing::Test {
protected:
    TempDatabase database;
    Connection& connection = database.connection();
    SqliteEventGroupRepository groups;
};

TEST_F(EventGroupRepositoryTest, GroupsListByNameIgnoringAsciiCaseThenById) {
    const auto gamma = must(groups.insert(connection, "gamma"));
    const auto beta = must(groups.insert(connection, "Beta"));
    const auto alpha = must(groups.insert(connection, "alpha"));
    const auto second_alpha = must(groups.insert(connection, "alpha"));
    const auto listed = must(groups.list(connection));
    // Plain byte order would put "Beta" first, since B sorts before a. The two groups named
    // "alpha" stay apart, the earlier insert leading.
    EXPECT_EQ(listed, (std::vector<EventGroup>{alpha, second_alpha, beta, gamma}));
    EXPECT_FALSE(must(groups.set_enabled(connection, beta.id, false)).enabled);
    // Id 999 matches no row, and the rename reports that as an error.
    const auto missing = groups.rename(connection, 999, "x");
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(missing));
}

}  // namespace
}  // namespace quorvane::state
