// The item commands as the editor page runs them, over the editor host's IPC WebSocket into the
// bootstrapped application on a fresh data folder: saving an item whole, reading, deleting,
// swapping and copying cells, and trying out a trigger.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app_state.hpp"
#include "desktop/commands/invoke.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "state/db/database.hpp"
#include "tests/desktop/commands/command_world.hpp"
#include "tests/desktop/editor_ipc/loopback_editor.hpp"

namespace quorvane::desktop {
namespace {

using testing::LoopbackEditor;

// The data is spliced in as it stands, so it must already be JSON text: "null", "false" or a whole
// object. The tests compare answers as text, so the order of the keys and the lack of spaces
// count.
std::string envelope(const std::string& data) {
    return R"({"success":true,"data":)" + data + R"(,"error":null})";
}
// The error is plain text and gets quoted here, so quotes inside a message come out escaped.
std::string failure(const std::string& error) {
    return R"({"success":false,"data":null,"error":)" + json::quote(error) + "}";
}
// The outer layer of an answer whose call settled normally. It wraps a failure as well as a
// success: a command that ran and was refused gives {"ok":true,"result":{"success":false,...}}.
std::string resolved(const std::string& result) {
    return R"({"ok":true,"result":)" + result + "}";
}
// The outer layer when the call itself fails, as it does for faulty arguments. There is no
// envelope inside, just the quoted text.
std::string rejected(const std::string& text) {
    return R"({"ok":false,"error":)" + json::quote(text) + "}";
}

// Pads the number to the twelve digits of the last group: uuid(90) ends in 000000000090. It is
// meant for numbers of 0 or more; a minus sign would land among the digits.
std::string uuid(int n) {
    std::string digits = std::to_string(n);
    return "00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

// The state has no id yet, so the tests tell states apart by uuid and title. The icon goes out
// with version 0, and a saved one is expected back with version 1.
std::string state_json(int uuid_number, const std::string& title) {
    return R"({"id":null,"uuid":")" + uuid(uuid_number) +
           R"(","name":"State","title":{"font":"Arial","value":)" + json::quote(title) +
           R"(,"align":"bottom","color":"#ffffff","size":4},"icon":{"id":null,"path":"","version":0,"color":"#ffffff","scale":100,"mode":null},"color":null})";
}

// The settings are JSON inside a JSON string, so they are quoted once more: {"ms":0} travels as
// "{\"ms\":0}". Pass them unescaped.
std::string action_json(int uuid_number, const std::string& type, const std::string& settings) {
    return R"({"id":null,"uuid":")" + uuid(uuid_number) + R"(","type":")" + type +
           R"(","group":"system","settings":)" + json::quote(settings) + R"(,"enabled":true,"children":{}})";
}

// The id is text so that it can be "null" for a new item or a number such as "1" for a saved one.
// States and triggers are spliced in raw and must be JSON arrays.
std::string item_json(const std::string& id, int board, int row, int col, const std::string& states,
                      const std::string& triggers = "[]") {
    return R"({"item":{"id":)" + id + R"(,"boardId":)" + std::to_string(board) + R"(,"row":)" +
           std::to_string(row) + R"(,"col":)" + std::to_string(col) + R"(,"states":)" + states +
           R"(,"triggers":)" + triggers + R"(,"events":[]}})";
}

// The arguments shared by get_item_by_position and delete_item_by_position, which both address an
// item by its cell.
std::string cell(int board, int row, int col) {
    return R"({"boardId":)" + std::to_string(board) + R"(,"row":)" + std::to_string(row) + R"(,"col":)" +
           std::to_string(col) + "}";
}

// What the page heard for one call: the "item-state-updates" frames and the other events before
// the answer, and the answer.
struct Exchange {
    // Each list keeps the order of arrival, but how the two were interleaved is lost.
    std::vector<std::string> events;
    std::vector<std::string> others;
    // The id is cut out, so the text can be compared directly with resolved() or rejected().
    std::string answer;
};

// Google Test builds a new fixture for each test, so every test has its own application and
// database, and the first item saved has id 1. Commands go through the page, while the tests' own
// queries go straight to the database file, so stored rows can be checked without trusting a
// command's answer.
class ItemCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        page = editor.open_page();
        // The start-up has set up the default profile with its first page.
        ASSERT_EQ(page->call("get_server_start_error"), resolved(envelope("null")));
        // A second handle on the application's own database. It is opened after the answered call
        // above, because the board read below has to exist by then.
        auto opened = state::open_database(editor.data_folder());
        ASSERT_TRUE(opened) << opened.error().text();
        database.emplace(std::move(*opened));
        // The lowest id is the board made at start-up. query_int gives 0 when there is no row,
        // which the next assertion turns into a failure.
        board = query_int("SELECT id FROM board ORDER BY id LIMIT 1");
        ASSERT_GT(board, 0);
    }

    // Sends one call and gives every frame up to its answer (the answer without its id).
    Exchange exchange(const std::string& cmd, const std::string& args) {
        // A fresh id per call keeps a late frame of an earlier call from passing as this one's
        // answer.
        const int id = next_id++;
        page->send_call(id, cmd, args);
        // The comma closes the number, so id 1000 does not match a frame for 10001. The match
        // needs the id to be the frame's first key.
        const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
        Exchange heard;
        while (true) {
            auto frame = page->read();
            if (frame.starts_with(prefix)) {
                // The prefix took the opening brace with it, so it is put back:
                // {"id":1000,"ok":true,...} becomes {"ok":true,...}.
                heard.answer = "{" + frame.substr(prefix.size());
                return heard;
            }
            // Whatever lands in either list came before the answer, since the loop returns at the
            // answer. Tests rely on this to show that an event was sent first.
            if (frame.starts_with(R"({"event":"item-state-updates",)")) {
                heard.events.push_back(std::move(frame));
            } else {
                heard.others.push_back(std::move(frame));
            }
        }
    }

    // Frames until the first of the named event.
    std::string wait_for_event(const std::string& name) {
        // The quoted name and the comma make this a match on the whole name, so a longer name with
        // the same beginning is passed over. Frames read on the way are dropped and cannot be
        // looked at later.
        const std::string prefix = "{\"event\":" + json::quote(name) + ",";
        while (true) {
            auto frame = page->read();
            if (frame.starts_with(prefix)) return frame;
        }
    }

    // Drops the events heard on the way; use exchange when they matter.
    std::string call(const std::string& cmd, const std::string& args) { return exchange(cmd, args).answer; }

    // Rows of the tables an item owns, in id order, as one text.
    std::string item_rows() {
        // One snapshot to compare before and after a command. run_sql appends to the text, so each
        // table's rows follow its name.
        std::string rows;
        // "trigger" is an SQL keyword and needs its quotes to be read as a table name.
        for (const char* table : {"item", "state", "title", "icon", "color", "\"trigger\"", "action",
                                  "action_list", "action_child_list", "event", "event_source"}) {
            rows += std::string(table) + ":";
            // Without a fixed order, two snapshots of equal rows could differ as text.
            run_sql(std::string("SELECT * FROM ") + table + " ORDER BY rowid", &rows);
            rows += "\n";
        }
        return rows;
    }

    // Reads the first number of the first row: a count of two arrives as "2;" and stoi stops at
    // the semicolon. No row also gives 0, so a stored 0 and a missing row look alike. A NULL makes
    // stoi throw.
    int query_int(const std::string& sql) {
        std::string out;
        run_sql(sql, &out);
        return out.empty() ? 0 : std::stoi(out);
    }

    // The result goes out through a pointer because ASSERT macros need a function returning void.
    // A failed assertion leaves only this function; the caller carries on with whatever text was
    // collected.
    void run_sql(const std::string& sql, std::string* out = nullptr) {
        auto connection = state::get_connection(*database);
        ASSERT_TRUE(connection);
        char* error = nullptr;
        // It captures nothing, so it converts to the plain function pointer that sqlite3_exec
        // takes; the target text arrives through the void pointer instead.
        const auto collect = [](void* sink, int columns, char** values, char**) {
            auto* text = static_cast<std::string*>(sink);
            // Statements such as an INSERT pass no target, and any rows are skipped.
            if (text == nullptr) return 0;
            // Columns are parted by a bar and rows end in a semicolon, so a row of 1, NULL and x
            // becomes "1|NULL|x;".
            for (int index = 0; index < columns; ++index) {
                *text += values[index] ? values[index] : "NULL";
                *text += index + 1 < columns ? "|" : ";";
            }
            // Any other value would make SQLite stop and report the query as aborted.
            return 0;
        };
        const int code =
            sqlite3_exec(connection->connection().native_handle(), sql.c_str(), collect, out, &error);
        ASSERT_EQ(code, SQLITE_OK) << (error ? error : "") << " in " << sql;
    }

    // A second page of the current profile, for copies and board changes.
    int add_board(int uuid_number) {
        // The profile is copied from the start-up board, which puts both boards in the same
        // profile. The uuid is chosen by the caller so that an action can name the new board.
        run_sql("INSERT INTO board (profile_id, uuid, name) SELECT profile_id, '" + uuid(uuid_number) +
                "', 'Other' FROM board WHERE id = " + std::to_string(board));
        // The row just inserted has the highest id.
        return query_int("SELECT id FROM board ORDER BY id DESC LIMIT 1");
    }

    // Reads the file anew on each call, so two results show whether the stored state changed in
    // between. A store without a "state" key gives "none".
    std::string stored_state() {
        const auto store = json::parse(testing::read_file(editor.data_folder() / "store.json"));
        const auto* state = store->if_object()->find("state");
        return state ? json::write(*state) : "none";
    }

    // Declared first and so destroyed last: the page and the database handle are closed while the
    // editor still exists.
    LoopbackEditor editor;
    std::unique_ptr<testing::EditorPage> page;
    // Optional because it can only be opened in SetUp, once the application has started.
    std::optional<state::Database> database;
    int board = 0;
    int next_id = 1000;
};

// The table covers three outcomes: a resolved success, a resolved failure from a command that ran,
// and a rejection while the arguments are read. Among the rejections, the string "2" is a wrong
// type, while 2147483648 is an integer one past the largest i32 and so a wrong value.
TEST_F(ItemCommandsTest, EachCommandAnswersWithItsEnvelope) {
    const std::string b = std::to_string(board);
    const std::string one_state = "[" + state_json(1, "A") + "]";
    const std::string press =
        R"([{"id":null,"type":"press","actions":[)" + action_json(2, "delay", R"({"ms":0})") + "]}]";
    struct Case {
        std::string cmd;
        std::string args;
        std::string answer;
    };
    // The rows run in order on one database and build on each other. Item 1 is saved at (0, 0), so
    // a second new item there breaks the unique cell. The copy goes to (0, 1), then the swap moves
    // item 1 to the empty (2, 4). That is why deleting at (0, 0) answers false and at (2, 4) true.
    // Put a new row where the cells it needs are in the right state. trigger_actions answers null
    // for the unknown item 99 too, so its null does not prove that an action ran.
    const std::vector<Case> cases = {
        {"get_item_by_position", cell(board, 0, 0), resolved(envelope("null"))},
        {"set_item", item_json("null", board, 0, 0, one_state, press), resolved(envelope("null"))},
        {"get_item_by_position", cell(board, 0, 0),
         resolved(envelope(
             R"({"id":1,"boardId":)" + b + R"(,"row":0,"col":0,"states":[{"id":1,"uuid":")" + uuid(1) +
             R"(","name":"State","title":{"value":"A","align":"bottom","font":"Arial","color":"#ffffff","size":4},)"
             R"("icon":{"id":1,"path":"","version":1,"color":"#ffffff","scale":100,"mode":null},"color":{"value":null}}],)"
             R"("triggers":[{"id":1,"type":"press","actions":[{"id":1,"uuid":")" +
             uuid(2) +
             R"(","type":"delay","group":"system","position":0,"settings":"{\"ms\":0}","enabled":true,"children":{}}]}],)"
             R"("events":[]})"))},
        {"set_item", item_json("null", board, 0, 0, "[" + state_json(3, "B") + "]"),
         resolved(
             failure("Infrastructure error: UNIQUE constraint failed: item.board_id, item.row, item.col"))},
        {"set_item", item_json("99", board, 0, 0, "[]"), resolved(failure("Item not found: 99"))},
        {"set_item", item_json("1", board, 0, 0, one_state, R"([{"type":"Press","actions":[]}])"),
         resolved(failure("Invalid item state: unknown TriggerType: 'Press'"))},
        {"copy_item", R"({"id":99,"row":0,"col":1})", resolved(failure("Item not found: 99"))},
        {"copy_item", R"({"id":1,"row":0,"col":1})", resolved(envelope("null"))},
        {"swap_items", R"({"boardId":)" + b + R"(,"row1":0,"col1":0,"row2":2,"col2":4})",
         resolved(envelope("null"))},
        {"delete_item_by_position", cell(board, 0, 0), resolved(envelope("false"))},
        {"delete_item_by_position", cell(board, 2, 4), resolved(envelope("true"))},
        {"trigger_actions", R"({"type":"Press","itemId":2})",
         resolved(failure("Invalid item state: unknown TriggerType: 'Press'"))},
        {"trigger_actions", R"({"type":"press","itemId":99})", resolved(envelope("null"))},
        {"trigger_actions", R"({"type":"hold","itemId":2})", resolved(envelope("null"))},
        {"trigger_actions", R"({"type":"press","itemId":2})", resolved(envelope("null"))},
        // Argument faults reject the call; the later arguments are not read.
        {"set_item", "{}", rejected("command set_item missing required key item")},
        {"set_item", R"({"item":5})",
         rejected("invalid args `item` for command `set_item`: invalid type: integer `5`, expected struct "
                  "SetItemDto")},
        {"set_item", R"({"item":{"row":true}})",
         rejected("invalid args `item` for command `set_item`: invalid type: boolean `true`, expected i32")},
        {"get_item_by_position", R"({"boardId":1,"row":2.0,"col":"x"})",
         rejected(
             "invalid args `row` for command `get_item_by_position`: invalid type: floating point `2.0`, "
             "expected i32")},
        {"delete_item_by_position", R"({"boardId":1,"row":0})",
         rejected("command delete_item_by_position missing required key col")},
        {"copy_item", R"({"id":1,"row":0,"col":0,"boardId":"2"})",
         rejected(
             "invalid args `boardId` for command `copy_item`: invalid type: string \"2\", expected i32")},
        {"swap_items", R"({"boardId":1,"row1":0,"col1":0,"row2":0,"col2":2147483648})",
         rejected("invalid args `col2` for command `swap_items`: invalid value: integer `2147483648`, "
                  "expected i32")},
        // Cells count from 0; the swap's own parking cell (-1, -1) is never given out.
        {"set_item", item_json("null", board, -1, -1, one_state),
         rejected("invalid args `item` for command `set_item`: invalid value: integer `-1`, expected a row or "
                  "column of 0 or more")},
        {"set_item", item_json("null", board, 0, -3, one_state),
         rejected("invalid args `item` for command `set_item`: invalid value: integer `-3`, expected a row or "
                  "column of 0 or more")},
        {"copy_item", R"({"id":1,"row":-1,"col":0})",
         rejected("invalid args `row` for command `copy_item`: invalid value: integer `-1`, expected a row or "
                  "column of 0 or more")},
        {"swap_items", R"({"boardId":1,"row1":0,"col1":0,"row2":-1,"col2":-1})",
         rejected("invalid args `row2` for command `swap_items`: invalid value: integer `-1`, expected a row or "
                  "column of 0 or more")},
        {"trigger_actions", R"({"type":1,"itemId":1})",
         rejected("invalid args `type` for command `trigger_actions`: invalid type: integer `1`, expected a "
                  "string")},
        {"trigger_actions", R"({"type":"press"})",
         rejected("command trigger_actions missing required key itemId")},
    };
    // A failing row does not stop the later ones, and they may then fail only because of it, so
    // look at the first failure.
    for (const auto& entry : cases)
        EXPECT_EQ(call(entry.cmd, entry.args), entry.answer) << entry.cmd << " " << entry.args;
}

// Follows one item through three saves: new with two states, with the states reordered, and with
// none.
TEST_F(ItemCommandsTest, SetItemAnnouncesTheCurrentStateBeforeItAnswers) {
    const std::string states = "[" + state_json(1, "First") + "," + state_json(2, "Second") + "]";
    const auto saved = exchange("set_item", item_json("null", board, 1, 2, states));
    EXPECT_EQ(saved.answer, resolved(envelope("null")));
    // The announced state has the title, icon and color but neither uuid nor name. A new item with
    // two states shows the first.
    const std::string first_state =
        R"("state":{"id":1,"title":{"value":"First","align":"bottom","font":"Arial","color":"#ffffff","size":4},)"
        R"("icon":{"id":1,"path":"","version":1,"color":"#ffffff","scale":100,"mode":null},"color":{"value":null}})";
    // Stops the test here if the list is empty, since the next line indexes it.
    ASSERT_EQ(saved.events.size(), 1u);
    EXPECT_EQ(saved.events[0], R"({"event":"item-state-updates","payload":[{"id":1,"boardId":)" +
                                   std::to_string(board) + R"(,"row":1,"col":2,)" + first_state + "}]}");

    // The current state stays current when it moves to the end of the list.
    const std::string reordered = R"([{"id":2,"uuid":")" + uuid(2) +
                                  R"(","title":{"value":"Second"}},{"id":1,"uuid":")" + uuid(1) +
                                  R"(","title":{"value":"First"}}])";
    // Passing id "1" updates the saved item. The states carry their stored ids, with state 2 now
    // in front.
    const auto kept = exchange("set_item", item_json("1", board, 1, 2, reordered));
    EXPECT_EQ(kept.answer, resolved(envelope("null")));
    ASSERT_EQ(kept.events.size(), 1u);
    // If the current state went by position, this would be state 2.
    EXPECT_NE(kept.events[0].find(R"("state":{"id":1,)"), std::string::npos) << kept.events[0];

    // Without states there is nothing to show, and nothing is announced.
    const auto emptied = exchange("set_item", item_json("1", board, 1, 2, "[]"));
    EXPECT_EQ(emptied.answer, resolved(envelope("null")));
    EXPECT_TRUE(emptied.events.empty());
}

TEST_F(ItemCommandsTest, AWrongTriggerTypeLeavesTheDatabaseUnchanged) {
    // A valid item has to be stored first, otherwise there would be nothing for the refused save
    // to damage.
    const std::string press =
        R"([{"type":"press","actions":[)" + action_json(2, "delay", R"({"ms":0})") + "]}]";
    ASSERT_EQ(call("set_item", item_json("null", board, 0, 0, "[" + state_json(1, "A") + "]", press)),
              resolved(envelope("null")));
    // Taken across all the item's tables, because the refused save touches its cell, states,
    // triggers and actions at once.
    const std::string before = item_rows();

    // Moved, retitled, a new action and a trigger type of the wrong case: nothing of it stays.
    const std::string changed = "[" + state_json(3, "Changed") + "]";
    // The first trigger is valid and only the second is wrong, so an item saved piece by piece
    // would already have written something when the fault is found.
    const std::string triggers = R"([{"id":1,"type":"press","actions":[)" +
                                 action_json(4, "delay", R"({"ms":1})") +
                                 R"(]},{"type":"Release","actions":[]}])";
    const auto refused = exchange("set_item", item_json("1", board, 2, 3, changed, triggers));
    EXPECT_EQ(refused.answer, resolved(failure("Invalid item state: unknown TriggerType: 'Release'")));
    EXPECT_TRUE(refused.events.empty());
    // Comparing whole rows also catches leftovers, such as an action without its trigger.
    EXPECT_EQ(item_rows(), before);
}

// Item 1 starts at (0, 0) and item 2 at (0, 1); the steps below move them on from there, so their
// order matters.
TEST_F(ItemCommandsTest, SwapsAndCopiesAreAnnouncedCellByCell) {
    const std::string b = std::to_string(board);
    ASSERT_EQ(call("set_item", item_json("null", board, 0, 0, "[" + state_json(1, "A") + "]")),
              resolved(envelope("null")));
    ASSERT_EQ(call("set_item", item_json("null", board, 0, 1, "[" + state_json(2, "B") + "]")),
              resolved(envelope("null")));
    // Id 0 stands for a cell that is now empty. Such a cell still gets a frame, so that the page
    // can clear it.
    const auto shows = [&](const std::string& frame, int id, int row, int col) {
        const std::string head = R"({"event":"item-state-updates","payload":[{"id":)" + std::to_string(id) +
                                 R"(,"boardId":)" + b + R"(,"row":)" + std::to_string(row) + R"(,"col":)" +
                                 std::to_string(col) + R"(,"state":{"id":)";
        // The comparison works both ways: with id 0 the frame must end in the blank state, and
        // with any other id it must not.
        return frame.starts_with(head) &&
               (id == 0) == frame.ends_with(R"("state":{"id":0,"title":null,"icon":null,"color":null}}]})");
    };

    // Into an empty cell: the item at the second cell, then the first cell emptied.
    auto swapped = exchange("swap_items", R"({"boardId":)" + b + R"(,"row1":0,"col1":0,"row2":1,"col2":1})");
    EXPECT_EQ(swapped.answer, resolved(envelope("null")));
    // One frame for each of the two cells, with (row2, col2) first.
    ASSERT_EQ(swapped.events.size(), 2u);
    EXPECT_TRUE(shows(swapped.events[0], 1, 1, 1)) << swapped.events[0];
    EXPECT_TRUE(shows(swapped.events[1], 0, 0, 0)) << swapped.events[1];

    // Two occupied cells: each item holds the other's cell, the second cell announced first.
    swapped = exchange("swap_items", R"({"boardId":)" + b + R"(,"row1":1,"col1":1,"row2":0,"col2":1})");
    EXPECT_EQ(swapped.answer, resolved(envelope("null")));
    ASSERT_EQ(swapped.events.size(), 2u);
    // Item 1 was at (1, 1) and item 2 at (0, 1). The second cell of the call is (0, 1), so its new
    // holder, item 1, is heard of first.
    EXPECT_TRUE(shows(swapped.events[0], 1, 0, 1)) << swapped.events[0];
    EXPECT_TRUE(shows(swapped.events[1], 2, 1, 1)) << swapped.events[1];

    // A copy onto an occupied cell replaces the occupant; only the copy is announced.
    const auto copied = exchange("copy_item", R"({"id":1,"row":1,"col":1})");
    EXPECT_EQ(copied.answer, resolved(envelope("null")));
    ASSERT_EQ(copied.events.size(), 1u);
    // The answer does not give the copy's id, so it is read from the cell where the copy must be.
    const int copy = query_int("SELECT id FROM item WHERE row = 1 AND col = 1");
    EXPECT_TRUE(shows(copied.events[0], copy, 1, 1)) << copied.events[0];
    // uuid(2) belonged to item B, so its state went with it.
    EXPECT_EQ(query_int("SELECT count(*) FROM state WHERE uuid = '" + uuid(2) + "'"), 0);
    // What is left is item 1 at (0, 1) and the copy at (1, 1).
    EXPECT_EQ(query_int("SELECT count(*) FROM item"), 2);
}

TEST_F(ItemCommandsTest, ACopyLandsOnTheTargetBoardWithItsOwnStates) {
    const int other = add_board(90);
    // Two states and a change-state action aimed at the second one.
    const std::string states = "[" + state_json(1, "On") + "," + state_json(2, "Off") + "]";
    // The action names its state by uuid. A copy's states get new uuids, so this reference has to
    // be rewritten in the copy.
    const std::string press = R"([{"type":"press","actions":[)" +
                              action_json(3, "change-state", R"({"value":")" + uuid(2) + R"("})") + "]}]";
    ASSERT_EQ(call("set_item", item_json("null", board, 0, 0, states, press)), resolved(envelope("null")));
    // The same cell of the other board is where the paste is aimed; the source's stays as it is.
    const auto pasted =
        exchange("copy_item", R"({"id":1,"row":0,"col":0,"boardId":)" + std::to_string(other) + "}");
    EXPECT_EQ(pasted.answer, resolved(envelope("null")));
    ASSERT_EQ(pasted.events.size(), 1u);
    EXPECT_NE(pasted.events[0].find(R"("boardId":)" + std::to_string(other) + R"(,"row":0,"col":0,)"),
              std::string::npos)
        << pasted.events[0];
    // The source keeps its id and its board, so the paste made a new item and did not move the old
    // one.
    EXPECT_EQ(query_int("SELECT count(*) FROM item WHERE id = 1 AND board_id = " + std::to_string(board)), 1);

    // Reads the copy through the command, so the checks below see what the page would get.
    const auto copy = json::parse(call("get_item_by_position", cell(other, 0, 0)));
    ASSERT_TRUE(copy);
    const auto& data = *copy->if_object()->find("result")->if_object()->find("data")->if_object();
    const auto& copy_states = *data.find("states")->if_array();
    ASSERT_EQ(copy_states.size(), 2u);
    // The states keep their order, so the second one is the copy of "Off".
    const std::string second_uuid = *copy_states[1].if_object()->find("uuid")->if_string();
    EXPECT_NE(second_uuid, uuid(2));
    const auto& action =
        *(*data.find("triggers")->if_array())[0].if_object()->find("actions")->if_array()->at(0).if_object();
    // With uuid(2) still in the settings, the copy's button would aim at a state of the source
    // item.
    EXPECT_EQ(*action.find("settings")->if_string(), R"({"value":")" + second_uuid + R"("})");

    // Without a board the paste stays on the source's board.
    ASSERT_EQ(call("copy_item", R"({"id":1,"row":2,"col":2})"), resolved(envelope("null")));
    // The source at (0, 0) and the new copy at (2, 2). The earlier paste is on the other board and
    // not counted.
    EXPECT_EQ(query_int("SELECT count(*) FROM item WHERE board_id = " + std::to_string(board)), 2);
}

TEST_F(ItemCommandsTest, TriggerActionsAnswersWhileItsDelayRunsAndThenOpensTheBoard) {
    const int other = add_board(90);
    // The actions run in order, so the board opens only after the 500 ms delay. The uuid is the
    // one given to add_board above.
    const std::string press = R"([{"type":"press","actions":[)" + action_json(1, "delay", R"({"ms":500})") +
                              "," + action_json(2, "open-board", R"({"boardUuid":")" + uuid(90) + R"("})") +
                              "]}]";
    ASSERT_EQ(call("set_item", item_json("null", board, 0, 0, "[" + state_json(3, "Go") + "]", press)),
              resolved(envelope("null")));
    const std::string before = stored_state();
    // Makes sure the start-up board is the current one, so that the change checked at the end is a
    // real change.
    ASSERT_NE(before.find(R"("board_id":)" + std::to_string(board)), std::string::npos) << before;

    const auto started = exchange("trigger_actions", R"({"type":"press","itemId":1})");
    EXPECT_EQ(started.answer, resolved(envelope("null")));
    // Answered while the delay still runs: the board has not moved yet.
    for (const auto& frame : started.others)
        EXPECT_FALSE(frame.starts_with(R"({"event":"client-updates")")) << frame;
    // This holds only while the delay runs, so the lines since the answer have to finish within
    // 500 ms. A shorter delay would make the test unreliable.
    EXPECT_EQ(stored_state(), before);

    // Blocks until the board change is announced; reading the store straight away would find the
    // old board.
    wait_for_event("client-updates");
    EXPECT_NE(stored_state().find(R"("board_id":)" + std::to_string(other)), std::string::npos)
        << stored_state();
}

// The editor's frame holds every tree the domain keeps, so the refusal of a deeper one is the
// command's own answer, not a dropped frame that leaves the page's call unsettled.
TEST_F(ItemCommandsTest, ActionTreesAsDeepAsTheDomainAllowsReachTheCommand) {
    // Builds from the inside out, starting with the empty innermost list. Each level adds one
    // list, so tree(depth) holds depth + 1 nested lists: tree(1) is one action whose "then" list
    // is empty.
    auto tree = [](int depth) {
        std::string list = "[]";
        for (int level = 1; level <= depth; ++level)
            list = R"([{"uuid":"u)" + std::to_string(level) +
                   R"(","type":"if-else","group":"system","children":{"then":)" + list + "}}]";
        return list;
    };
    auto item = [&](int depth) {
        return R"({"item":{"boardId":)" + std::to_string(board) +
               R"(,"row":0,"col":0,"states":[],"triggers":[{"type":"press","actions":)" + tree(depth) +
               R"(}],"events":[]}})";
    };
    // tree(99) makes 100 nested lists, exactly the limit, and is saved.
    EXPECT_EQ(call("set_item", item(99)), resolved(envelope("null")));
    // tree(100) makes 101 lists. The answer is a rejection and not a failure envelope, so the
    // depth is checked while the argument is read; the occupied cell never comes into play.
    EXPECT_EQ(call("set_item", item(100)),
              rejected("invalid args `item` for command `set_item`: action lists nest more than 100 levels deep"));
}

// The refusal comes from reading the argument: this context has no services at all, so any
// service call would fault.
TEST(ItemCommandsArgumentsTest, ATooDeepActionTreeIsRefusedBeforeAnyServiceRuns) {
    testing::CommandWorld world;
    // The innermost list, empty. Each pass below wraps it in one more action.
    json::Array list;
    // Runs for levels 1 to 100, which gives 101 nested lists, one more than allowed.
    for (int level = 1; level < 101; ++level) {
        json::Object children;
        children.add("then", json::Value(std::move(list)));
        json::Object action;
        action.add("uuid", "u" + std::to_string(level));
        action.add("type", "if-else");
        action.add("group", "system");
        action.add("children", json::Value(std::move(children)));
        // The list was moved into the children above, and a moved-from value has no promised
        // content, so it is set to empty before reuse.
        list = json::Array{};
        list.push_back(json::Value(std::move(action)));
    }
    json::Object trigger;
    trigger.add("type", "press");
    trigger.add("actions", json::Value(std::move(list)));
    json::Array triggers;
    triggers.push_back(json::Value(std::move(trigger)));
    json::Object item;
    item.add("boardId", 1);
    item.add("row", 0);
    item.add("col", 0);
    item.add("states", json::Value(json::Array{}));
    item.add("triggers", json::Value(std::move(triggers)));
    item.add("events", json::Value(json::Array{}));
    json::Object args;
    args.add("item", json::Value(std::move(item)));

    // Shared, because the call holds the responder too while the test waits for the answer on it.
    auto responder = std::make_shared<testing::RecordingResponder>();
    ASSERT_TRUE(
        invoke_handler(world.context(), IpcCall{"set_item", json::Value(std::move(args)), false, responder}));
    // The answer is seen before it is framed for the page: false marks a rejection and the text is
    // not quoted.
    EXPECT_EQ(responder->wait(),
              (testing::Answer{false,
                               "invalid args `item` for command `set_item`: action lists nest more than 100 "
                               "levels deep"}));
}

}  // namespace
}  // namespace quorvane::desktop
