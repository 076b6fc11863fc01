/*
 * Exercises the three steps that change which state an item shows: advance, random and set. The
 * tests build an item in an ItemWorld, take a step through the service or through the `_tx`
 * functions, and compare the returned update or the stored row with what was expected. Calling the
 * `_tx` functions directly lets a test hand in its own pick or carry a KnownItemStates from step
 * to step. Expected states are written as indexes into the item's state ids, so no test relies on
 * particular id values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "application/services/item_service/state_steps.hpp"
#include "support/application/item_world.hpp"

namespace quorvane::application {
namespace {

using testing::ItemWorld;
using testing::must;
using testing::state_with_title;

// An item whose states are made with the given titles; `current` indexes the one it shows.
struct Stepped {
    std::int32_t item_id = 0;
    std::vector<std::int32_t> state_ids;  // ascending
};

// Saves one item at row 0, column 0 and reads the state ids back, since the save hands back just
// the item's id. The explicit set_state then puts the snapshot on `current`, which must be below
// the number of titles. Without titles that step is skipped.
Stepped make_item(ItemWorld& world, const std::vector<std::string>& titles, std::size_t current = 0) {
    SetItemDto request{world.board_id, 0, 0};
    // The uuid is derived from the title, so the titles of one call have to differ for the states
    // to have different uuids.
    for (const std::string& title : titles) request.states.push_back(state_with_title("uuid-" + title, title));
    Stepped made;
    made.item_id = world.save(request);
    for (const auto& state : world.load(made.item_id).states) made.state_ids.push_back(state.id);
    if (!made.state_ids.empty()) must(world.service.set_state(made.item_id, made.state_ids[current]));
    return made;
}

// Looks in the cell at row 0, column 0 and then checks the id. An item that has moved away
// therefore gives nullopt, the same answer as an item without a snapshot.
std::optional<std::int32_t> current_of(ItemWorld& world, std::int32_t item_id) {
    const auto item = world.at(world.board_id, 0, 0);
    if (!item || item->id != item_id || !item->state) return std::nullopt;
    return item->state->id;
}

// `current` and `expected` are indexes into the item's state ids, not ids themselves.
struct AdvanceCase {
    std::string name;
    std::size_t states;
    std::size_t current;
    std::size_t expected;
};

TEST(StateSteps, AdvanceMovesToTheNextStateAndWraps) {
    const std::vector<AdvanceCase> cases = {
        {"from the first", 3, 0, 1},
        {"from the middle", 3, 1, 2},
        {"from the last wraps to the first", 3, 2, 0},
        {"a single state is written again", 1, 0, 0},
    };
    for (const AdvanceCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        // make_item saves at the same cell each time, so each case gets a world of its own.
        ItemWorld world;
        std::vector<std::string> titles;
        for (std::size_t index = 0; index < entry.states; ++index) titles.push_back("t" + std::to_string(index));
        const Stepped item = make_item(world, titles, entry.current);
        const auto update = must(world.service.advance_state(item.item_id));
        ASSERT_TRUE(update);
        // The expected index is (current + 1) % states. With 3 states, index 2 leads to 3 % 3 = 0.
        // With a single state the result is 1 % 1 = 0, and the step still returns an update for
        // it.
        EXPECT_EQ(update->state->id, item.state_ids[entry.expected]);
        EXPECT_EQ(update->id, item.item_id);
        EXPECT_EQ(update->board_id, world.board_id);
        // The row is read back as well, so a step that reported a move without storing it would
        // fail here.
        EXPECT_EQ(current_of(world, item.item_id), item.state_ids[entry.expected]);
    }
}

TEST(StateSteps, TheWrittenSnapshotCopiesTheStateRowsAndDropsTheName) {
    ItemWorld world;
    SetItemDto request{world.board_id, 0, 0};
    SetStateDto first = state_with_title("u-1", "One");
    SetStateDto second = state_with_title("u-2", "Two");
    second.icon->path = "pic.png";
    second.color = SetColorDto{"#123456"};
    request.states = {first, second};
    const std::int32_t id = world.save(request);
    // The save left the item on its first state, so one advance lands on index 1, the state with
    // the colour and the icon path set above.
    const auto update = must(world.service.advance_state(id));
    ASSERT_TRUE(update);
    const auto stored = world.load(id);
    const state::StoredState& row = stored.states[1];
    // Built from the stored row and not from the request, so whatever the save did to the icon
    // path is expected in the snapshot too. The row's name has no place among these fields.
    const domain::StateSnapshot expected{row.id, row.uuid, row.title_state, row.icon, row.color};
    EXPECT_EQ(update->state, expected);
    EXPECT_EQ(stored.state, expected);
}

TEST(StateSteps, StepsWithNothingToGoOnWriteNothing) {
    ItemWorld world;
    const Stepped item = make_item(world, {"a", "b", "c"}, 1);
    // The current state is deleted behind the item's back.
    world.database.execute("DELETE FROM `state` WHERE `id` = " + std::to_string(item.state_ids[1]));
    // Taken after the delete, so the comparison below covers the steps alone.
    const std::string before = world.dump();
    // Advance needs the current state's place in the list to find the next one. With that state
    // gone it succeeds with no update, and so do the calls below for an unknown item, the deleted
    // state and an unknown state.
    EXPECT_FALSE(must(world.service.advance_state(item.item_id)));
    EXPECT_FALSE(must(world.service.advance_state(9999)));
    EXPECT_FALSE(must(world.service.random_state(9999)));
    EXPECT_FALSE(must(world.service.set_state(item.item_id, item.state_ids[1])));
    EXPECT_FALSE(must(world.service.set_state(item.item_id, 9999)));
    EXPECT_EQ(world.dump(), before);

    // Random falls back to every state when the current one is gone.
    std::vector<std::size_t> asked;
    state::Connection& connection = world.database.connection();
    must(connection.begin_transaction());
    // Called directly, because the service's random_state takes no picker. The lambda records how
    // many candidates it was offered and picks the last.
    const auto update = must(random_state_tx(connection, *world.repositories.items, *world.repositories.states,
                                             item.item_id, [&](std::size_t count) {
                                                 asked.push_back(count);
                                                 return count - 1;
                                             }));
    must(connection.commit_transaction());
    // One call, offering the two states that are left, "a" and "c". Neither is current, so neither
    // is held back, and pick 2 - 1 = 1 is "c", index 2 of the original list.
    EXPECT_EQ(asked, (std::vector<std::size_t>{2}));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->state->id, item.state_ids[2]);
}

TEST(StateSteps, StepsOnAnItemWithoutSnapshotWriteNothing) {
    ItemWorld world;
    const std::int32_t id = world.save(SetItemDto{world.board_id, 0, 0});
    // An item saved without states has nothing to step from. Both calls succeed and hold no
    // update, which is different from failing.
    EXPECT_FALSE(must(world.service.advance_state(id)));
    EXPECT_FALSE(must(world.service.random_state(id)));
}

TEST(StateSteps, RandomNeverPicksTheCurrentStateWhileThereIsAnother) {
    ItemWorld world;
    const Stepped pair = make_item(world, {"a", "b"}, 0);
    // With two states the draw leaves one candidate, so the item has to flip in each round.
    for (int round = 0; round < 10; ++round) {
        const auto before = current_of(world, pair.item_id);
        const auto update = must(world.service.random_state(pair.item_id));
        ASSERT_TRUE(update);
        EXPECT_NE(update->state->id, before);
    }

    ItemWorld many;
    const Stepped item = make_item(many, {"a", "b", "c", "d"}, 2);
    // If the current state were one of four equally likely picks, 40 rounds would pass by luck
    // about once in 100,000 runs (0.75 to the power of 40).
    for (int round = 0; round < 40; ++round) {
        const auto before = current_of(many, item.item_id);
        const auto update = must(many.service.random_state(item.item_id));
        ASSERT_TRUE(update);
        EXPECT_NE(update->state->id, before);
    }

    ItemWorld single;
    const Stepped alone = make_item(single, {"only"}, 0);
    // Unlike advance, which writes a lone state again, random gives no update when there is no
    // other state to pick.
    EXPECT_FALSE(must(single.service.random_state(alone.item_id)));
}

TEST(StateSteps, RandomDrawsAmongTheOtherStatesInAscendingIdOrder) {
    ItemWorld world;
    const Stepped item = make_item(world, {"a", "b", "c", "d"}, 1);
    for (std::size_t pick = 0; pick < 3; ++pick) {
        // Puts the item back on index 1 before each pick, so the candidates stay the states at 0,
        // 2 and 3.
        must(world.service.set_state(item.item_id, item.state_ids[1]));
        state::Connection& connection = world.database.connection();
        must(connection.begin_transaction());
        const auto update = must(random_state_tx(connection, *world.repositories.items,
                                                 *world.repositories.states, item.item_id,
                                                 [&](std::size_t count) {
                                                     // Four states less the current one.
                                                     EXPECT_EQ(count, 3u);
                                                     return pick;
                                                 }));
        must(connection.commit_transaction());
        // The order the pick indexes into: 0 gives the first state, 1 skips the current one and
        // gives the third, 2 gives the fourth.
        const std::vector<std::int32_t> others{item.state_ids[0], item.state_ids[2], item.state_ids[3]};
        ASSERT_TRUE(update);
        EXPECT_EQ(update->state->id, others[pick]);
    }
}

// A press steps on what it last wrote; whatever changed the row since must win over that.
TEST(StateSteps, AdvanceOnWhatWasLastWrittenFollowsTheRowAsItIs) {
    ItemWorld world;
    const Stepped item = make_item(world, {"a", "b", "c", "d"}, 0);
    // Handed to each step of this test, which reads and refreshes it. The cases change the row
    // without telling it.
    KnownItemStates known;
    state::Connection& connection = world.database.connection();
    const auto advance = [&] {
        must(connection.begin_transaction());
        auto update = must(advance_state_tx(connection, *world.repositories.items, *world.repositories.states,
                                            item.item_id, &known));
        must(connection.commit_transaction());
        return update;
    };
    struct Case {
        std::string name;
        std::function<void()> behind;  // what changes the row behind the known text
        // An index into the four state ids. 4 lies one past the last and stands for a step that
        // gives no update.
        std::size_t expected;
    };
    // The cases run in this order on one item and one `known`, each starting where the last one
    // ended: 0 to 1, then 1 to 2, then a set back to 0 and on to 1. Reordering them changes the
    // expected values.
    const std::vector<Case> cases = {
        {"first step reads the row", [] {}, 1},
        {"nothing changed", [] {}, 2},
        {"another surface set a state", [&] { must(world.service.set_state(item.item_id, item.state_ids[0])); }, 1},
        {"the editor cleared the snapshot",
         [&] { world.database.execute("UPDATE `item` SET `state` = NULL WHERE `id` = " + std::to_string(item.item_id)); },
         4},
        {"its current state was deleted",
         [&] {
             // Sets a state first, because the case before left the item without a snapshot.
             // Deleting that state's row then leaves a snapshot naming a state that is gone.
             must(world.service.set_state(item.item_id, item.state_ids[3]));
             world.database.execute("DELETE FROM `state` WHERE `id` = " + std::to_string(item.state_ids[3]));
         },
         4},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        entry.behind();
        const auto update = advance();
        if (entry.expected == 4) {
            EXPECT_FALSE(update);
            continue;
        }
        ASSERT_TRUE(update);
        EXPECT_EQ(update->state->id, item.state_ids[entry.expected]);
        EXPECT_EQ(current_of(world, item.item_id), item.state_ids[entry.expected]);
    }

    // Moved by the editor: the step gives the place the row has now.
    ItemWorld other;
    // `known` is carried over from the first world, whose item may have the same id, so what it
    // holds must not be taken for this item's row.
    const Stepped moved = make_item(other, {"x", "y"}, 0);
    state::Connection& other_connection = other.database.connection();
    // Moves the item from "x" to "y" and leaves `known` describing the row at its old place.
    ASSERT_TRUE(advance_state_tx(other_connection, *other.repositories.items, *other.repositories.states,
                                 moved.item_id, &known));
    // Changes the place alone and leaves the snapshot as it was, so matching state text is not
    // enough to vouch for the remembered row and column.
    other.database.execute("UPDATE `item` SET `row` = 3, `col` = 2 WHERE `id` = " + std::to_string(moved.item_id));
    const auto update = must(advance_state_tx(other_connection, *other.repositories.items, *other.repositories.states,
                                              moved.item_id, &known));
    ASSERT_TRUE(update);
    // From "y", the last of two, the step wraps to "x".
    EXPECT_EQ(update->state->id, moved.state_ids[0]);
    EXPECT_EQ(update->row, 3);
    EXPECT_EQ(update->col, 2);
}

TEST(StateSteps, RandomAndSetOnWhatWasLastWrittenFollowTheRowAsItIs) {
    ItemWorld world;
    const Stepped item = make_item(world, {"a", "b", "c"}, 0);
    KnownItemStates known;
    state::Connection& connection = world.database.connection();
    // Runs one step between begin and commit. `must` unwraps the step's result first, so the
    // lambda returns the plain optional update.
    const auto in_transaction = [&](const auto& step) {
        must(connection.begin_transaction());
        auto update = must(step());
        must(connection.commit_transaction());
        return update;
    };
    const auto& items = *world.repositories.items;
    const auto& states = *world.repositories.states;
    // Fills `known` with "c" as the state last written.
    auto set = in_transaction([&] { return set_state_tx(connection, items, states, item.item_id, item.state_ids[2], &known); });
    ASSERT_TRUE(set);
    EXPECT_EQ(current_of(world, item.item_id), item.state_ids[2]);

    // Another surface shows "b" now; the last of the others is "c", not "b" itself.
    must(world.service.set_state(item.item_id, item.state_ids[1]));
    auto drawn = in_transaction([&] {
        return random_state_tx(connection, items, states, item.item_id,
                               [](std::size_t count) { return count - 1; }, &known);
    });
    ASSERT_TRUE(drawn);
    // The candidates are "a" and "c", and pick 2 - 1 = 1 is "c". Had the step believed `known`,
    // which still says "c", the candidates would have been "a" and "b" and the same pick would
    // have given "b".
    EXPECT_EQ(drawn->state->id, item.state_ids[2]);
    EXPECT_EQ(current_of(world, item.item_id), item.state_ids[2]);
}

TEST(StateSteps, SetWritesEvenTheCurrentState) {
    ItemWorld world;
    const Stepped item = make_item(world, {"a", "b"}, 1);
    // The item already shows this state. Set still returns an update where it could have answered
    // that there was nothing to do.
    const auto update = must(world.service.set_state(item.item_id, item.state_ids[1]));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->state->id, item.state_ids[1]);
}

// Fails every snapshot write, so the step's transaction has to roll back.
class FailingSnapshotWrites final : public state::ItemRepository {
public:
    // Shares ownership of the real repository, to which the reads and the other writes are
    // forwarded so that a step gets as far as its snapshot write.
    explicit FailingSnapshotWrites(std::shared_ptr<const state::ItemRepository> real) : real_(std::move(real)) {}
    state::RepositoryResult<std::optional<state::StoredItem>> find_by_id(state::Connection& c,
                                                                         std::int32_t id) const override {
        return real_->find_by_id(c, id);
    }
    state::RepositoryResult<std::optional<state::StoredItem>> find_at_position(
        state::Connection& c, const state::ItemPosition& position) const override {
        return real_->find_at_position(c, position);
    }
    state::RepositoryResult<std::optional<state::StoredItem>> load_with_details(state::Connection& c,
                                                                                std::int32_t id) const override {
        return real_->load_with_details(c, id);
    }
    state::RepositoryResult<std::optional<state::StoredItem>> load_with_details_at_position(
        state::Connection& c, const state::ItemPosition& position) const override {
        return real_->load_with_details_at_position(c, position);
    }
    state::RepositoryResult<state::StoredItem> insert(state::Connection& c, const state::NewItem& item) const override {
        return real_->insert(c, item);
    }
    state::RepositoryResult<state::StoredItem> update(state::Connection& c,
                                                      const state::ItemUpdate& item) const override {
        return real_->update(c, item);
    }
    // Both ways of storing a snapshot fail, this one and write_state_text, so the step is refused
    // whichever it uses.
    state::RepositoryResult<state::StoredItem> update_state(state::Connection&, std::int32_t,
                                                            const std::optional<domain::StateSnapshot>&) const override {
        return fail(domain::DomainError::infrastructure("disk I/O error"));
    }
    state::RepositoryResult<bool> write_state_text(state::Connection&, std::int32_t, const std::string&,
                                                   const std::optional<state::ItemStateAt>&) const override {
        return fail(domain::DomainError::infrastructure("disk I/O error"));
    }
    state::RepositoryResult<bool> delete_at_position(state::Connection& c,
                                                     const state::ItemPosition& position) const override {
        return real_->delete_at_position(c, position);
    }
    state::RepositoryResult<std::vector<state::StoredItem>> list_by_board(state::Connection& c,
                                                                          std::int32_t board_id) const override {
        return real_->list_by_board(c, board_id);
    }

private:
    std::shared_ptr<const state::ItemRepository> real_;
};

TEST(StateSteps, AFailedSnapshotWriteKeepsTheOldSnapshot) {
    ItemWorld world;
    const Stepped item = make_item(world, {"a", "b"}, 0);
    // A copy of the set of repositories. Replacing `items` here leaves the world's own set on the
    // real repository.
    ItemRepositories failing = world.repositories;
    failing.items = std::make_shared<FailingSnapshotWrites>(world.repositories.items);
    // Works on the same database as the world, so the world can read the row after the refusal.
    ItemService service(world.database.database(), failing, world.files,
                        Notifier{world.broadcaster, world.runner.executor()});
    const auto refused = service.advance_state(item.item_id);
    // The result itself is an error, not a success without an update, and it carries the
    // repository's text.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Infrastructure error: disk I/O error");
    EXPECT_EQ(current_of(world, item.item_id), item.state_ids[0]);
}

TEST(StateSteps, ConcurrentAdvancesEachStartFromTheLastWrittenState) {
    ItemWorld world;
    const Stepped item = make_item(world, {"a", "b", "c", "d", "e"}, 0);
    constexpr int threads = 4;
    constexpr int steps_each = 8;
    // Shared by the workers, hence atomic. They count errors here and leave the assertions to the
    // main thread.
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < threads; ++worker) {
        workers.emplace_back([&] {
            for (int step = 0; step < steps_each; ++step) {
                if (!world.service.advance_state(item.item_id)) ++failures;
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
    // 32 advances over 5 states land two states on.
    EXPECT_EQ(current_of(world, item.item_id), item.state_ids[(threads * steps_each) % 5]);
}

}  // namespace
}  // namespace quorvane::application
