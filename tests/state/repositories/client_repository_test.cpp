/*
 * Tests the life of a client row: insert, exact lookup by uuid, partial update and delete. Most of
 * it is about updates, which write just the members that are set and report different errors for a
 * missing client, an empty change and a reference to a board that does not exist.
 */
#include <gtest/gtest.h>

#include "seed.hpp"
#include "state/repositories/sqlite_client_repository.hpp"

namespace quorvane::state {
namespace {

using quorvane::testing::fails_with;
using quorvane::testing::must;
using quorvane::testing::Seed;
using quorvane::testing::StatementLog;
using quorvane::testing::TempDatabase;

class ClientRepositoryTest : public ::testing::Test {
protected:
    TempDatabase database;
    Seed seed{database};
    Connection& connection = database.connection();
    SqliteClientRepository clients;
};

TEST_F(ClientRepositoryTest, ClientUpdatesWriteOnlyThePresentMembers) {
    const std::int32_t profile_id = seed.profile();
    const std::int32_t board_id = seed.board(profile_id);
    const std::int32_t other_board = seed.board(profile_id, "board-2");
    const auto client = must(clients.insert(connection, NewClient{"uuid-1", "Phone", profile_id, board_id}));
    EXPECT_EQ(must(clients.find_by_uuid(connection, "uuid-1")), client);
    // The lookup is case-sensitive, so the same uuid in capitals is not found.
    EXPECT_FALSE(must(clients.find_by_uuid(connection, "UUID-1")).has_value());

    ClientUpdate board_only;
    board_only.id = client.id;
    board_only.board_id = other_board;
    const auto updated = must(clients.update(connection, board_only));
    // Name and profile were left unset in the update and keep their stored values.
    EXPECT_EQ(updated, (StoredClient{client.id, "uuid-1", "Phone", profile_id, other_board}));

    ClientUpdate missing = board_only;
    missing.id = 999;
    const auto not_found = clients.update(connection, missing);
    ASSERT_FALSE(not_found.has_value());
    // A missing client has its own error type that carries the id asked for, unlike the general
    // Infrastructure error below.
    EXPECT_EQ(not_found.error().as<domain::DomainError::ClientNotFound>()->id, 999);

    StatementLog log(connection);
    ClientUpdate no_members;
    no_members.id = client.id;
    const auto empty = clients.update(connection, no_members);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(empty));
    // The empty update is turned down without a statement reaching the database.
    EXPECT_EQ(log.count(), 0u);

    ClientUpdate dangling = board_only;
    // The client exists but the board does not, so the foreign key refuses the write and the
    // failure is not reported as a missing client.
    dangling.board_id = 12345;
    const auto broken = clients.update(connection, dangling);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(broken));

    EXPECT_TRUE(must(clients.delete_(connection, client.id)));
    // The second delete is no error; false says that no row was there to remove.
    EXPECT_FALSE(must(clients.delete_(connection, client.id)));
}

}  // namespace
}  // namespace quorvane::state
