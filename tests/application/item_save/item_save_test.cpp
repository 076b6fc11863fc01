/*
 * Tests saving an item from a request: what is stored, which rows are reused, which state is shown
 * afterwards, how refused requests are handled and what is broadcast. The usual path is to save a
 * request, load the stored item, turn it back into a request with item_request, edit that and save
 * again, so ids travel with the data. Shape, CurrentCase and FailureCase drive table tests that
 * build a fresh ItemWorld per entry, so cases cannot affect each other. Storage is checked through
 * set_item_tx, while the last two tests run set_item through the runner to see the broadcasts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "application/services/item_service/item_save.hpp"
#include "state/repositories/event_repository.hpp"
#include "support/application/item_world.hpp"

namespace quorvane::application {
namespace {

using testing::action;
using testing::as_stored;
using testing::item_request;
using testing::ItemWorld;
using testing::must;
using testing::state_with_title;
using testing::trigger;
using testing::without_ids;

// Item shapes the editor sends, from the bare cell to nested trees and bound events.
struct Shape {
    std::string name;
    std::function<SetItemDto(std::int32_t board_id)> build;
};

std::vector<Shape> shapes() {
    return {
        {"bare cell", [](std::int32_t board) { return SetItemDto{board, 0, 0}; }},
        {"editor's new item",
         [](std::int32_t board) {
             SetItemDto item{board, 1, 2};
             item.states = {state_with_title("s-1", "")};
             item.triggers = {trigger("press"), trigger("release"), trigger("hold"), trigger("repeat")};
             return item;
         }},
        {"nested actions",
         [](std::int32_t board) {
             SetItemDto item{board, 0, 3};
             SetStateDto state = state_with_title("s-2", "Lights");
             state.icon->path = "icons/pack/icons/bulb.png";
             item.states = {state};
             // Sets enabled, settings and group explicitly, so a field lost on write or read shows
             // up as a difference.
             SetActionDto disabled = action("a-5", "plugin-thing");
             disabled.enabled = false;
             disabled.settings = R"({"x":1})";
             disabled.group = "com.example.plugin";
             // The press tree is three levels deep, from a-1 through a-3 to a-4, and its "else"
             // branch is an empty list, so both the recursion and a branch without actions are
             // covered.
             item.triggers = {
                 trigger("press", {action("a-1", "if-else",
                                          {{"then", {action("a-2"), action("a-3", "random-action",
                                                                           {{"actions", {action("a-4")}}})}},
                                           {"else", {}}}),
                                   disabled}),
                 trigger("release", {action("a-6")}),
             };
             return item;
         }},
        {"bound events",
         [](std::int32_t board) {
             SetItemDto item{board, 2, 0};
             item.states = {state_with_title("s-3", "On"), state_with_title("s-4", "Off")};
             ReconcileEventDto first;
             first.name = "On tick";
             first.settings = "{}";
             first.actions = {action("a-7", "next-state")};
             first.subscriptions = {SetEventSubscriptionDto{"plugin.x", "tick", std::nullopt, R"({"n":1})"},
                                    SetEventSubscriptionDto{"plugin.y", "tock"}};
             ReconcileEventDto second;
             item.events = {first, second};
             return item;
         }},
        {"states with and without looks",
         [](std::int32_t board) {
             SetItemDto item{board, 3, 3};
             // The three states range from a uuid alone, through a color alone, to name, title and
             // icon together, so absent parts are covered as well as present ones.
             SetStateDto bare;
             bare.uuid = "s-5";
             SetStateDto colored;
             colored.uuid = "s-6";
             colored.color = SetColorDto{"#ff0000"};
             SetStateDto titled;
             titled.uuid = "s-7";
             titled.name = "Named";
             titled.title = SetTitleDto{"only a value"};
             titled.icon = SetIconDto{"files/raw", 7};
             item.states = {bare, colored, titled};
             return item;
         }},
    };
}

TEST(ItemSave, SavedItemsReadBackAsSentAndResaveUnchanged) {
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        ItemWorld world;
        const SetItemDto request = shape.build(world.board_id);
        const auto update = must(world.service.set_item_tx(request));
        // Found by cell because the request has no id, and set_item_tx returns no update for an
        // item without states, as with the bare cell.
        const auto first = world.load(world.at(request.board_id, request.row, request.col)->id);
        EXPECT_EQ(without_ids(item_request(first)), as_stored(request));
        if (request.states.empty()) {
            EXPECT_FALSE(update);
            EXPECT_FALSE(first.state);
        } else {
            ASSERT_TRUE(update);
            EXPECT_EQ(update->state->uuid, request.states.front().uuid);
            EXPECT_EQ(update->id, first.id);
            EXPECT_EQ(first.state, update->state);
        }

        // Sent back whole with every id, the item is rewritten in place: only the icon versions
        // move, and nothing is deleted.
        state::Connection& connection = world.database.connection();
        // save_item_tx works on the connection it is given and is called directly here, so the
        // test opens and commits the transaction itself, unlike the set_item_tx calls elsewhere.
        must(connection.begin_transaction());
        {
            testing::StatementLog log(connection);
            must(save_item_tx(world.repositories, *world.files, connection, item_request(first)));
            for (const std::string& statement : log.statements()) {
                // Deleting and reinserting rows could give the same content back, so comparing the
                // stored item alone would not prove that rows are rewritten in place.
                EXPECT_EQ(statement.find("DELETE"), std::string::npos) << statement;
            }
        }
        must(connection.commit_transaction());
        auto expected = first;
        // A save raises each icon version by one, so the stored version goes up once more here. An
        // icon first sent with version 7 is stored as 8 and becomes 9 on the resave. The
        // dereference holds because states sent without an icon are stored with one.
        for (auto& state : expected.states) state.icon->version += 1;
        const auto again = world.load(first.id);
        EXPECT_EQ(item_request(again), item_request(expected));
        EXPECT_EQ(again.state.has_value(), first.state.has_value());
        if (first.state) {
            EXPECT_EQ(again.state->id, first.state->id);
        }
        EXPECT_EQ(world.unreachable_lists(), 0);
    }
}

// An item with three states, showing `current` (an index) before the save.
struct CurrentCase {
    std::string name;
    std::function<void(SetItemDto&)> edit;  // from the stored item in request form
    std::optional<std::string> expected_uuid;
};

TEST(ItemSave, KeepsTheCurrentStateWhileItIsSentElseShowsTheFirst) {
    // Each case starts from a, b, c with b shown. Rotating by two gives c, a, b, so b stays
    // current though it is now last. Dropping b leaves a, c and shows a. Putting new in front of
    // those two shows new.
    const std::vector<CurrentCase> cases = {
        {"order changed, current moved to the end",
         [](SetItemDto& item) { std::rotate(item.states.begin(), item.states.begin() + 2, item.states.end()); },
         "b"},
        {"current left out", [](SetItemDto& item) { item.states.erase(item.states.begin() + 1); }, "a"},
        {"current left out behind a new first state",
         [](SetItemDto& item) {
             item.states.erase(item.states.begin() + 1);
             item.states.insert(item.states.begin(), state_with_title("new", "New"));
         },
         "new"},
        {"no states", [](SetItemDto& item) { item.states.clear(); }, std::nullopt},
    };
    for (const CurrentCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        ItemWorld world;
        SetItemDto created{world.board_id, 0, 0};
        created.states = {state_with_title("a", "A"), state_with_title("b", "B"), state_with_title("c", "C")};
        const std::int32_t id = world.save(created);
        const auto stored = world.load(id);
        // Picks b before the edit. A new item shows its first state, and if that were left in
        // place, keeping the current state could not be told from falling back to the first.
        ASSERT_TRUE(must(world.service.set_state(id, stored.states[1].id)));

        SetItemDto request = item_request(stored);
        entry.edit(request);
        const auto update = must(world.service.set_item_tx(request));
        const auto saved = world.load(id);
        if (!entry.expected_uuid) {
            EXPECT_FALSE(update);
            EXPECT_FALSE(saved.state);
            EXPECT_TRUE(saved.states.empty());
            // Without states there is neither an update nor a current state, so the dereferences
            // below must not be reached.
            continue;
        }
        ASSERT_TRUE(update);
        EXPECT_EQ(update->state->uuid, entry.expected_uuid);
        EXPECT_EQ(saved.state, update->state);
        EXPECT_EQ(saved.states.size(), request.states.size());
    }
}

TEST(ItemSave, TriggerWithoutIdReusesTheStoredTriggerOfItsTypeAndUnsentTriggersGo) {
    ItemWorld world;
    SetItemDto created{world.board_id, 0, 0};
    // Both triggers carry a nested list, so that the final counts also show whether whole trees
    // are removed and not just their top-level rows.
    created.triggers = {trigger("press", {action("p-1", "if-else", {{"then", {action("p-2")}}})}),
                        trigger("hold", {action("h-1", "if-else", {{"else", {action("h-2")}}})})};
    const std::int32_t id = world.save(created);
    const auto stored = world.load(id);

    SetItemDto request{world.board_id, 0, 0};
    // The item id makes this an update, but the trigger entry has no id, so the match must come
    // from its type.
    request.id = id;
    request.triggers = {trigger("press", {action("p-3")})};
    must(world.service.set_item_tx(request));

    const auto saved = world.load(id);
    ASSERT_EQ(saved.triggers.size(), 1u);
    EXPECT_EQ(saved.triggers[0].id, stored.triggers[0].id);
    // The trigger keeps its action list as well as its id; just the contents of the list are
    // exchanged.
    EXPECT_EQ(saved.triggers[0].action_list_id, stored.triggers[0].action_list_id);
    ASSERT_EQ(saved.triggers[0].actions.size(), 1u);
    EXPECT_EQ(saved.triggers[0].actions[0].uuid, "p-3");
    // The hold trigger's list and the nested lists of both old trees are gone.
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action_list`"), 1);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action`"), 1);
    EXPECT_EQ(world.unreachable_lists(), 0);
}

TEST(ItemSave, ActionsKeepTheirRowsWhenMovedWithinTheItem) {
    ItemWorld world;
    SetItemDto created{world.board_id, 0, 0};
    created.triggers = {trigger("press", {action("branch", "if-else", {{"then", {action("deep")}}})}),
                        trigger("release", {action("plain")})};
    ReconcileEventDto event;
    event.name = "E";
    event.actions = {action("in-event")};
    created.events = {event};
    const std::int32_t id = world.save(created);
    const auto stored = world.load(id);
    // These references point into stored, which must stay alive and unmodified until the last
    // comparison below.
    const domain::Action& branch = stored.triggers[0].actions[0];
    const domain::Action& deep = branch.children.at("then")[0];
    const domain::Action& plain = stored.triggers[1].actions[0];
    const domain::Action& in_event = stored.events[0].actions[0];

    // The press trigger is dropped; its nested action moves to the event, the release action
    // into a new branch of the event's action, and the event's action to the release trigger.
    SetItemDto request = item_request(stored);
    SetActionDto moved_deep = testing::action_request(deep);
    SetActionDto moved_plain = testing::action_request(plain);
    SetActionDto moved_event = testing::action_request(in_event);
    // Replaces the children, which builds a new "else" branch under an action that had none and
    // puts the former release action in it.
    moved_deep.children = {{"else", {moved_plain}}};
    // Each moved action still carries its row id, which is how the save can recognise it under a
    // new parent. The press trigger is simply not listed, yet deep, which was nested in it, must
    // survive: removing the old tree must not take rows that were moved out of it.
    request.triggers = {SetTriggerDto{"release", {moved_event}, stored.triggers[1].id}};
    request.events[0].actions = {moved_deep};
    must(world.service.set_item_tx(request));

    const auto saved = world.load(id);
    ASSERT_EQ(saved.triggers.size(), 1u);
    ASSERT_EQ(saved.triggers[0].actions.size(), 1u);
    EXPECT_EQ(saved.triggers[0].actions[0].id, in_event.id);
    ASSERT_EQ(saved.events[0].actions.size(), 1u);
    EXPECT_EQ(saved.events[0].actions[0].id, deep.id);
    ASSERT_EQ(saved.events[0].actions[0].children.at("else").size(), 1u);
    EXPECT_EQ(saved.events[0].actions[0].children.at("else")[0].id, plain.id);
    // Four actions became three: deep, plain and in-event keep their rows, and branch goes with
    // the press trigger.
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action`"), 3);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action` WHERE `id` = " + std::to_string(branch.id)), 0);
    EXPECT_EQ(world.unreachable_lists(), 0);
}

TEST(ItemSave, UpdatedEventsKeepTheirFlagsAndTakeTheSentSubscriptions) {
    ItemWorld world;
    SetItemDto created{world.board_id, 0, 0};
    ReconcileEventDto event;
    event.name = "Old";
    event.subscriptions = {SetEventSubscriptionDto{"g", "kept"}, SetEventSubscriptionDto{"g", "dropped"}};
    created.events = {event};
    const std::int32_t id = world.save(created);
    auto stored = world.load(id);
    const std::int32_t event_id = stored.events[0].id;
    state::Connection& connection = world.database.connection();
    const auto group = must(state::SqliteEventGroupRepository().insert(connection, "Group"));
    // The enabled flag and the group are set through the repository, not by a request, and the
    // later save must leave both as they are.
    must(world.repositories.events->set_enabled(connection, event_id, false));
    must(world.repositories.events->set_group(connection, event_id, group.id));

    SetItemDto request = item_request(stored);
    ReconcileEventDto& sent = request.events[0];
    sent.name = "New";
    sent.settings = R"({"a":true})";
    // The first entry reuses the row id of the kept subscription with a new type, so that row is
    // updated in place. The second has no id and is inserted. The dropped subscription is not
    // sent, so it must be removed.
    sent.subscriptions = {SetEventSubscriptionDto{"g", "renamed", stored.events[0].sources[0].id, "{}"},
                          SetEventSubscriptionDto{"h", "added"}};
    must(world.service.set_item_tx(request));

    const auto saved = world.load(id);
    ASSERT_EQ(saved.events.size(), 1u);
    const state::StoredEvent& result = saved.events[0];
    EXPECT_EQ(result.id, event_id);
    EXPECT_EQ(result.name, "New");
    EXPECT_EQ(result.settings, R"({"a":true})");
    EXPECT_FALSE(result.enabled);
    EXPECT_EQ(result.event_group_id, group.id);
    ASSERT_EQ(result.sources.size(), 2u);
    EXPECT_EQ(result.sources[0].id, stored.events[0].sources[0].id);
    EXPECT_EQ(result.sources[0].type, "renamed");
    EXPECT_EQ(result.sources[0].settings, "{}");
    EXPECT_EQ(result.sources[1].type, "added");
}

// Two saved items; each failing request is refused and leaves the store exactly as it was.
struct FailureCase {
    std::string name;
    // Receives the world as well as both stored items, because one case needs the board id for a
    // new item and another sets a failure on the file store.
    std::function<SetItemDto(ItemWorld&, const state::StoredItem& own, const state::StoredItem& other)> build;
    // Built from the stored items because the ids in the messages are assigned at save time and
    // cannot be written out beforehand.
    std::function<std::string(const state::StoredItem& own, const state::StoredItem& other)> expected;
};

// Builds an item in row 0 with one state, a press trigger with a nested action, and one event with
// one subscription, so each ownership check has something to take from the other item. The tag
// prefix keeps uuids apart, as state uuids must be unique across items.
SetItemDto sample_item(std::int32_t board, std::int32_t col, const std::string& tag) {
    SetItemDto item{board, 0, col};
    item.states = {state_with_title(tag + "-s", tag)};
    item.triggers = {trigger("press", {action(tag + "-a", "if-else", {{"then", {action(tag + "-b")}}})})};
    ReconcileEventDto event;
    event.name = tag;
    event.subscriptions = {SetEventSubscriptionDto{"g", "t"}};
    item.events = {event};
    return item;
}

std::string id_text(std::int32_t id) { return std::to_string(id); }

TEST(ItemSave, RefusedRequestsWriteNothing) {
    const std::vector<FailureCase> cases = {
        {"missing item",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem&) {
             SetItemDto request = item_request(own);
             request.id = 9999;
             return request;
         },
         [](const auto&, const auto&) { return std::string("Item not found: 9999"); }},
        {"trigger type in the wrong case",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem&) {
             SetItemDto request = item_request(own);
             // Trigger types are matched with their case: "press" is accepted elsewhere, "Press"
             // is not.
             request.triggers[0].type = "Press";
             return request;
         },
         [](const auto&, const auto&) { return std::string("Invalid item state: unknown TriggerType: 'Press'"); }},
        {"another item's trigger",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem& other) {
             SetItemDto request = item_request(own);
             // An id in a request must be checked against the item being saved; without that, this
             // save could rewrite a row of the other item.
             request.triggers[0].id = other.triggers[0].id;
             return request;
         },
         [](const auto&, const auto& other) {
             return "Invalid item state: Trigger " + id_text(other.triggers[0].id) + " does not belong to this item";
         }},
        {"another item's state",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem& other) {
             SetItemDto request = item_request(own);
             request.states[0].id = other.states[0].id;
             return request;
         },
         [](const auto&, const auto& other) {
             return "Invalid item state: State " + id_text(other.states[0].id) + " does not belong to this item";
         }},
        {"another item's nested action",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem& other) {
             SetItemDto request = item_request(own);
             // Takes the id from a nested action, so the ownership check must walk into branches
             // and not stop at top-level actions.
             request.triggers[0].actions[0].children["then"][0].id = other.triggers[0].actions[0].children.at("then")[0].id;
             return request;
         },
         [](const auto&, const auto& other) {
             return "Invalid item state: Action " + id_text(other.triggers[0].actions[0].children.at("then")[0].id) +
                    " does not belong to this item";
         }},
        {"another item's event",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem& other) {
             SetItemDto request = item_request(own);
             request.events[0].id = other.events[0].id;
             return request;
         },
         [](const auto&, const auto& other) { return "Event not found: " + id_text(other.events[0].id); }},
        {"another event's subscription",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem& other) {
             SetItemDto request = item_request(own);
             request.events[0].subscriptions[0].id = other.events[0].sources[0].id;
             return request;
         },
         [](const auto& own, const auto& other) {
             return "Invalid item state: Event Subscription " + id_text(other.events[0].sources[0].id) +
                    " does not belong to Event " + id_text(own.events[0].id);
         }},
        {"a new item naming a stored trigger",
         [](ItemWorld& world, const state::StoredItem& own, const state::StoredItem&) {
             // This request has no item id and aims at the free cell 0 5, so the trigger id is the
             // one reason to refuse it: a new item owns no rows yet and can name none.
             SetItemDto request = sample_item(world.board_id, 5, "new");
             request.triggers[0].id = own.triggers[0].id;
             return request;
         },
         [](const auto& own, const auto&) {
             return "Invalid item state: Trigger " + id_text(own.triggers[0].id) + " does not belong to this item";
         }},
        {"one state given twice",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem&) {
             SetItemDto request = item_request(own);
             request.states.push_back(request.states[0]);
             // The uuid is changed so that the repeated row id is what gets refused, rather than a
             // repeated uuid.
             request.states.back().uuid = "other-uuid";
             return request;
         },
         [](const auto& own, const auto&) {
             return "Invalid item state: State " + id_text(own.states[0].id) + " is given more than once";
         }},
        {"one action given in two triggers",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem&) {
             SetItemDto request = item_request(own);
             // Uses a type the item lacks, so the refusal comes from the action's id appearing
             // twice and not from the trigger type.
             request.triggers.push_back(SetTriggerDto{"release", {request.triggers[0].actions[0]}});
             return request;
         },
         [](const auto& own, const auto&) {
             return "Invalid item state: Action " + id_text(own.triggers[0].actions[0].id) +
                    " is given more than once";
         }},
        {"an icon version that cannot be raised",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem&) {
             SetItemDto request = item_request(own);
             // The save raises the version by one, and 2147483647 is the largest std::int32_t, so
             // adding one would overflow; the request is refused instead.
             request.states[0].icon->version = std::numeric_limits<std::int32_t>::max();
             return request;
         },
         [](const auto&, const auto&) {
             return std::string("Invalid item state: icon version 2147483647 cannot be raised");
         }},
        {"moved onto the other item's cell",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem& other) {
             SetItemDto request = item_request(own);
             // own sits at 0 0 and other at 0 1, so this moves own onto a held cell. The expected
             // message is the database's, as the refusal comes from the unique constraint on the
             // cell.
             request.col = other.col;
             return request;
         },
         [](const auto&, const auto&) {
             return std::string(
                 "Infrastructure error: UNIQUE constraint failed: item.board_id, item.row, item.col");
         }},
        {"a board that does not exist",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem&) {
             SetItemDto request = item_request(own);
             request.board_id = 9999;
             return request;
         },
         [](const auto&, const auto&) { return std::string("Infrastructure error: FOREIGN KEY constraint failed"); }},
        {"a new state with another item's state uuid",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem& other) {
             SetItemDto request = item_request(own);
             // The entry has no state id, so it is inserted as new and collides, since state uuids
             // are unique across the whole store and not per item.
             request.states.push_back(state_with_title(other.states[0].uuid, "copy"));
             return request;
         },
         [](const auto&, const auto&) { return std::string("Infrastructure error: UNIQUE constraint failed: state.uuid"); }},
        {"two new triggers of one type",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem&) {
             SetItemDto request = item_request(own);
             // The item has no hold trigger to reuse, so both entries are inserted, and the second
             // breaks the rule of one trigger per type and item.
             request.triggers.push_back(trigger("hold"));
             request.triggers.push_back(trigger("hold"));
             return request;
         },
         [](const auto&, const auto&) {
             return std::string("Infrastructure error: UNIQUE constraint failed: trigger.item_id, trigger.type");
         }},
        {"a new trigger of a type another entry names by id",
         [](ItemWorld&, const state::StoredItem& own, const state::StoredItem&) {
             SetItemDto request = item_request(own);
             // An entry without id would normally take over the stored press trigger, but the
             // first entry already names that row by id. This one is therefore inserted as a
             // second press trigger and hits the constraint.
             request.triggers.push_back(trigger("press", {action("fresh")}));
             return request;
         },
         [](const auto&, const auto&) {
             return std::string("Infrastructure error: UNIQUE constraint failed: trigger.item_id, trigger.type");
         }},
        {"the file store failing",
         [](ItemWorld& world, const state::StoredItem& own, const state::StoredItem&) {
             // Set here and not earlier, since both sample items have to be saved through the same
             // file store first.
             world.files->failure = domain::DomainError::infrastructure("disk full");
             return item_request(own);
         },
         [](const auto&, const auto&) { return std::string("Infrastructure error: disk full"); }},
    };
    for (const FailureCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        ItemWorld world;
        const auto own = world.load(world.save(sample_item(world.board_id, 0, "own")));
        const auto other = world.load(world.save(sample_item(world.board_id, 1, "other")));
        // The dump must come after the two setup saves and before the tested one. Equality
        // afterwards shows that no partial write stays behind, even when the refusal comes from a
        // database constraint.
        const std::string before = world.dump();
        const auto refused = world.service.set_item_tx(entry.build(world, own, other));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), entry.expected(own, other));
        EXPECT_EQ(world.dump(), before);
    }
}

TEST(ItemSave, StatesWithoutIconGetTheEmptyClaimAndVersionOne) {
    ItemWorld world;
    SetItemDto created{world.board_id, 0, 0};
    SetStateDto bare;
    bare.uuid = "plain";
    SetStateDto pictured = state_with_title("pictured", "P");
    pictured.icon->path = "/files/source.svg";
    pictured.icon->version = 3;
    created.states = {bare, pictured};
    const auto saved = world.load(world.save(created));
    // A state without an icon is claimed with an empty path, which gives the two spaces in the
    // first line. The claims follow the order of the states.
    EXPECT_EQ(world.files->calls(),
              (std::vector<std::string>{"claim_file  plain", "claim_file /files/source.svg pictured"}));
    EXPECT_EQ(saved.states[0].icon->path, "");
    // A missing icon ends up at version 1, while the sent version 3 becomes 4 below. The claimed
    // file is named after the state's uuid and keeps the extension of its source.
    EXPECT_EQ(saved.states[0].icon->version, 1);
    EXPECT_EQ(saved.states[1].icon->path, "/files/pictured.svg");
    EXPECT_EQ(saved.states[1].icon->version, 4);
}

TEST(ItemSave, SetItemAnnouncesTheCurrentStateOnlyWhenThereIsOne) {
    ItemWorld world;
    SetItemDto created{world.board_id, 2, 3};
    created.states = {state_with_title("first", "1"), state_with_title("second", "2")};
    must(world.runner.run(world.service.set_item(created)));
    const auto stored = world.load(world.at(world.board_id, 2, 3)->id);
    ASSERT_EQ(world.broadcaster->calls(),
              (std::vector<std::string>{"item_state_changed " + id_text(stored.id) + " " + id_text(world.board_id) +
                                        " 2 3"}));
    EXPECT_EQ(world.broadcaster->updates()[0].state->uuid, "first");

    world.broadcaster->clear();
    // Keeps the item's id, so this empties the stored item in place. With no state left there is
    // nothing to show, and no broadcast is sent.
    SetItemDto emptied = item_request(stored);
    emptied.states.clear();
    must(world.runner.run(world.service.set_item(emptied)));
    EXPECT_TRUE(world.broadcaster->calls().empty());

    // A refused save announces nothing either.
    emptied.triggers = {trigger("Press")};
    EXPECT_FALSE(world.runner.run(world.service.set_item(emptied)));
    EXPECT_TRUE(world.broadcaster->calls().empty());
}

TEST(ItemSave, AMovedItemAnnouncesItsOldCellEmptyInTheSameBroadcast) {
    // vacates is true when the target differs from the starting cell 2 3 in board, row or column.
    // The second case keeps row and column and changes just the board, so comparing row and column
    // alone would miss it.
    struct Case {
        const char* title;
        std::int32_t row;
        std::int32_t col;
        bool other_board;
        bool vacates;
    };
    for (const Case test : {Case{"another cell of its board", 0, 1, false, true},
                            Case{"the same cell of another board", 2, 3, true, true},
                            Case{"its own cell", 2, 3, false, false}}) {
        SCOPED_TRACE(test.title);
        ItemWorld world;
        SetItemDto created{world.board_id, 2, 3};
        created.states = {state_with_title("first", "1")};
        const std::int32_t id = world.save(created);
        // The request carries the item's id, so saving it under another cell moves the item and
        // does not create a second one.
        SetItemDto moved = item_request(world.load(id));
        if (test.other_board) moved.board_id = world.add_board("board-2");
        moved.row = test.row;
        moved.col = test.col;
        must(world.runner.run(world.service.set_item(moved)));
        ASSERT_EQ(world.broadcaster->calls(),
                  (std::vector<std::string>{"item_state_changed " + id_text(id) + " " + id_text(moved.board_id) +
                                            " " + id_text(test.row) + " " + id_text(test.col)}));
        const ItemStateUpdate& update = world.broadcaster->updates()[0];
        EXPECT_EQ(update.state->uuid, "first");
        if (test.vacates) {
            // The old cell travels inside the update together with the board it was on, so that a
            // single call reports both ends of the move.
            EXPECT_EQ(update.vacated, (BoardCell{world.board_id, 2, 3}));
        } else {
            EXPECT_FALSE(update.vacated.has_value());
        }
    }
}

}  // namespace
}  // namespace quorvane::application
