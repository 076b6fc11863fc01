/*
 * Checks how a trigger's type survives insert, update and reading, including a stored type the
 * reader does not know. Seed first builds the rows a trigger refers to: an item on a board of a
 * profile, and an action list.
 */
#include <gtest/gtest.h>

#include "seed.hpp"
#include "state/repositories/sqlite_action_repository.hpp"

namespace quorvane::state {
namespace {

using quorvane::testing::fails_with;
using quorvane::testing::must;
using quorvane::testing::Seed;
using quorvane::testing::TempDatabase;

class TriggerRepositoryTest : public ::testing::Test {
protected:
    TempDatabase database;
    Seed seed{database};
    Connection& connection = database.connection();
    SqliteTriggerRepository triggers;
};

TEST_F(TriggerRepositoryTest, AnUnknownStoredTriggerTypeReadsAsEvery) {
    const std::int32_t item_id = seed.item(seed.board(seed.profile()));
    const auto press =
        must(triggers.insert(connection, item_id, seed.action_list(), domain::TriggerType::Press));
    EXPECT_EQ(press.type, domain::TriggerType::Press);
    // Raw SQL puts in a spelling the repository does not recognise, so the read falls back to
    // Every instead of failing. The table name is quoted because TRIGGER is an SQL keyword.
    database.execute("UPDATE \"trigger\" SET type = 'Press' WHERE id = " + std::to_string(press.id));
    const auto listed = must(triggers.list_by_item(connection, item_id));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].type, domain::TriggerType::Every);

    EXPECT_EQ(must(triggers.update_type(connection, press.id, domain::TriggerType::Hold)).type,
              domain::TriggerType::Hold);
    const auto missing = triggers.update_type(connection, 999, domain::TriggerType::Hold);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(missing));
    EXPECT_EQ(must(triggers.find_by_action_list(connection, press.action_list_id))->id, press.id);
}

}  // namespace
}  // namespace quorvane::state
