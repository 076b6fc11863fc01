/*
 * Tests the client, queue and plugin settings repositories, along with the lower-casing used to
 * compare names. Its main subject is case: queue names are found without regard to case in any
 * script, the unique constraint on them ignores case for ASCII letters only, and client uuids and
 * plugin names must match exactly. The remaining tests cover partial updates, missing rows and
 * deletes that a foreign key blocks.
 */
#include <gtest/gtest.h>

#include "seed.hpp"
#include "state/repositories/name_folding.hpp"
#include "state/repositories/sqlite_client_repository.hpp"
#include "state/repositories/sqlite_event_repository.hpp"

namespace quorvane::state {
namespace {

using testing::fails_with;
using testing::must;
using testing::Seed;
using testing::StatementLog;
using testing::TempDatabase;

// The repositories hold no connection of their own; it is passed to every call, so they all work
// on the same database.
class ClientRepositoryTest : public ::testing::Test {
protected:
    TempDatabase database;
    Seed seed{database};
    Connection& connection = database.connection();
    SqliteClientRepository clients;
    SqlitePluginSettingsRepository plugins;
    SqliteQueueRepository queues;
};

TEST(NameFolding, LowerCasesEveryLetterByTheFullMapping) {
    struct Case {
        const char* text;
        const char* lowered;
    };
    // Results can differ in length from the input: İ takes two bytes in UTF-8 and becomes three,
    // an i and the two bytes of a combining dot. The literals with \xFF are split because a hex
    // escape takes in all hex digits that follow, and A and B would be read as part of it.
    const Case cases[] = {
        {"Counter", "counter"},
        {"ÄRGER", "ärger"},
        {"ΟΔΟΣ", "οδος"},    // a capital sigma ending a word becomes the final sigma
        {"İ", "i\xCC\x87"},  // one character, two after lower-casing
        {"\xFF"
         "AB",
         "\xFF"
         "ab"},  // ill-formed bytes are carried through
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(full_lower_case(entry.text), entry.lowered) << entry.text;
    }
}

TEST_F(ClientRepositoryTest, QueuesAreFoundByNameWithoutRegardToCaseBeyondAscii) {
    const auto upper = must(queues.insert(connection, "ÄRGER"));
    // The NOCASE collation folds ASCII only, so the database accepts this second name.
    const auto lower = must(queues.insert(connection, "ärger"));
    const auto mixed = must(queues.insert(connection, "Lights"));

    struct Case {
        const char* asked;
        std::optional<std::int32_t> found;
    };
    // Both spellings of the umlaut name fold to the same text, and the row inserted first wins,
    // even when the exact spelling of the second is asked for. The entry "light" shows that a
    // prefix is not a match.
    const Case cases[] = {
        {"LIGHTS", mixed.id}, {"lights", mixed.id}, {"ärger", upper.id}, {"Ärger", upper.id}, {"light", {}},
    };
    for (const auto& entry : cases) {
        const auto found = must(queues.find_by_name(connection, entry.asked));
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, entry.found) << entry.asked;
    }
    EXPECT_NE(lower.id, upper.id);

    // This name differs from "Lights" in ASCII letters only, which NOCASE does fold, so the unique
    // constraint refuses it.
    const auto duplicate = queues.insert(connection, "LIGHTS");
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(duplicate));
}

TEST_F(ClientRepositoryTest, QueuesListIgnoringAsciiCaseAndAQueueInUseCannotBeDeleted) {
    const auto gamma = must(queues.insert(connection, "gamma"));
    const auto beta = must(queues.insert(connection, "Beta"));
    const auto alpha = must(queues.insert(connection, "alpha"));
    const auto listed = must(queues.list(connection));
    ASSERT_EQ(listed.size(), 3u);
    // The rows went in as gamma, Beta, alpha. A plain byte order would put Beta first, since
    // capitals sort before small letters.
    EXPECT_EQ(listed[0], alpha);
    EXPECT_EQ(listed[1], beta);
    EXPECT_EQ(listed[2], gamma);

    // An event that uses the queue is enough to block its deletion.
    must(SqliteEventRepository().insert(connection,
                                        NewEvent{seed.action_list(), {}, {}, alpha.id, "e", true, {}}));
    const auto in_use = queues.delete_(connection, alpha.id);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(in_use));
    EXPECT_TRUE(must(queues.find_by_id(connection, alpha.id)).has_value());

    // Deleting a missing queue succeeds, but renaming one fails, because rename has to return the
    // changed row and there is none.
    EXPECT_TRUE(queues.delete_(connection, 999).has_value());
    const auto renamed_missing = queues.rename(connection, 999, "x");
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(renamed_missing));
    EXPECT_EQ(must(queues.rename(connection, gamma.id, "delta")).name, "delta");
}

TEST_F(ClientRepositoryTest, ClientUpdatesWriteOnlyThePresentMembers) {
    const std::int32_t profile_id = seed.profile();
    const std::int32_t board_id = seed.board(profile_id);
    const std::int32_t other_board = seed.board(profile_id, "board-2");
    const auto client = must(clients.insert(connection, NewClient{"uuid-1", "Phone", profile_id, board_id}));
    EXPECT_EQ(must(clients.find_by_uuid(connection, "uuid-1")), client);
    // Unlike queue names, client uuids are compared with case.
    EXPECT_FALSE(must(clients.find_by_uuid(connection, "UUID-1")).has_value());

    ClientUpdate board_only;
    board_only.id = client.id;
    board_only.board_id = other_board;
    const auto updated = must(clients.update(connection, board_only));
    // Only the board differs from the inserted client; the unset members are not overwritten.
    EXPECT_EQ(updated, (StoredClient{client.id, "uuid-1", "Phone", profile_id, other_board}));

    ClientUpdate missing = board_only;
    missing.id = 999;
    const auto not_found = clients.update(connection, missing);
    ASSERT_FALSE(not_found.has_value());
    // The error names the id that was looked for, so a caller can tell a missing client from a
    // failed statement.
    EXPECT_EQ(not_found.error().as<domain::DomainError::ClientNotFound>()->id, 999);

    // Created after the earlier updates so that the count covers just the empty one, which must
    // send nothing.
    StatementLog log(connection);
    ClientUpdate no_members;
    no_members.id = client.id;
    const auto empty = clients.update(connection, no_members);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(empty));
    EXPECT_EQ(log.count(), 0u);

    ClientUpdate dangling = board_only;
    // No board has this id, so the foreign key rejects the update.
    dangling.board_id = 12345;
    const auto broken = clients.update(connection, dangling);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(broken));

    EXPECT_TRUE(must(clients.delete_(connection, client.id)));
    EXPECT_FALSE(must(clients.delete_(connection, client.id)));
}

TEST_F(ClientRepositoryTest, PluginSettingsUpsertReplacesTheSettingsOfTheSameName) {
    must(plugins.upsert(connection, "com.example.lights", std::string("{\"a\":1}")));
    must(plugins.upsert(connection, "com.example.lights", std::string("{\"a\":2}")));
    const auto listed = must(plugins.list(connection));
    // The second upsert found the row by its name and replaced the settings, so there is still one
    // row.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].settings, "{\"a\":2}");
    EXPECT_FALSE(must(plugins.find_by_name(connection, "COM.EXAMPLE.LIGHTS")).has_value());

    // Here nullopt means "store NULL" and not "leave unchanged" as it does for an unset member in
    // a client update.
    must(plugins.update_settings(connection, listed[0].id, std::nullopt));
    EXPECT_FALSE(must(plugins.find_by_id(connection, listed[0].id))->settings.has_value());
    // An unknown id changes nothing and still counts as success.
    EXPECT_TRUE(plugins.update_settings(connection, 999, std::string("x")).has_value());
}

}  // namespace
}  // namespace quorvane::state
