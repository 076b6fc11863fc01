/*
 * Writes trees of nested actions to a SQLite database, reads them back and checks both the
 * returned values and the rows left behind. A tree hangs from a root list, and each action can own
 * further lists under role names such as "then". The fixture saves a list as a whole, so a second
 * save of the same list is an edit that updates, adds and drops rows to match its input. Tests
 * usually save the sample tree, turn the result back into input with its ids, change that, save
 * again and compare shapes, ids and row counts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "application/services/action_tree.hpp"
#include "support/application/item_world.hpp"

namespace quorvane::application {
namespace {

using testing::action;
using testing::actions_request;
using testing::ItemWorld;
using testing::must;

// Tree writes on the test's own connection, each inside one transaction that a failure rolls back.
class ActionTreeTest : public ::testing::Test {
protected:
    state::Connection& connection() { return world.database.connection(); }
    const ActionTreeRepositories& trees() { return world.repositories.action_tree; }

    // Makes an empty root list and returns its id. A root must exist before save() can put actions
    // in it.
    std::int32_t new_list() { return must(trees().lists->insert(connection())).id; }

    // Returns the result of the insert even after a rollback, so a test can read the error and
    // then check that the database is unchanged. It opens its own transaction, so it must not be
    // called while one is already open on this connection.
    Result<std::vector<domain::Action>, domain::DomainError> save(std::vector<SetActionDto> actions,
                                                                  std::int32_t list_id) {
        must(connection().begin_transaction());
        auto saved = insert_action_tree(trees(), connection(), std::move(actions), list_id);
        if (saved) {
            must(connection().commit_transaction());
        } else {
            must(connection().rollback_transaction());
        }
        return saved;
    }

    std::vector<domain::Action> load(std::int32_t list_id) {
        return must(load_action_tree(trees(), connection(), list_id));
    }

    // Lists other than the roots that no action links to.
    std::int64_t unlinked_lists(std::int32_t root) {
        // A list counts when no child link points at it, which is how a dropped branch would show
        // up if its list stayed behind. Just one root is excluded, so the result is meaningful
        // only while the database holds a single root list.
        return world.count("SELECT COUNT(*) FROM `action_list` AS l WHERE l.`id` <> " + std::to_string(root) +
                           " AND NOT EXISTS (SELECT 1 FROM `action_child_list` AS c WHERE c.`action_list_id` = "
                           "l.`id`)");
    }

    ItemWorld world;
};

// Seven actions in five lists, counting the root list: three at the top, two under a, one under b
// and one under b-1. The "else" role is given with no actions to show that an empty list is stored
// too. Action c differs from the defaults in settings, group and enabled flag, so a lost column
// would change its shape.
std::vector<SetActionDto> sample_tree() {
    SetActionDto disabled = action("c", "plugin-step");
    disabled.enabled = false;
    disabled.settings = R"({"k":"v"})";
    disabled.group = "com.example";
    return {action("a", "if-else", {{"then", {action("a-then-1"), action("a-then-2")}}, {"else", {}}}),
            action("b", "random-action", {{"actions", {action("b-1", "if-else", {{"then", {action("b-1-1")}}})}}}),
            disabled};
}

// The loaded tree without ids and list ids, as text, to compare shapes.
std::string shape(const std::vector<domain::Action>& actions, bool with_uuids = true) {
    std::string text = "[";
    for (const domain::Action& entry : actions) {
        // With with_uuids off, "*" replaces the uuid, which lets a copy with fresh uuids compare
        // equal to its source. Missing settings print as "null".
        text += (with_uuids ? entry.uuid : "*") + ":" + entry.kind + ":" + entry.group + ":" + std::to_string(entry.position) + ":" +
                entry.settings.value_or("null") + ":" + (entry.enabled ? "on" : "off") + "{";
        // Roles appear in the map's order, not in the order they were written: the sample gives
        // "then" before "else", yet the expected text has "else" first.
        for (const auto& [role, children] : entry.children) text += role + "=" + shape(children, with_uuids);
        text += "}";
    }
    return text + "]";
}

TEST_F(ActionTreeTest, SavedTreeLoadsBackInInputOrderWithPositions) {
    const std::int32_t list = new_list();
    const auto saved = must(save(sample_tree(), list));
    const auto loaded = load(list);
    // What save returns must equal a fresh load, ids included, so callers can use the returned
    // tree without reading it again.
    EXPECT_EQ(loaded, saved);
    EXPECT_EQ(shape(loaded),
              "[a:if-else:system:0:null:on{else=[]then=[a-then-1:log:system:0:null:on{}a-then-2:log:system:1:null:on{}]}"
              "b:random-action:system:1:null:on{actions=[b-1:if-else:system:0:null:on{then=[b-1-1:log:system:0:null:"
              "on{}]}]}c:plugin-step:com.example:2:{\"k\":\"v\"}:off{}]");
    // A list without actions loads as an empty vector and not as an error.
    EXPECT_TRUE(load(new_list()).empty());
}

TEST_F(ActionTreeTest, SavingTheLoadedTreeAgainRewritesItInPlace) {
    const std::int32_t list = new_list();
    must(save(sample_tree(), list));
    const auto loaded = load(list);
    const std::string before = world.dump();
    {
        // The log lives in its own block, so it covers the second save and is gone before the dump
        // is taken.
        testing::StatementLog log(connection());
        // The request carries the stored ids, so each action should be matched to its row.
        // Equality with the first load proves that ids and positions stayed the same.
        EXPECT_EQ(must(save(actions_request(loaded), list)), loaded);
        for (const std::string& statement : log.statements()) {
            EXPECT_EQ(statement.find("DELETE"), std::string::npos) << statement;
            EXPECT_EQ(statement.find("INSERT"), std::string::npos) << statement;
        }
    }
    EXPECT_EQ(world.dump(), before);
}

// One edit of the stored sample tree, and what the list holds afterwards.
struct EditCase {
    std::string name;
    std::function<void(std::vector<SetActionDto>&)> edit;
    std::string expected_shape;
    // Counts the rows of the whole action table, nested ones included, and not just the top level.
    std::int64_t expected_actions;
};

TEST_F(ActionTreeTest, EditsBringTheStoredTreeInLineAndDropWhatLostItsPlace) {
    const std::vector<EditCase> cases = {
        {"empty input", [](auto& tree) { tree.clear(); }, "[]", 0},
        {"reversed order", [](auto& tree) { std::reverse(tree.begin(), tree.end()); },
         "[c:plugin-step:com.example:0:{\"k\":\"v\"}:off{}b:random-action:system:1:null:on{actions=[b-1:if-else:"
         "system:0:null:on{then=[b-1-1:log:system:0:null:on{}]}]}a:if-else:system:2:null:on{else=[]then=[a-then-1:"
         "log:system:0:null:on{}a-then-2:log:system:1:null:on{}]}]",
         7},
        {"children map emptied",
         [](auto& tree) {
             // Removing the roles themselves drops their lists and the four actions below a and b,
             // so three of the seven rows remain. The roles vanish from the shape as well.
             tree[0].children.clear();
             tree[1].children.clear();
         },
         "[a:if-else:system:0:null:on{}b:random-action:system:1:null:on{}c:plugin-step:com.example:2:{\"k\":\"v\"}:"
         "off{}]",
         3},
        {"role kept with an empty list, new role added",
         [](auto& tree) {
             // Here the role stays and only its actions go, so the shape keeps "then=[]". Two rows
             // are dropped and new-1 is added: 7 - 2 + 1 = 6.
             tree[0].children["then"].clear();
             tree[0].children["other"] = {action("new-1")};
         },
         "[a:if-else:system:0:null:on{else=[]other=[new-1:log:system:0:null:on{}]then=[]}b:random-action:system:1:"
         "null:on{actions=[b-1:if-else:system:0:null:on{then=[b-1-1:log:system:0:null:on{}]}]}c:plugin-step:"
         "com.example:2:{\"k\":\"v\"}:off{}]",
         6},
        {"nested action moved to the top, its branch dropped",
         [](auto& tree) {
             // The copy has to be taken before the erase, which destroys the branch that holds it.
             // It keeps its id, so b-1-1 must survive with its row while b and b-1 disappear: 7 -
             // 2 = 5.
             SetActionDto moved = tree[1].children["actions"][0].children["then"][0];
             tree.erase(tree.begin() + 1);
             tree.push_back(moved);
         },
         "[a:if-else:system:0:null:on{else=[]then=[a-then-1:log:system:0:null:on{}a-then-2:log:system:1:null:on{}]}"
         "c:plugin-step:com.example:1:{\"k\":\"v\"}:off{}b-1-1:log:system:2:null:on{}]",
         5},
    };
    for (const EditCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Each case needs an empty table. The sample uses the same uuids every time and these are
        // unique, and both the action count and the search for unlinked lists look at the whole
        // database.
        world.database.execute("DELETE FROM `action_list`");
        const std::int32_t list = new_list();
        const auto stored = must(save(sample_tree(), list));
        std::vector<SetActionDto> input = actions_request(stored);
        entry.edit(input);
        const auto saved = must(save(input, list));
        const auto loaded = load(list);
        EXPECT_EQ(loaded, saved);
        EXPECT_EQ(shape(loaded), entry.expected_shape);
        EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action`"), entry.expected_actions);
        EXPECT_EQ(unlinked_lists(list), 0);
        // Actions that stayed kept their rows.
        std::set<std::int32_t> old_ids;
        // A std::function is used because the lambda calls itself by name for nested children,
        // which an auto variable could not do in its own initializer.
        const std::function<void(const std::vector<domain::Action>&)> collect = [&](const auto& actions) {
            for (const auto& item : actions) {
                old_ids.insert(item.id);
                for (const auto& [role, children] : item.children) collect(children);
            }
        };
        collect(stored);
        const std::function<void(const std::vector<domain::Action>&)> check = [&](const auto& actions) {
            for (const auto& item : actions) {
                // Actions whose uuid starts with "new-" were added by the edit and have no earlier
                // row. The others must still have an id from the first save, even when they moved
                // to another list or position.
                if (item.uuid.rfind("new-", 0) != 0) {
                    EXPECT_TRUE(old_ids.contains(item.id)) << item.uuid;
                }
                for (const auto& [role, children] : item.children) check(children);
            }
        };
        check(loaded);
    }
}

TEST_F(ActionTreeTest, UnknownIdsIdsFromElsewhereOrGivenTwiceAreRefusedWithNothingWritten) {
    const std::int32_t list = new_list();
    const std::int32_t other_list = new_list();
    const auto stored = must(save(sample_tree(), list));
    const auto other = must(save({action("elsewhere")}, other_list));
    const std::string before = world.dump();

    std::vector<SetActionDto> foreign = actions_request(stored);
    // The appended action exists, but in the other list. Accepting it would pull a row out of a
    // tree that this save does not cover.
    foreign.push_back(actions_request(other)[0]);
    const auto refused = save(foreign, list);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "Invalid item state: Action " + std::to_string(other[0].id) + " does not belong to this action list");

    // An id that names no action at all is the store's refusal of the update.
    std::vector<SetActionDto> unknown = actions_request(stored);
    unknown[1].id = 9999;
    const auto missing = save(unknown, list);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Infrastructure error: Record not found");

    std::vector<SetActionDto> twice = actions_request(stored);
    // The third top-level action is copied into a's "then" list while it also stays at the top, so
    // one id appears at two places in the tree.
    twice[0].children["then"].push_back(twice[2]);
    const auto repeated = save(twice, list);
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().text(),
              "Invalid item state: Action " + std::to_string(stored[2].id) + " is given more than once");

    // Neither action has an id, so both are inserts. The first goes in and the second breaks the
    // unique uuid, which means the rollback in save() has to remove the first again.
    const auto duplicate_uuid = save({action("same"), action("same")}, list);
    ASSERT_FALSE(duplicate_uuid);
    EXPECT_EQ(duplicate_uuid.error().text(), "Infrastructure error: UNIQUE constraint failed: action.uuid");
    // One dump comparison covers the four refused saves together: rows, links and positions must
    // be as they were before the first of them.
    EXPECT_EQ(world.dump(), before);
}

// Walks the tree parent first. The uuids keep that order, so two trees of equal shape can be
// compared index by index, while the ids go into a set because only membership matters.
void collect(const std::vector<domain::Action>& actions, std::vector<std::string>& uuids,
             std::set<std::int32_t>& ids) {
    for (const domain::Action& entry : actions) {
        uuids.push_back(entry.uuid);
        ids.insert(entry.id);
        for (const auto& [role, children] : entry.children) collect(children, uuids, ids);
    }
}

TEST_F(ActionTreeTest, CopyInputSavesAnIndependentTreeOfTheSameShape) {
    const std::int32_t list = new_list();
    const auto stored = must(save(sample_tree(), list));
    const std::int32_t copy_list = new_list();
    // The copied input goes into a list of its own while the source still exists, so reusing an id
    // or a uuid from the source would collide.
    const auto copied = must(save(copy_action_input(stored), copy_list));

    std::vector<std::string> source_uuids;
    std::vector<std::string> copy_uuids;
    std::set<std::int32_t> source_ids;
    std::set<std::int32_t> copy_ids;
    collect(stored, source_uuids, source_ids);
    collect(copied, copy_uuids, copy_ids);
    // Has to stop the test on a mismatch, since the loop indexes both vectors with the same
    // counter.
    ASSERT_EQ(copy_uuids.size(), source_uuids.size());
    for (std::size_t index = 0; index < copy_uuids.size(); ++index) {
        EXPECT_NE(copy_uuids[index], source_uuids[index]);
        // 36 characters is the usual text length of a UUID. The sample's short hand-written uuids
        // would fail this, so the copies must have been given generated ones.
        EXPECT_EQ(copy_uuids[index].size(), 36u);
    }
    for (const std::int32_t id : copy_ids) EXPECT_FALSE(source_ids.contains(id));
    EXPECT_EQ(shape(load(copy_list), false), shape(load(list), false));
}

TEST_F(ActionTreeTest, DeletingListsTakesEverythingNestedBelowThem) {
    const std::int32_t list = new_list();
    must(save(sample_tree(), list));
    const std::int32_t kept = new_list();
    must(save({action("kept", "if-else", {{"then", {action("kept-child")}}})}, kept));
    // The delete is called directly and not through save(), so the test opens and commits the
    // transaction itself.
    must(connection().begin_transaction());
    must(delete_action_lists(trees(), connection(), {list}));
    must(connection().commit_transaction());
    // Two actions remain, "kept" and "kept-child". The two lists counted next are the kept root
    // and its "then" list, so the sample's nested lists went along with its root.
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action`"), 2);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM `action_list`"), 2);
}

}  // namespace
}  // namespace quorvane::application
