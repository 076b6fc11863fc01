/*
 * Checks how queues are stored, found by name, listed, renamed and deleted on a temporary SQLite
 * database. Two rules for letter case meet here: uniqueness and list order ignore the case of
 * ASCII letters, while find_by_name compares full lower-case mappings. Two names can therefore be
 * distinct to the database and yet the same to the lookup.
 */
#include <gtest/gtest.h>

#include "seed.hpp"
#include "state/repositories/sqlite_client_repository.hpp"
#include "state/repositories/sqlite_event_repository.hpp"

namespace quorvane::state {
namespace {

using quorvane::testing::fails_with;
using quorvane::testing::must;
using quorvane::testing::Seed;
using quorvane::testing::TempDatabase;

class QueueRepositoryTest : public ::testing::Test {
protected:
    TempDatabase database;
    Seed seed{database};
    Connection& connection = database.connection();
    SqliteQueueRepository queues;
};

TEST_F(QueueRepositoryTest, QueuesAreFoundByNameWithoutRegardToCaseBeyondAscii) {
    const auto upper = must(queues.insert(connection, "ÄRGER"));
    // The NOCASE collation folds ASCII only, so the database accepts this second name.
    const auto lower = must(queues.insert(connection, "ärger"));
    const auto mixed = must(queues.insert(connection, "Lights"));

    struct Case {
        const char* asked;
        std::optional<std::int32_t> found;
    };
    // Both ÄRGER and ärger lower-case to ärger, so two rows match, and the lookup gives the first
    // one inserted even when the other equals the asked name byte for byte. The whole name must
    // match, so "light" does not find Lights.
    const Case cases[] = {
        {"LIGHTS", mixed.id}, {"lights", mixed.id}, {"ärger", upper.id}, {"Ärger", upper.id}, {"light", {}},
    };
    for (const auto& entry : cases) {
        const auto found = must(queues.find_by_name(connection, entry.asked));
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, entry.found) << entry.asked;
    }
    EXPECT_NE(lower.id, upper.id);

    // LIGHTS differs from the stored Lights in ASCII case alone, so the database refuses it as a
    // duplicate.
    const auto duplicate = queues.insert(connection, "LIGHTS");
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(duplicate));
}

TEST_F(QueueRepositoryTest, SharpSAndSigmaAreFoundByTheirLowerCaseMappingOnly) {
    const auto street = must(queues.insert(connection, "Straße"));
    const auto road = must(queues.insert(connection, "ΟΔΟΣ"));
    const auto sigma = must(queues.insert(connection, "Σ"));

    struct Case {
        const char* asked;
        std::optional<std::int32_t> found;
    };
    // STRAẞE matches because the capital sharp s lower-cases to ß, but STRASSE becomes strasse,
    // which is not straße. ΟΔΟΣ ends in a sigma and is compared as οδος, so οδοσ misses; a lone Σ
    // becomes σ, so ς misses.
    const Case cases[] = {
        {"STRAßE", street.id}, {"straße", street.id}, {"STRAẞE", street.id}, {"STRASSE", {}}, {"strasse", {}},
        {"οδος", road.id},     {"Οδος", road.id},     {"οδοσ", {}},          {"σ", sigma.id}, {"ς", {}},
    };
    for (const auto& entry : cases) {
        const auto found = must(queues.find_by_name(connection, entry.asked));
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, entry.found) << entry.asked;
    }
}

TEST_F(QueueRepositoryTest, QueuesListIgnoringAsciiCaseAndAQueueInUseCannotBeDeleted) {
    const auto gamma = must(queues.insert(connection, "gamma"));
    const auto beta = must(queues.insert(connection, "Beta"));
    const auto alpha = must(queues.insert(connection, "alpha"));
    const auto listed = must(queues.list(connection));
    ASSERT_EQ(listed.size(), 3u);
    // Plain byte order would put Beta first, since a capital B sorts before a small a.
    EXPECT_EQ(listed[0], alpha);
    EXPECT_EQ(listed[1], beta);
    EXPECT_EQ(listed[2], gamma);

    // The event refers to alpha, and this reference makes the deletion below fail.
    must(SqliteEventRepository().insert(connection,
                                        NewEvent{seed.action_list(), {}, {}, alpha.id, "e", true, {}}));
    const auto in_use = queues.delete_(connection, alpha.id);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(in_use));
    EXPECT_TRUE(must(queues.find_by_id(connection, alpha.id)).has_value());

    // Deleting an id that has no row succeeds, while renaming one is an error.
    EXPECT_TRUE(queues.delete_(connection, 999).has_value());
    const auto renamed_missing = queues.rename(connection, 999, "x");
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(renamed_missing));
    EXPECT_EQ(must(queues.rename(connection, gamma.id, "delta")).name, "delta");
}

}  // namespace
}  // namespace quorvane::state
