/*
 * Checks how event groups are named, listed, switched and deleted, and what a deletion does to the
 * events inside. Names are trimmed and tested before the group is looked up, so a bad name is
 * reported even for a group that does not exist. Deleting a group clears the link in its events
 * and leaves the events themselves in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/services/event_group_service.hpp"
#include "support/application/event_world.hpp"

namespace quorvane::application {
namespace {

using testing::action;
using testing::EventWorld;
using testing::fails_with;
using testing::must;
using testing::subscription;

// The test framework creates a new fixture object for each test, so groups and events from one
// test are not seen by another.
class EventGroupServiceTest : public ::testing::Test {
protected:
    EventWorld world;
};

TEST_F(EventGroupServiceTest, NamesAreTrimmedAndBlankOnesRefusedBeforeTheGroupIsLookedUp) {
    // U+3000 is the ideographic space, so trimming has to know Unicode white space and not just
    // the ASCII blanks and the tab.
    const auto created = must(world.groups.create_event_group_checked(" \u3000Lights\t "));
    EXPECT_EQ(created.name, "Lights");
    EXPECT_TRUE(created.enabled);

    // The last entry joins a line feed with a no-break space (U+00A0), which counts as blank too.
    for (const std::string blank : {"", "  ", "\n\u00a0"}) {
        SCOPED_TRACE(blank);
        const auto made = world.groups.create_event_group_checked(blank);
        ASSERT_TRUE(fails_with<domain::DomainError::InvalidItemState>(made));
        EXPECT_EQ(made.error().text(), "Invalid item state: Group name is required");
        EXPECT_TRUE(fails_with<domain::DomainError::InvalidItemState>(
            world.groups.rename_event_group_checked(created.id, blank)));
        // A blank name wins over a missing group.
        EXPECT_TRUE(fails_with<domain::DomainError::InvalidItemState>(
            world.groups.rename_event_group_checked(999, blank)));
    }
    // With a usable name the same missing id gets as far as the lookup and reports the group
    // instead.
    EXPECT_TRUE(fails_with<domain::DomainError::EventGroupNotFound>(world.groups.rename_event_group_checked(999, "x")));
    EXPECT_EQ(must(world.groups.rename_event_group_checked(created.id, "  Sound ")).name, "Sound");
}

TEST_F(EventGroupServiceTest, ListOrdersByNameIgnoringAsciiCaseThenById) {
    // Plain byte order would give A, B, b. Ignoring case, "b" and "B" are equal and the lower id
    // comes first, so the expected order is A, b, B.
    const std::int32_t second_b = world.new_group("b");
    const std::int32_t upper_a = world.new_group("A");
    const std::int32_t first_b = world.new_group("B");
    const auto listed = must(world.groups.list_event_groups_tx());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, upper_a);
    EXPECT_EQ(listed[1].id, second_b);
    EXPECT_EQ(listed[2].id, first_b);
}

TEST_F(EventGroupServiceTest, EnabledFlagSwitchesAndMissingGroupsFail) {
    const std::int32_t group = world.new_group("g");
    EXPECT_FALSE(must(world.groups.set_event_group_enabled_tx(group, false)).enabled);
    // Lists the groups again, so the flag is seen to be stored and not just set on the returned
    // object.
    EXPECT_FALSE(must(world.groups.list_event_groups_tx()).at(0).enabled);
    EXPECT_TRUE(must(world.groups.set_event_group_enabled_tx(group, true)).enabled);
    EXPECT_TRUE(fails_with<domain::DomainError::EventGroupNotFound>(world.groups.set_event_group_enabled_tx(77, true)));
    EXPECT_TRUE(fails_with<domain::DomainError::EventGroupNotFound>(world.groups.delete_event_group_tx(77)));
}

TEST_F(EventGroupServiceTest, DeletingAGroupUngroupsItsEventsAndKeepsEverythingElse) {
    const std::int32_t group = world.new_group("doomed");
    const std::int32_t other = world.new_group("other");
    const std::int32_t queue = world.new_queue("q");
    const std::int32_t first = must(world.events.create_event("first", group, queue)).id;
    const std::int32_t second = must(world.events.create_event("second", group, std::nullopt)).id;
    const std::int32_t elsewhere = must(world.events.create_event("elsewhere", other, std::nullopt)).id;
    const std::int32_t bound = world.item_bound_event(0, 0, group);
    // Gives the first event an action and a subscription, and the second is disabled below, so the
    // checks can tell an untouched event from one that was reset.
    SetEventActionsDto actions;
    actions.id = first;
    actions.actions = {action("a")};
    actions.subscriptions = {subscription("g", "t")};
    must(world.events.set_event_actions(actions));
    must(world.events.set_event_enabled_tx(second, false));

    must(world.groups.delete_event_group_tx(group));

    const auto listed = must(world.events.list_events_tx());
    // Four events exist, but the list leaves out the one bound to an item. That one is read
    // through stored_event further down, where its group must be cleared as well.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].event_group_id, std::nullopt);
    EXPECT_EQ(listed[0].queue_id, queue);
    EXPECT_EQ(listed[0].sources.size(), 1u);
    EXPECT_EQ(must(world.events.get_event_actions_tx(first)).actions.size(), 1u);
    EXPECT_EQ(listed[1].event_group_id, std::nullopt);
    EXPECT_FALSE(listed[1].enabled);
    // An event in another group keeps its link: just the deleted group's events are changed.
    EXPECT_EQ(world.stored_event(elsewhere)->event_group_id, other);
    EXPECT_EQ(world.stored_event(bound)->event_group_id, std::nullopt);
    EXPECT_EQ(must(world.groups.list_event_groups_tx()).size(), 1u);
}

}  // namespace
}  // namespace quorvane::application
