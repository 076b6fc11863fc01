/*
 * Exercises the life of an event from creation through renaming, placement, saving of actions and
 * subscriptions, and duplication to deletion. Tests act through the event service of an EventWorld
 * and then look at the result twice: in the returned view and in the stored rows, row counts or a
 * dump of the whole store. Refusals are checked the same way, so a failed call must also leave
 * nothing behind. The helpers at the top build a nested action tree and reduce trees to comparable
 * text or to sets of identifiers.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "application/services/event_service.hpp"
#include "support/application/event_world.hpp"

namespace quorvane::application {
namespace {

using testing::action;
using testing::EventWorld;
using testing::fails_with;
using testing::must;
using testing::subscription;

// The tree as text without ids, list ids or uuids, to compare a copy's shape with its source's.
std::string event_shape(const std::vector<domain::Action>& actions) {
    // Each action becomes kind:group:position:settings:on or off, followed by its child lists in
    // braces as role=[...]. Positions are part of the text, so two trees that differ only in order
    // compare as different.
    std::string text = "[";
    for (const domain::Action& entry : actions) {
        text += entry.kind + ":" + entry.group + ":" + std::to_string(entry.position) + ":" +
                entry.settings.value_or("null") + ":" + (entry.enabled ? "on" : "off") + "{";
        for (const auto& [role, children] : entry.children) text += role + "=" + event_shape(children);
        text += "}";
    }
    return text + "]";
}

// Walks the whole tree, nested lists included, and adds to the sets without clearing them. A
// repeated id collapses into one entry, which is why the duplicate test compares set sizes as well
// as members.
void collect_events(const std::vector<domain::Action>& actions, std::set<std::int32_t>& ids, std::set<std::string>& uuids) {
    for (const domain::Action& entry : actions) {
        ids.insert(entry.id);
        uuids.insert(entry.uuid);
        for (const auto& [role, children] : entry.children) collect_events(children, ids, uuids);
    }
}

std::vector<SetActionDto> nested_actions() {
    // This one action gets a group, settings and a disabled state, so a save or copy that drops
    // any of them changes the tree's shape.
    SetActionDto step = action("step", "plugin-step");
    step.group = "com.example";
    step.settings = R"({"volume":3})";
    step.enabled = false;
    // The first action carries two child lists, "then" and "else", and a plain action follows it.
    // This covers nesting and top-level order in one tree.
    return {action("branch", "if-else", {{"then", {action("then-1")}}, {"else", {step}}}), action("last")};
}

class EventServiceTest : public ::testing::Test {
protected:
    using EventActionsResult = Result<domain::view::EventActions, domain::DomainError>;

    // Returns the bare id for tests that need an event only as a starting point. Without arguments
    // the event has neither group nor queue.
    std::int32_t create(const std::string& name = "Event", std::optional<std::int32_t> group = std::nullopt,
                        std::optional<std::int32_t> queue = std::nullopt) {
        return must(world.events.create_event(name, group, queue)).id;
    }

    // Hands back the Result unopened so that a test can inspect a refusal as well as a success. A
    // save replaces the event's whole content: leaving out settings clears the stored ones, and
    // empty lists remove what was there.
    EventActionsResult save_actions(std::int32_t id, std::vector<SetActionDto> actions,
                                    std::vector<SetEventSubscriptionDto> subscriptions,
                                    std::optional<std::string> settings = std::nullopt) {
        SetEventActionsDto request;
        request.id = id;
        request.actions = std::move(actions);
        request.subscriptions = std::move(subscriptions);
        request.settings = std::move(settings);
        return world.events.set_event_actions(std::move(request));
    }

    EventWorld world;
};

TEST_F(EventServiceTest, CreatedEventIsEnabledUnplacedAndKeepsItsNameAsTyped) {
    const auto created = must(world.events.create_event("  Morning  ", std::nullopt, std::nullopt));
    // Event names keep their outer spaces, unlike queue names, which are trimmed before they are
    // stored.
    EXPECT_EQ(created.name, "  Morning  ");
    EXPECT_TRUE(created.enabled);
    EXPECT_EQ(created.event_group_id, std::nullopt);
    EXPECT_EQ(created.queue_id, std::nullopt);

    const auto stored = must(world.events.get_event_actions_tx(created.id));
    EXPECT_TRUE(stored.actions.empty());
    EXPECT_TRUE(stored.sources.empty());
    EXPECT_EQ(stored.settings, std::nullopt);
    EXPECT_EQ(stored.item_id, std::nullopt);
}

TEST_F(EventServiceTest, CreateAndSetRefuseNamesOfOnlyWhiteSpace) {
    const std::int32_t id = create("Kept");
    // The last name consists of a no-break space, an ideographic space and a line separator, so
    // the check for an empty name has to know Unicode white space too.
    for (const std::string name : {"", " ", "\t\n\r", "\u00a0\u3000\u2028"}) {
        SCOPED_TRACE(name);
        const auto created = world.events.create_event(name, std::nullopt, std::nullopt);
        ASSERT_TRUE(fails_with<domain::DomainError::InvalidItemState>(created));
        EXPECT_EQ(created.error().text(), "Invalid item state: Event name is required");
        EXPECT_TRUE(fails_with<domain::DomainError::InvalidItemState>(world.events.set_event(SetEventDto{id, name})));
    }
    // One event and one action list are what "Kept" alone accounts for. The four refused creations
    // must not add a row to either table.
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `event`"), 1);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action_list`"), 1);
    EXPECT_EQ(world.stored_event(id)->name, "Kept");
}

TEST_F(EventServiceTest, PlacementInAMissingGroupOrQueueFailsAndLeavesNoRows) {
    const std::int32_t group = world.new_group("Group");
    const std::int32_t queue = world.new_queue("Queue");
    // Each of the first two calls pairs one missing id with one that exists, so the error can come
    // only from the missing one.
    EXPECT_TRUE(fails_with<domain::DomainError::EventGroupNotFound>(world.events.create_event("e", 999, queue)));
    EXPECT_TRUE(fails_with<domain::DomainError::QueueNotFound>(world.events.create_event("e", group, 999)));
    // The group is checked first.
    EXPECT_TRUE(fails_with<domain::DomainError::EventGroupNotFound>(world.events.create_event("e", 998, 999)));
    // An event comes with an action list of its own, so a placement refused too late could leave a
    // list without an event. Both tables have to be empty.
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `event`"), 0);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action_list`"), 0);

    const auto placed = must(world.events.create_event("e", group, queue));
    EXPECT_EQ(placed.event_group_id, group);
    EXPECT_EQ(placed.queue_id, queue);
}

TEST_F(EventServiceTest, SetEventRenamesAndMovesWithoutTouchingSettings) {
    const std::int32_t group = world.new_group("G");
    const std::int32_t other_group = world.new_group("H");
    const std::int32_t queue = world.new_queue("Q");
    const std::int32_t id = create("before", group, queue);
    // Settings are saved through the other call, set_event_actions, so the loop below can show
    // that set_event does not overwrite them.
    must(save_actions(id, {}, {}, R"({"kept":true})"));

    struct Case {
        std::optional<std::int32_t> group;
        std::optional<std::int32_t> queue;
    };
    // The placements run in sequence on the same event: unchanged, another group, no group,
    // neither, and back to the start. An absent value therefore clears a placement instead of
    // keeping the old one, and a cleared event can be placed again.
    for (const Case& placement : {Case{group, queue}, Case{other_group, queue}, Case{std::nullopt, queue},
                                  Case{std::nullopt, std::nullopt}, Case{group, queue}}) {
        const auto view = must(world.events.set_event(SetEventDto{id, " renamed ", placement.group, placement.queue}));
        EXPECT_EQ(view.name, " renamed ");
        EXPECT_EQ(view.event_group_id, placement.group);
        EXPECT_EQ(view.queue_id, placement.queue);
        const auto stored = world.stored_event(id);
        EXPECT_EQ(stored->event_group_id, placement.group);
        EXPECT_EQ(stored->queue_id, placement.queue);
        EXPECT_EQ(stored->settings, R"({"kept":true})");
    }
    // The third field of SetEventDto is the group and the fourth the queue. All three refused
    // calls carry the new name "x", and the stored name afterwards shows that the rename is not
    // applied when the placement is refused.
    EXPECT_TRUE(fails_with<domain::DomainError::EventGroupNotFound>(world.events.set_event(SetEventDto{id, "x", 77})));
    EXPECT_TRUE(fails_with<domain::DomainError::QueueNotFound>(
        world.events.set_event(SetEventDto{id, "x", std::nullopt, 77})));
    EXPECT_TRUE(fails_with<domain::DomainError::EventNotFound>(world.events.set_event(SetEventDto{4242, "x"})));
    EXPECT_EQ(world.stored_event(id)->name, " renamed ");
}

TEST_F(EventServiceTest, EnabledSwitchesForGlobalAndItemBoundEvents) {
    const std::int32_t global = create();
    const std::int32_t bound = world.item_bound_event();
    // Switching an event on or off is open to item-bound events too, whereas the other calls treat
    // them as missing, as the next test shows.
    for (const std::int32_t id : {global, bound}) {
        EXPECT_FALSE(must(world.events.set_event_enabled_tx(id, false)).enabled);
        EXPECT_FALSE(world.stored_event(id)->enabled);
        EXPECT_TRUE(must(world.events.set_event_enabled_tx(id, true)).enabled);
    }
    EXPECT_TRUE(fails_with<domain::DomainError::EventNotFound>(world.events.set_event_enabled_tx(4242, true)));
}

TEST_F(EventServiceTest, ItemBoundEventsAreMissingForTheEventsTab) {
    const std::int32_t bound = world.item_bound_event();
    // Taken after the bound event exists, so that the comparison at the end covers its rows and
    // catches a write made by any of the five refused calls.
    const std::string before = world.dump();
    SetEventActionsDto actions;
    // Only the id is filled in. If the call were let through, it would empty the event, because
    // empty lists and absent settings replace what is stored.
    actions.id = bound;
    EXPECT_TRUE(fails_with<domain::DomainError::EventNotFound>(world.events.get_event_actions_tx(bound)));
    EXPECT_TRUE(fails_with<domain::DomainError::EventNotFound>(world.events.set_event(SetEventDto{bound, "x"})));
    EXPECT_TRUE(fails_with<domain::DomainError::EventNotFound>(world.events.set_event_actions(actions)));
    EXPECT_TRUE(fails_with<domain::DomainError::EventNotFound>(world.events.duplicate_event_tx(bound)));
    EXPECT_TRUE(fails_with<domain::DomainError::EventNotFound>(world.events.delete_event_tx(bound)));
    EXPECT_EQ(world.dump(), before);
    EXPECT_TRUE(must(world.events.list_events_tx()).empty());
}

TEST_F(EventServiceTest, ListHoldsGlobalEventsByIdWithTheirSubscriptions) {
    // The first event is named "b" and the second "a", so order by id and order by name give
    // different lists.
    const std::int32_t first = create("b");
    // Created between the two global events. A listing that failed to filter it out would hold
    // three entries.
    world.item_bound_event();
    const std::int32_t second = create("a");
    must(save_actions(second, {}, {subscription("com.example", "tick")}));
    const auto listed = must(world.events.list_events_tx());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, first);
    EXPECT_EQ(listed[1].id, second);
    ASSERT_EQ(listed[1].sources.size(), 1u);
    EXPECT_EQ(listed[1].sources[0].type, "tick");
}

TEST_F(EventServiceTest, SetActionsSavesSettingsSubscriptionsAndTreeAndReconcilesById) {
    const std::int32_t id = create();
    // The first save fills all three parts at once. Its returned view supplies the ids that the
    // second save refers to.
    const auto first = must(save_actions(id, nested_actions(),
                                         {subscription("com.example", "tick", std::nullopt, R"({"every":1})"),
                                          subscription("com.example", "tock")},
                                         R"({"a":1})"));
    EXPECT_EQ(first.id, id);
    EXPECT_EQ(first.settings, R"({"a":1})");
    ASSERT_EQ(first.subscriptions.size(), 2u);
    EXPECT_EQ(first.subscriptions[0].settings, R"({"every":1})");

    const auto loaded = must(world.events.get_event_actions_tx(id));
    // Reading the event again must give the same tree that the save returned, so callers can rely
    // on the view without loading it a second time.
    EXPECT_EQ(loaded.actions, first.actions);
    EXPECT_EQ(event_shape(loaded.actions), event_shape(first.actions));

    // Keep the second subscription by id and change it, drop the first, add one.
    const std::int32_t kept = first.subscriptions[1].id;
    // The loaded tree is turned back into a request and saved as it was. The result must equal the
    // loaded actions, so known actions are kept and not created anew.
    const auto second = must(save_actions(id, testing::actions_request(loaded.actions),
                                          {subscription("com.other", "ring"),
                                           subscription("com.example", "tock", kept, R"({"x":2})")}));
    ASSERT_EQ(second.subscriptions.size(), 2u);
    // The new subscription comes first because the request lists it first, although the kept one
    // is the older row.
    EXPECT_EQ(second.subscriptions[0].group, "com.other");
    EXPECT_EQ(second.subscriptions[1].id, kept);
    EXPECT_EQ(second.subscriptions[1].settings, R"({"x":2})");
    // The second save passed no settings, which removes the earlier value.
    EXPECT_EQ(second.settings, std::nullopt);
    EXPECT_EQ(second.actions, loaded.actions);
    const auto stored = world.stored_event(id);
    ASSERT_EQ(stored->sources.size(), 2u);
    EXPECT_EQ(stored->settings, std::nullopt);

    // Empty lists empty the event, and the nested lists go with their actions.
    const auto emptied = must(save_actions(id, {}, {}));
    EXPECT_TRUE(emptied.actions.empty());
    EXPECT_TRUE(emptied.subscriptions.empty());
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `event_source`"), 0);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action`"), 0);
    // Besides the actions themselves, the lists under "then" and "else" must disappear; this count
    // would show lists that no event or action leads to any more.
    EXPECT_EQ(world.unreachable_lists(), 0);
}

TEST_F(EventServiceTest, SetActionsWithoutIdFailsBeforeAnyWrite) {
    // A default-built request has no id, and that alone is enough for the refusal.
    const auto saved = world.events.set_event_actions(SetEventActionsDto{});
    ASSERT_TRUE(fails_with<domain::DomainError::InvalidItemState>(saved));
    EXPECT_EQ(saved.error().text(), "Invalid item state: Event id is required");
}

TEST_F(EventServiceTest, ForeignOrRepeatedSubscriptionIdsAreRefusedAndChangeNothing) {
    const std::int32_t mine = create("mine");
    const std::int32_t theirs = create("theirs");
    // The event starts with a nested tree, one subscription and the settings "s", so each part has
    // an old value that a partial save would disturb.
    const auto own = must(save_actions(mine, nested_actions(), {subscription("g", "own")}, "s"));
    const auto other = must(save_actions(theirs, {}, {subscription("g", "other")}));
    const std::int32_t own_id = own.subscriptions[0].id;
    const std::int32_t foreign_id = other.subscriptions[0].id;

    struct Case {
        std::vector<SetEventSubscriptionDto> subscriptions;
        std::int32_t refused;
    };
    // The refused id belongs to another event, is used twice in one request, or exists nowhere. In
    // the second case the id is the event's own and its first use is valid; the repeat is what
    // fails. The third case puts a valid new subscription in front, which must not be stored
    // either. All three get the same wording, with the offending id in it.
    const std::vector<Case> cases = {
        {{subscription("g", "stolen", foreign_id)}, foreign_id},
        {{subscription("g", "own", own_id), subscription("g", "again", own_id)}, own_id},
        {{subscription("g", "new"), subscription("g", "ghost", 9999)}, 9999},
    };
    const std::string before = world.dump();
    for (const Case& entry : cases) {
        // Every request also brings a different action tree and different settings. If either were
        // written before the subscriptions are checked, the dump would differ.
        const auto saved = save_actions(mine, {action("replacement")}, entry.subscriptions, "changed");
        ASSERT_TRUE(fails_with<domain::DomainError::InvalidItemState>(saved));
        EXPECT_EQ(saved.error().text(), "Invalid item state: Event Subscription " + std::to_string(entry.refused) +
                                            " does not belong to Event " + std::to_string(mine));
        EXPECT_EQ(world.dump(), before);
    }
    EXPECT_EQ(world.stored_event(mine)->settings, "s");
}

TEST_F(EventServiceTest, DuplicateCopiesEverythingUnderNewIdsAndLeavesTheSourceAlone) {
    const std::int32_t group = world.new_group("G");
    const std::int32_t queue = world.new_queue("Q");
    const std::int32_t source = create("Same name", group, queue);
    must(save_actions(source, nested_actions(),
                      {subscription("com.example", "tick", std::nullopt, "{}"), subscription("com.example", "tock")},
                      R"({"s":1})"));
    // Newly created events are enabled, so a disabled source shows that the copy takes over the
    // state and does not get the default.
    must(world.events.set_event_enabled_tx(source, false));
    const auto before = must(world.events.get_event_actions_tx(source));

    const auto copy = must(world.events.duplicate_event_tx(source));
    EXPECT_NE(copy.id, source);
    EXPECT_EQ(copy.name, "Same name");
    EXPECT_EQ(copy.event_group_id, group);
    EXPECT_EQ(copy.queue_id, queue);
    EXPECT_FALSE(copy.enabled);

    const auto copied = must(world.events.get_event_actions_tx(copy.id));
    // The copy needs an action list of its own; with a shared one, later edits to either event
    // would change both.
    EXPECT_NE(copied.action_list_id, before.action_list_id);
    EXPECT_EQ(copied.settings, R"({"s":1})");
    // Ids and uuids are expected to differ, so the trees are compared by shape and not with the
    // equality used for the source further down.
    EXPECT_EQ(event_shape(copied.actions), event_shape(before.actions));
    std::set<std::int32_t> source_ids, copy_ids;
    std::set<std::string> source_uuids, copy_uuids;
    collect_events(before.actions, source_ids, source_uuids);
    collect_events(copied.actions, copy_ids, copy_uuids);
    // Equal sizes show that no action was lost or gave its id to another one in the copy. Together
    // with the loop below, every action in the copy has an id that the source does not use.
    EXPECT_EQ(copy_ids.size(), source_ids.size());
    for (const std::int32_t id : copy_ids) EXPECT_FALSE(source_ids.contains(id));
    for (const std::string& uuid : copy_uuids) {
        EXPECT_FALSE(source_uuids.contains(uuid));
        // The usual text form of a UUID is 36 characters long: 32 hexadecimal digits and four
        // hyphens.
        EXPECT_EQ(uuid.size(), 36u);
    }
    ASSERT_EQ(copied.sources.size(), 2u);
    // Subscriptions are compared by index, so the copy also has to keep their order. Each gets a
    // new id and points to the copy, while type and settings carry over.
    for (std::size_t index = 0; index < 2; ++index) {
        EXPECT_NE(copied.sources[index].id, before.sources[index].id);
        EXPECT_EQ(copied.sources[index].event_id, copy.id);
        EXPECT_EQ(copied.sources[index].type, before.sources[index].type);
        EXPECT_EQ(copied.sources[index].settings, before.sources[index].settings);
    }

    // The source is read again after the copy, because duplication could otherwise move its rows
    // or renumber them unnoticed.
    const auto after = must(world.events.get_event_actions_tx(source));
    EXPECT_EQ(after.actions, before.actions);
    EXPECT_EQ(after.sources, before.sources);
}

TEST_F(EventServiceTest, DeleteRemovesTheEventWithItsSubscriptionsAndListsButKeepsGroupAndQueue) {
    const std::int32_t group = world.new_group("G");
    const std::int32_t queue = world.new_queue("Q");
    const std::int32_t doomed = create("doomed", group, queue);
    const std::int32_t kept = create("kept", group, queue);
    must(save_actions(doomed, nested_actions(), {subscription("g", "t")}));
    // The surviving event has one action and one subscription, which makes the expected counts
    // below one each.
    must(save_actions(kept, {action("stay")}, {subscription("g", "t")}));

    must(world.events.delete_event_tx(doomed));
    EXPECT_EQ(world.stored_event(doomed), std::nullopt);
    EXPECT_TRUE(fails_with<domain::DomainError::EventNotFound>(world.events.delete_event_tx(doomed)));
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `event_source`"), 1);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action`"), 1);
    // Before the deletion there were four lists: the one of "kept", the top list of "doomed" and
    // its two branch lists. Only the first may remain.
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action_list`"), 1);
    EXPECT_EQ(world.unreachable_lists(), 0);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `event_group`"), 1);
    // The queue outlives the event, and its count drops from two to one.
    EXPECT_EQ(must(world.queues.list_queues()).at(0).event_count, 1);
}

}  // namespace
}  // namespace quorvane::application
