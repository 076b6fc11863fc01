/*
 * Exercises event storage against a temporary database: inserts, listings by source, group and
 * queue, updates, deletes and lookups of absent ids. The fixture seeds one item so that tests can
 * set an event bound to it against a global one, which has no item. Rows go in through the
 * repositories, and the checks look at what the same repositories return. The listing by source is
 * also held to a number of statements.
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
using quorvane::testing::StatementLog;
using quorvane::testing::TempDatabase;

// Members initialise in declaration order: seed needs database, and item_id calls seed at once, so
// both must stay above it.
class EventRepositoryTest : public ::testing::Test {
protected:
    // Leaves the item slot empty, which makes the event global, and gives each event an action
    // list of its own.
    NewEvent global_event(const std::string& name, std::optional<std::int32_t> group = {},
                          std::optional<std::int32_t> queue = {}) {
        return NewEvent{seed.action_list(), {}, group, queue, name, true, {}};
    }

    TempDatabase database;
    Seed seed{database};
    Connection& connection = database.connection();
    SqliteEventRepository events;
    SqliteEventSourceRepository sources;
    SqliteEventGroupRepository groups;
    std::int32_t item_id = seed.item(seed.board(seed.profile()));
};

TEST_F(EventRepositoryTest, AnEventWithBothAnItemAndAQueueIsRefused) {
    const auto queue = must(SqliteQueueRepository().insert(connection, "q"));
    const auto inserted =
        events.insert(connection, NewEvent{seed.action_list(), item_id, {}, queue.id, "e", true, {}});
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(inserted));

    // The same event without the queue is accepted, so the pairing is what the insert refused;
    // adding the queue afterwards must fail too.
    const auto bound =
        must(events.insert(connection, NewEvent{seed.action_list(), item_id, {}, {}, "e", true, {}}));
    const auto queued = events.set_queue(connection, bound.id, queue.id);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(queued));
}

TEST_F(EventRepositoryTest, ListingBySourceReturnsEachMatchingEventOnceWithAllItsSources) {
    StatementLog nothing(connection);
    EXPECT_TRUE(must(events.list_by_source(connection, "plugin", "tick")).empty());
    // With no match the listing ends after its first statement.
    EXPECT_EQ(nothing.count(), 1u);

    const auto twice = must(events.insert(connection, global_event("twice")));
    const auto once = must(events.insert(connection, global_event("once")));
    must(events.insert(connection, global_event("other")));
    must(sources.insert(connection, NewEventSource{twice.id, "plugin", "tick", std::string("{\"n\":1}")}));
    must(sources.insert(connection, NewEventSource{twice.id, "plugin", "tick", {}}));
    must(sources.insert(connection, NewEventSource{twice.id, "plugin", "tock", {}}));
    must(sources.insert(connection, NewEventSource{once.id, "plugin", "tick", {}}));

    StatementLog log(connection);
    const auto found = must(events.list_by_source(connection, "plugin", "tick"));
    // Two events with four source rows between them still take three statements.
    EXPECT_EQ(log.count(), 3u);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, twice.id);
    // Two of these three match plugin and tick. The tock source comes along because the filter
    // picks events, not the sources attached to them.
    EXPECT_EQ(found[0].sources.size(), 3u);
    EXPECT_EQ(found[0].sources[0].settings, "{\"n\":1}");
    EXPECT_TRUE(found[0].actions.empty());
    EXPECT_EQ(found[1].id, once.id);
    EXPECT_EQ(found[1].sources.size(), 1u);
}

TEST_F(EventRepositoryTest, GlobalGroupAndQueueListingsLeaveItemBoundEventsOut) {
    const auto group = must(groups.insert(connection, "Evening"));
    EXPECT_TRUE(group.enabled);
    const auto queue = must(SqliteQueueRepository().insert(connection, "q"));
    // A queue without events gets no entry, not an entry of zero.
    EXPECT_TRUE(must(events.count_by_queue(connection)).empty());

    const auto in_group = must(events.insert(connection, global_event("a", group.id, queue.id)));
    must(events.insert(connection, global_event("b", {}, queue.id)));
    // Shares the group but has an item, so the global and the group listing both skip it.
    must(events.insert(connection, NewEvent{seed.action_list(), item_id, group.id, {}, "bound", true, {}}));

    EXPECT_EQ(must(events.list_global(connection)).size(), 2u);
    const auto grouped = must(events.list_by_group(connection, group.id));
    ASSERT_EQ(grouped.size(), 1u);
    EXPECT_EQ(grouped[0].id, in_group.id);
    EXPECT_EQ(must(events.count_by_queue(connection)), (std::vector<QueueEventCount>{{queue.id, 2}}));

    // Deleting the group keeps its events, without a group.
    must(groups.delete_(connection, group.id));
    EXPECT_FALSE(must(events.find_by_id(connection, in_group.id))->event_group_id.has_value());
    // An empty id list deletes nothing: both global events are still there.
    must(events.delete_many(connection, {}));
    EXPECT_EQ(must(events.list_global(connection)).size(), 2u);
}

TEST_F(EventRepositoryTest, UpdatesReadTheRowBackAndAMissingRowIsAnError) {
    const auto event = must(events.insert(connection, global_event("e")));
    must(sources.insert(connection, NewEventSource{event.id, "g", "t", {}}));
    const auto changed = must(events.update_name_and_settings(connection, event.id, "renamed", std::nullopt));
    EXPECT_EQ(changed.name, "renamed");
    EXPECT_FALSE(changed.settings.has_value());
    // The updated event comes back with its sources, not just the columns that changed.
    EXPECT_EQ(changed.sources.size(), 1u);
    EXPECT_FALSE(must(events.set_enabled(connection, event.id, false)).enabled);

    // Updates of an absent id give an error, while the lookup below gives an empty optional.
    for (const auto& missing :
         {events.rename(connection, 999, "x"), events.set_enabled(connection, 999, true)}) {
        ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(missing));
    }
    EXPECT_FALSE(must(events.find_by_id(connection, 999)).has_value());
}

}  // namespace
}  // namespace quorvane::state
