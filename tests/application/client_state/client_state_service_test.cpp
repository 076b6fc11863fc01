/*
 * Checks the service that keeps the stored current state, a client, profile and board, in step
 * with that client's database row. A change is stored first, then written to the client row, then
 * announced; a failure at one step keeps the later ones from happening. The set-up path instead
 * repairs what is stored and announces nothing. Tests run each coroutine to its end through the
 * world's runner and then compare the state, the row and the announcements, which are used up by
 * reading them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "kit/async/task_pool.hpp"
#include "support/application/client_services_world.hpp"

namespace quorvane::application {
namespace {

using domain::DomainError;
using domain::PersistentState;
using testing::fails_with;
using testing::must;

class ClientStateServiceTest : public ::testing::Test {
protected:
    // An awaitable does nothing until it is run, and it can only be moved. This drives one to
    // completion and hands back its result, so the tests can read as plain sequential code.
    template <typename T>
    auto run(boost::asio::awaitable<T> task) {
        return world.runner.run(std::move(task));
    }
    // A client row with a chosen id.
    void add_client_with_id(std::int32_t id, std::int32_t profile_id, std::int32_t board_id) {
        // Fixing the id separates id order from insert order, which the test for the newest client
        // needs.
        world.database.execute("INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (" +
                               std::to_string(id) + ", 'uuid-" + std::to_string(id) + "', 'c', " +
                               std::to_string(profile_id) + ", " + std::to_string(board_id) + ")");
    }

    testing::ClientServicesWorld world;
    ClientStateService& service = *world.client_state;
};

TEST_F(ClientStateServiceTest, TheStateIsUnavailableUntilAProfileAndABoardAreSet) {
    const auto fresh = run(service.get_client_state());
    ASSERT_TRUE(fails_with<DomainError::CurrentStateUnavailable>(fresh));
    EXPECT_EQ(fresh.error().text(), "Current state unavailable: profile or board not set");

    const std::int32_t profile_id = world.add_profile();
    const std::int32_t board_id = world.first_board(profile_id);
    // No client is current here, so only the state takes the pair. The missing client is no
    // obstacle to reading the state afterwards; a missing profile or board is.
    must(run(service.switch_profile(profile_id, board_id)));
    const auto state = must(run(service.get_client_state()));
    EXPECT_EQ(state.client_id, std::nullopt);
    EXPECT_EQ(state.profile_id, profile_id);
    EXPECT_EQ(state.board_id, board_id);

    // Clearing the client also clears the profile and board copied along with it, which makes the
    // state unavailable again.
    must(run(service.set_current_client_id(std::nullopt)));
    EXPECT_TRUE(fails_with<DomainError::CurrentStateUnavailable>(run(service.get_client_state())));
}

TEST_F(ClientStateServiceTest, SettingTheCurrentClientCopiesItsProfileAndBoard) {
    const std::int32_t profile_id = world.add_profile();
    const std::int32_t board_id = world.first_board(profile_id);
    const auto client = world.add_client(profile_id, board_id);
    must(run(service.set_current_client_id(client.id)));
    EXPECT_EQ(world.state(), (PersistentState{client.id, profile_id, board_id}));

    // An id without a row is kept, with nothing to copy.
    must(run(service.set_current_client_id(999)));
    // The earlier profile and board do not linger: they are replaced by nothing, and the call
    // still succeeds.
    EXPECT_EQ(world.state(), (PersistentState{999, std::nullopt, std::nullopt}));
    EXPECT_TRUE(world.announcements().empty());
}

TEST_F(ClientStateServiceTest, TheCurrentClientFollowsEveryChangeAndIsTold) {
    const std::int32_t first = world.add_profile("First");
    const std::int32_t second = world.add_profile("Second");
    const std::int32_t first_page = world.first_board(first);
    const std::int32_t second_page = world.first_board(second);
    // A second board of the second profile, so that the board step has somewhere to go that
    // differs from the profile's first board.
    const std::int32_t folder = must(world.boards.create_board(second));
    const auto client = world.add_client(first, first_page);
    must(run(service.set_current_client_id(client.id)));
    const std::string told = "current_state_changed " + client.uuid;

    struct Step {
        const char* name;
        // Held as a function so that each coroutine is created only when its turn comes, after the
        // steps before it have finished.
        std::function<boost::asio::awaitable<Result<void, DomainError>>()> change;
        PersistentState expected;
        std::vector<std::string> announced;
    };
    // The steps build on one another. Setting the profile also moves to that profile's first
    // board; setting the board keeps the profile and announces the client list as well. The last
    // step pairs the first profile with a board of the second, and the pair is stored exactly as
    // given.
    const std::vector<Step> steps = {
        {"profile",
         [&] { return service.set_current_profile_id(second); },
         {client.id, second, second_page},
         {told}},
        {"board",
         [&] { return service.set_current_board_id(folder); },
         {client.id, second, folder},
         {told, "clients_changed"}},
        {"switch, unchecked",
         [&] { return service.switch_profile(first, folder); },
         {client.id, first, folder},
         {told}},
    };
    for (const auto& step : steps) {
        must(run(step.change()));
        EXPECT_EQ(world.state(), step.expected) << step.name;
        // The row has to match the state after every step, not just at the end, because the next
        // step would cover up an earlier mismatch.
        const auto row = world.client_row(client.id);
        EXPECT_EQ(row.profile_id, *step.expected.profile_id) << step.name;
        EXPECT_EQ(row.board_id, *step.expected.board_id) << step.name;
        // Spawned announcements have no order between them.
        auto announced = world.announcements(step.announced.size());
        auto expected = step.announced;
        std::sort(announced.begin(), announced.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(announced, expected) << step.name;
    }
}

TEST_F(ClientStateServiceTest, AProfileWithoutBoardsKeepsTheBoard) {
    const std::int32_t profile_id = world.add_profile();
    const std::int32_t board_id = world.first_board(profile_id);
    const std::int32_t empty = world.add_profile("Empty");
    // A new profile comes with a board, so it has to be removed to get an empty one.
    world.database.execute("DELETE FROM board WHERE profile_id = " + std::to_string(empty));
    const auto client = world.add_client(profile_id, board_id);
    must(run(service.set_current_client_id(client.id)));

    must(run(service.set_current_profile_id(empty)));
    // With no first board to move to, the profile changes alone. The result is a board that
    // belongs to another profile, and it is accepted both in the state and in the row.
    EXPECT_EQ(world.state(), (PersistentState{client.id, empty, board_id}));
    EXPECT_EQ(world.client_row(client.id).board_id, board_id);
    EXPECT_EQ(world.client_row(client.id).profile_id, empty);
}

TEST_F(ClientStateServiceTest, WithoutACurrentClientOnlyTheStateChanges) {
    const std::int32_t profile_id = world.add_profile();
    const auto client = world.add_client(profile_id, world.first_board(profile_id));
    const std::int32_t folder = must(world.boards.create_board(profile_id));
    // Throws away whatever the seeding announced, so that the list read at the end holds only the
    // effect of the board change.
    world.announcements();

    must(run(service.set_current_board_id(folder)));
    // The board is stored on its own. The profile stays empty because it is not worked out from
    // the board.
    EXPECT_EQ(world.state(), (PersistentState{std::nullopt, std::nullopt, folder}));
    EXPECT_EQ(world.client_row(client.id), client);
    EXPECT_EQ(world.announcements(1), (std::vector<std::string>{"clients_changed"}));
}

TEST_F(ClientStateServiceTest, TheStateIsStoredBeforeTheClientRowAndStaysWhenTheRowWriteFails) {
    const std::int32_t profile_id = world.add_profile();
    const std::int32_t other = world.add_profile("Other");
    const std::int32_t board_id = world.first_board(profile_id);
    const std::int32_t folder = must(world.boards.create_board(profile_id));
    const auto client = world.add_client(profile_id, board_id);

    // The client row cannot be written: its id names no row. Each change is stored first.
    must(run(service.set_current_client_id(999)));
    struct Step {
        const char* name;
        std::function<boost::asio::awaitable<Result<void, DomainError>>()> change;
        PersistentState stored;
    };
    // The stored values carry over from step to step. The board step leaves the profile empty, the
    // profile step replaces the folder with the other profile's first board, and the switch then
    // overwrites both.
    const std::vector<Step> steps = {
        {"board", [&] { return service.set_current_board_id(folder); }, {999, std::nullopt, folder}},
        {"profile",
         [&] { return service.set_current_profile_id(other); },
         {999, other, world.first_board(other)}},
        {"switch", [&] { return service.switch_profile(profile_id, folder); }, {999, profile_id, folder}},
    };
    for (const auto& step : steps) {
        const auto failed = run(step.change());
        ASSERT_TRUE(fails_with<DomainError::ClientNotFound>(failed)) << step.name;
        EXPECT_EQ(failed.error().text(), DomainError(DomainError::ClientNotFound{999}).text()) << step.name;
        EXPECT_EQ(world.state(), step.stored) << step.name;
        if (step.stored.profile_id == std::nullopt) {
            // The board is stored, yet without a profile there is still no current state.
            EXPECT_TRUE(fails_with<DomainError::CurrentStateUnavailable>(run(service.get_client_state())));
        }
    }
    EXPECT_EQ(world.client_row(client.id), client);
    // A failed row write ends the change before its announcement, even though the state was
    // already stored.
    EXPECT_TRUE(world.announcements().empty());

    // The state cannot be stored: the operation ends there and the row is not written.
    must(run(service.set_current_client_id(client.id)));
    const auto before = world.state();
    // From here on each write to the store fails, until the failure is reset below.
    world.store->failure = DomainError::infrastructure("disk full");
    EXPECT_TRUE(fails_with<DomainError::Infrastructure>(run(service.set_current_board_id(folder))));
    EXPECT_TRUE(fails_with<DomainError::Infrastructure>(run(service.switch_profile(other, folder))));
    EXPECT_TRUE(fails_with<DomainError::Infrastructure>(run(service.set_current_profile_id(other))));
    world.store->failure.reset();
    EXPECT_EQ(world.client_row(client.id), client);
    EXPECT_EQ(world.state(), before);
    EXPECT_TRUE(world.announcements().empty());
}

// The stored state is written outside the writer lock: while the store writes, another thread's
// transaction gets through.
TEST_F(ClientStateServiceTest, TheStateIsStoredOutsideTheWriterLock) {
    const std::int32_t profile_id = world.add_profile();
    const std::int32_t folder = must(world.boards.create_board(profile_id));
    const auto client = world.add_client(profile_id, world.first_board(profile_id));
    must(run(service.set_current_client_id(client.id)));

    // Declared outside the hook on purpose. A future from std::async waits for its thread when
    // destroyed, so a local one would block inside the hook if the writer lock were held, and the
    // test would hang instead of failing.
    std::future<Result<void, DomainError>> probe;
    bool got_through = false;
    // Runs while the store is writing, which is the moment when the service must not be holding
    // the writer lock.
    world.store->on_set = [&] {
        probe = std::async(std::launch::async, [&] {
            // The transaction does no work, so the only thing that can hold it up is waiting for
            // the lock.
            return state::with_writer_transaction(
                world.database.database(), [](state::Connection&) { return Result<void, DomainError>(); });
        });
        // The limit turns a held lock into a failed expectation: the wait gives up after two
        // seconds, the store write goes on and the lock can be released.
        got_through = probe.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    };
    must(run(service.set_current_board_id(folder)));
    // The hook refers to locals of this test, so it is taken out before they go away.
    world.store->on_set = nullptr;
    EXPECT_TRUE(got_through);
    // Collects the other thread's result, so an error in its transaction is not lost.
    must(probe.get());
    EXPECT_EQ(world.client_row(client.id).board_id, folder);
}

TEST_F(ClientStateServiceTest, TheFirstSetUpTakesTheOnlyProfileAndBoard) {
    const std::int32_t profile_id = world.add_profile();
    must(run(service.setup_current_state()));
    EXPECT_EQ(world.state(), (PersistentState{std::nullopt, profile_id, world.first_board(profile_id)}));
    // The second set-up finds a state that already holds together and must leave the store alone,
    // so the number of writes may not grow.
    const int writes = world.store->writes();
    must(run(service.setup_current_state()));
    EXPECT_EQ(world.store->writes(), writes);
    EXPECT_TRUE(world.announcements().empty());
}

TEST_F(ClientStateServiceTest, AVanishedClientIsReplacedByTheNewest) {
    const std::int32_t profile_id = world.add_profile();
    const std::int32_t board_id = world.first_board(profile_id);
    const std::int32_t folder = must(world.boards.create_board(profile_id));
    // The order 3, 9, 7 makes the last inserted row differ from the one with the highest id. The
    // expected 9 shows that newest means highest id.
    add_client_with_id(3, profile_id, board_id);
    add_client_with_id(9, profile_id, folder);
    add_client_with_id(7, profile_id, board_id);
    // Client 5 has no row, which is how a stored client looks after it has been deleted elsewhere.
    world.store->preset(PersistentState{5, profile_id, board_id});

    must(run(service.ensure_current_client()));
    // The board comes from client 9's own row, so the preset board is replaced together with the
    // client.
    EXPECT_EQ(world.state(), (PersistentState{9, profile_id, folder}));

    // With no client left, the stored one is cleared and the set-up falls back.
    world.database.execute("DELETE FROM client");
    must(run(service.setup_current_state()));
    // The folder taken over from client 9 is not kept: the result is the profile's first board.
    EXPECT_EQ(world.state(), (PersistentState{std::nullopt, profile_id, board_id}));
}

TEST_F(ClientStateServiceTest, TheSetUpRepairsAMismatchedPairIntoTheStateAndTheClientRow) {
    const std::int32_t first = world.add_profile("First");
    const std::int32_t second = world.add_profile("Second");
    const std::int32_t first_page = world.first_board(first);
    const std::int32_t second_page = world.first_board(second);
    // The row is mismatched on purpose, with the second profile and a board of the first. Making
    // this client current copies the pair as it is.
    const auto client = world.add_client(second, first_page);
    must(run(service.set_current_client_id(client.id)));

    must(run(service.setup_current_state()));
    // The set-up ends with a pair that belongs together. The board stays and the profile becomes
    // the one that owns it, and the same pair is written to the row.
    EXPECT_EQ(world.state(), (PersistentState{client.id, first, first_page}));
    EXPECT_EQ(world.client_row(client.id).profile_id, first);
    EXPECT_EQ(world.client_row(client.id).board_id, first_page);
    // Had the set-up kept the profile instead, the board would have become this other one, so the
    // two must differ for the checks above to mean anything.
    EXPECT_NE(second_page, first_page);
    EXPECT_TRUE(world.announcements().empty());
}

TEST_F(ClientStateServiceTest, TheSetUpFailsWhenNoBoardIsLeftAnywhere) {
    EXPECT_TRUE(fails_with<DomainError::NoFallbackProfile>(run(service.setup_current_state())));
    // The new profile brings a board along. Once that is deleted there is a profile to choose but
    // no board in it, and the error changes accordingly.
    world.add_profile();
    world.database.execute("DELETE FROM board");
    EXPECT_TRUE(fails_with<DomainError::NoFallbackBoard>(run(service.setup_current_state())));
}

// Many changes at once from several threads: the lock keeps each one whole, so the stored state
// and the current client's row agree at the end.
TEST_F(ClientStateServiceTest, ConcurrentChangesKeepTheStateAndTheRowTogether) {
    const std::int32_t first = world.add_profile("First");
    const std::int32_t second = world.add_profile("Second");
    // The order matters: even positions hold boards of the first profile and odd positions those
    // of the second.
    std::vector<std::int32_t> boards = {world.first_board(first), world.first_board(second),
                                        must(world.boards.create_board(first)),
                                        must(world.boards.create_board(second))};
    const auto client = world.add_client(first, boards[0]);
    must(run(service.set_current_client_id(client.id)));

    async::TaskPool pool(4);
    pool.start();
    std::vector<std::future<Result<void, DomainError>>> pending;
    // The remainder by 3 picks the operation, 16 of each kind, and the remainder by 4 picks the
    // board. Each switch names a profile and a board of the other one: index 4 takes the second
    // profile with boards[0], index 7 the first with boards[3]. The set-up calls running among
    // them therefore have mismatched pairs to repair.
    for (int index = 0; index < 48; ++index) {
        const std::int32_t board = boards[static_cast<std::size_t>(index) % boards.size()];
        boost::asio::awaitable<Result<void, DomainError>> change =
            index % 3 == 0   ? service.set_current_board_id(board)
            : index % 3 == 1 ? service.switch_profile(index % 2 ? first : second, board)
                             : service.setup_current_state();
        // Each change starts on the pool at once and reports through its own future, so the
        // changes overlap instead of waiting for this loop.
        pending.push_back(boost::asio::co_spawn(pool.executor(), std::move(change), boost::asio::use_future));
    }
    // Waits for all the changes before the pool is stopped, since a stopped pool could leave some
    // unfinished. One failed change fails the test.
    for (auto& done : pending) must(done.get());
    pool.stop();
    pool.join();

    // Which change comes last depends on scheduling, so no particular profile or board is
    // expected, only that the state and the row agree on them.
    const auto state = world.state();
    const auto row = world.client_row(client.id);
    EXPECT_EQ(state.client_id, client.id);
    EXPECT_EQ(state.profile_id, row.profile_id);
    EXPECT_EQ(state.board_id, row.board_id);
}

}  // namespace
}  // namespace quorvane::application
