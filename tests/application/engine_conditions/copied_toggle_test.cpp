// An item whose if-else tests its own state, pressed through the engine after it was copied or
// exported and imported: the copy must toggle between its own states as its source does.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application/services/action_tree.hpp"
#include "application/services/transfer_service/transfer_service.hpp"
#include "kit/json/writer.hpp"
#include "state/repositories/sqlite_board_repository.hpp"
#include "support/application/engine_world.hpp"
#include "support/application/fake_file_store.hpp"

namespace quorvane::application {
namespace {

namespace fs = std::filesystem;
using testing::EngineWorld;
using testing::must;
using testing::stored_action;

// "If the item shows s0, change to s1, else change to s0", with a third state it never shows.
std::string condition_on(const std::string& uuid) {
    // The spacing is uneven on purpose of the comparison below: settings are compared as whole
    // strings, so a rewrite that parsed and printed the JSON again would fail. The uuid is quoted
    // as JSON, so it may hold any characters.
    return R"({ "condition" : {"type":"predicate","source":{"group":"item","key":"state","args":{},"action":null},)"
           R"( "op":"eq", "operand":{"type":"string","value":)" +
           json::quote(uuid) + "}}}";
}

// The state uuids are built as prefix plus "-s0" and "-s1", so the item has to be saved with
// states named by the same prefix. With "item", the condition tests for item-s0, "then" goes to
// item-s1 and "else" back to item-s0.
SetTriggerDto toggle(const std::string& prefix) {
    SetTriggerDto press{"press", {}, std::nullopt};
    press.actions.push_back(stored_action(
        "toggle", "if-else", condition_on(prefix + "-s0"), "system",
        {{"then", {stored_action("to-s1", "change-state", R"({"value":")" + prefix + R"(-s1"})")}},
         {"else", {stored_action("to-s0", "change-state", R"({"value":")" + prefix + R"(-s0"})")}}}));
    return press;
}

// The state index each of four presses leaves the item at.
std::vector<int> press_four_times(EngineWorld& world, std::int32_t item_id) {
    // The ids are read once from the item that is pressed, so the result is in terms of its own
    // states and can be compared between an item and its copy.
    const std::vector<std::int32_t> ids = world.state_ids(item_id);
    std::vector<int> shown;
    for (int press = 0; press < 4; ++press) {
        // The trigger is compiled again for each press, so every press works from what is stored
        // at that time.
        world.run(must(world.compile_trigger("press", item_id)), item_id);
        const auto current = world.current_state(item_id);
        // With no current state, or one that belongs to another item, the search finds nothing and
        // -1 is recorded, which can't match the expected list.
        const auto at = std::find(ids.begin(), ids.end(), current.value_or(-1));
        shown.push_back(at == ids.end() ? -1 : static_cast<int>(at - ids.begin()));
    }
    return shown;
}

// The item starts at state 0, so the condition holds and the first press gives 1; then it fails
// and the second gives 0. A condition still naming another item's state would not hold, and no
// press would take the "then" branch.
const std::vector<int> toggling = {1, 0, 1, 0};

// The copy is placed at 1, 1 and then looked up there to get its id. Both items are pressed, so a
// copy that works at the cost of its source fails too.
TEST(CopiedToggle, ACopyTogglesBetweenItsOwnStates) {
    EngineWorld world;
    const std::int32_t source = world.save_item({toggle("item")}, 3);
    must(world.items.runner.run(world.items.service.copy_item(source, 1, 1)));
    const auto placed = world.items.at(world.items.board_id, 1, 1);
    ASSERT_TRUE(placed);

    EXPECT_EQ(press_four_times(world, placed->id), toggling);
    EXPECT_EQ(press_four_times(world, source), toggling);
    // Only the operand's text changed; the source's settings name its own state still.
    const auto copy = world.items.load(placed->id);
    // Comparing the whole settings text with one built from the copy's first state proves both
    // that the uuid was replaced and that the bytes around it were kept.
    EXPECT_EQ(copy.triggers.at(0).actions.at(0).settings, condition_on(copy.states[0].uuid));
    EXPECT_EQ(world.items.load(source).triggers.at(0).actions.at(0).settings, condition_on("item-s0"));
}

TEST(CopiedToggle, AnImportedCopyTogglesBetweenItsOwnStates) {
    // mkdtemp writes the final name over the X's in this buffer, so the string must be writable
    // and the path may be taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "quorvane-toggle-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    EngineWorld world;
    const std::int32_t source = world.save_item({toggle("item")}, 3);
    // The service works on the world's own database, so the import lands beside the source. That
    // lets both items be pressed in one world, where a mix-up of their states would show.
    TransferService transfer(std::make_shared<state::SqliteProfileRepository>(),
                             std::make_shared<state::SqliteBoardRepository>(), world.items.repositories,
                             world.items.database.database(), std::make_shared<testing::FakeFileStore>());
    must(transfer.export_profile_archive(world.items.profile_id, root / "profile.zip", root / "data"));
    const ImportedProfile imported = must(transfer.import_profile_archive(root / "profile.zip", root / "data"));
    ASSERT_TRUE(imported.first_board_id);
    // The imported item has to be found by its place, the first cell of the first imported board,
    // before it can be pressed by id.
    const auto item = must(world.items.repositories.items->find_at_position(world.items.database.connection(),
                                                                            {*imported.first_board_id, 0, 0}));
    ASSERT_TRUE(item);

    EXPECT_EQ(press_four_times(world, item->id), toggling);
    EXPECT_EQ(press_four_times(world, source), toggling);
    const auto copy = world.items.load(item->id);
    EXPECT_EQ(copy.triggers.at(0).actions.at(0).settings, condition_on(copy.states[0].uuid));
    fs::remove_all(root);
}

// Which texts of a condition are pointed at the renamed state: text operands of predicates, in
// either form and inside "and"s, and nothing else; every other byte stays.
TEST(CopiedToggle, OnlyTextOperandsThatNameARenamedStateChange) {
    // One rename is enough, since each row either holds "old" where it must change or holds it
    // somewhere it must stay.
    const StateRenames renames = {{"old", "new"}};
    struct Case {
        std::string settings;
        std::optional<std::string> retargeted;
    };
    // A condition can be written as an object with a "type" or as an array that starts with the
    // type, and the operand may use either form independently. nullopt means nothing was changed.
    // The last row lacks a closing brace, so its settings are not JSON and are left alone.
    const std::vector<Case> cases = {
        {R"({"condition":{"operand":{"value":"old","type":"string"},"type":"predicate"}})",
         R"({"condition":{"operand":{"value":"new","type":"string"},"type":"predicate"}})"},
        {R"({"x":1,"condition":["predicate",{"group":"item","key":"state"},"eq",["string", "old"]]})",
         R"({"x":1,"condition":["predicate",{"group":"item","key":"state"},"eq",["string", "new"]]})"},
        {R"({"condition":{"type":"and","conditions":[{"type":"predicate","operand":{"type":"string","value":"other"}},)"
         R"({"type":"predicate","operand":{"type":"string","value":"old"}}]}})",
         R"({"condition":{"type":"and","conditions":[{"type":"predicate","operand":{"type":"string","value":"other"}},)"
         R"({"type":"predicate","operand":{"type":"string","value":"new"}}]}})"},
        {R"({"condition":["and",[["predicate",{},"eq",{"type":"string","value":"old"}]]]})",
         R"({"condition":["and",[["predicate",{},"eq",{"type":"string","value":"new"}]]]})"},
        // Not a text operand, not a predicate's operand, not the condition, not JSON.
        {R"({"condition":{"type":"predicate","operand":{"type":"source","value":"old"}}})", std::nullopt},
        {R"({"condition":{"type":"and","operand":{"type":"string","value":"old"}}})", std::nullopt},
        {R"({"condition":{"type":"predicate","source":{"key":"old"},"operand":{"type":"string","value":"x"}}})",
         std::nullopt},
        {R"({"other":{"type":"predicate","operand":{"type":"string","value":"old"}}})", std::nullopt},
        {R"({"condition":{"type":"predicate","operand":{"type":"string","value":"old"}})", std::nullopt},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(retarget_condition_states("system", "if-else", entry.settings, renames), entry.retargeted)
            << entry.settings;
    }
    // The first row is known to change for a system if-else, so the two refusals below are due to
    // the plugin name and the action type, not to the settings.
    const std::string settings = cases[0].settings;
    EXPECT_FALSE(retarget_condition_states("com.example", "if-else", settings, renames));
    EXPECT_FALSE(retarget_condition_states("system", "random-action", settings, renames));
}

}  // namespace
}  // namespace quorvane::application
