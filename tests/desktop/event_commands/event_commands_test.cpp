// The event, event group, queue, variable, client, current-state and approval commands as the
// editor page sends them: over the editor host's IPC WebSocket into the bootstrapped application,
// with its real database file and store.json, and a real LAN client socket on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/commands/client_approval.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "kit/log/log.hpp"
#include "tests/desktop/editor_ipc/loopback_editor.hpp"
#include "tests/support/server/test_clients.hpp"

namespace quorvane::desktop {
namespace {

using quorvane::testing::TestWsClient;
using testing::EditorPage;
using testing::LoopbackEditor;

// Answers are compared as text, so member order and spacing count. The outer "ok" says that the
// command was run, the inner "success" how it ended. `data` is spliced in as raw JSON, which means
// a string must arrive already quoted: null is passed as the four letters null.
std::string ok(const std::string& data) {
    return R"({"ok":true,"result":{"success":true,"data":)" + data + R"(,"error":null}})";
}
// The command ran and refused, so the outer "ok" stays true. Unlike `data` above, the error is
// plain text and is quoted here.
std::string failed(const std::string& error) {
    return R"({"ok":true,"result":{"success":false,"data":null,"error":)" + json::quote(error) + "}}";
}
// The call's arguments or frame could not be read, so there is no inner result at all, only the
// outer error.
std::string rejected(const std::string& text) {
    return R"({"ok":false,"error":)" + json::quote(text) + "}";
}

// The `data` of a successful answer, parsed.
json::Value data_of(const std::string& answer) {
    // Works on an answer with or without its id. A rejected call has no "result" and throws; a
    // failed one passes through and gives its null data, so callers use this where they expect
    // success.
    auto parsed = json::parse(answer);
    if (!parsed) throw std::runtime_error("not JSON: " + answer);
    const json::Value* result = parsed->if_object()->find("result");
    if (result == nullptr || result->if_object() == nullptr) throw std::runtime_error("no result: " + answer);
    return *result->if_object()->find("data");
}

// Precondition: `value` is an object and `key` is present with a string in it. The pointers are
// followed without a check.
std::string text_member(const json::Value& value, std::string_view key) {
    return *value.if_object()->find(key)->if_string();
}

// `args` is raw JSON text, and `answer` is the whole frame as EditorPage::call returns it, that
// is, without the id member.
struct Call {
    std::string cmd;
    std::string args;
    std::string answer;
};

// GoogleTest builds a new fixture for each test, so each one starts its own application on an
// empty data folder. That is why the tables can expect ids counted from 1.
class EventCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        page = editor.open_page();
        // Answers once the start-up task has reported: the LAN server is up, the current state set.
        ASSERT_EQ(page->call("get_server_start_error"), ok("null"));
    }

    // The rows share one database and run in order, so a row may depend on what earlier rows
    // created, renamed or deleted. Moving or inserting a row can change the ids that later rows
    // expect. A mismatch does not stop the table.
    void run_table(const std::vector<Call>& calls) {
        for (const auto& c : calls) EXPECT_EQ(page->call(c.cmd, c.args), c.answer) << c.cmd << " " << c.args;
    }

    // Sends one call and gives its answer (without the id) and the events that came before it.
    std::string call_with_events(const std::string& cmd, const std::string& args,
                                 std::vector<std::string>& events) {
        // Starting at 9000 keeps these ids apart from EditorPage's own counter, which starts at 1,
        // and from the small ids that tests pass to send_call themselves.
        const int id = 9000 + next_id_++;
        page->send_call(id, cmd, args);
        // The comma belongs to the prefix: without it, the answer to 90001 would also match a wait
        // for 9000.
        const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
        while (true) {
            auto frame = page->read();
            if (frame.starts_with(prefix)) return "{" + frame.substr(prefix.size());
            // Events are appended and the vector is not emptied first, so a caller that reuses one
            // must clear it. Frames that are neither this answer nor an event are dropped.
            if (frame.starts_with("{\"event\":")) events.push_back(frame);
        }
    }

    // Declared before `page` because members are destroyed in reverse: the page's socket goes
    // first and the application shuts down after it.
    LoopbackEditor editor;
    std::unique_ptr<EditorPage> page;
    int next_id_ = 0;
};

TEST_F(EventCommandsTest, QueueNamesAreTrimmedAndRefusedWithTheirTexts) {
    // Names are trimmed before any check, and the error texts quote the trimmed name in the
    // caller's letter case. "default" is reserved in any case but only as a whole name, so
    // "Default lane" passes. Queue 1 may become "LIGHTS", since a queue does not conflict with
    // itself. For a rename the name is checked before the row: id 99 with a blank name reports the
    // name, and with "x" the missing queue.
    run_table({
        {"get_queues", "{}", ok("[]")},
        {"create_queue", R"({"name":"  Lights\t "})", ok(R"({"id":1,"name":"Lights","eventCount":0})")},
        {"create_queue", R"({"name":"DEFAULT"})", failed("Queue name is reserved: DEFAULT")},
        {"create_queue", R"({"name":" dEfAuLt "})", failed("Queue name is reserved: dEfAuLt")},
        {"create_queue", R"({"name":"Default lane"})",
         ok(R"({"id":2,"name":"Default lane","eventCount":0})")},
        {"create_queue", R"({"name":"   "})", failed("Queue name is required")},
        {"create_queue", R"({"name":""})", failed("Queue name is required")},
        {"create_queue", R"({"name":"lights"})", failed("Queue name already exists: lights")},
        {"create_queue", R"({"name":" LIGHTS "})", failed("Queue name already exists: LIGHTS")},
        {"rename_queue", R"({"id":1,"name":"LIGHTS"})", ok(R"({"id":1,"name":"LIGHTS","eventCount":0})")},
        {"rename_queue", R"({"id":1,"name":"default LANE"})",
         failed("Queue name already exists: default LANE")},
        {"rename_queue", R"({"id":1,"name":"Default"})", failed("Queue name is reserved: Default")},
        {"rename_queue", R"({"id":99,"name":" "})", failed("Queue name is required")},
        {"rename_queue", R"({"id":99,"name":"x"})", failed("Queue not found: 99")},
        {"delete_queue", R"({"id":99})", failed("Queue not found: 99")},
        {"create_queue", "{}", rejected("command create_queue missing required key name")},
        {"create_queue", R"({"name":5})",
         rejected(
             "invalid args `name` for command `create_queue`: invalid type: integer `5`, expected a string")},
        {"rename_queue", R"({"name":"x"})", rejected("command rename_queue missing required key id")},
    });

    // One global event in queue 1: the count shows in the list, not in a rename's answer.
    ASSERT_EQ(page->call("create_event", R"({"name":"Door","eventGroupId":null,"queueId":1})"),
              ok(R"({"id":1,"name":"Door","eventGroupId":null,"queueId":1,"enabled":true})"));
    // The list is sorted by name ignoring case, which puts "beta" and "Beta2" between "alpha" and
    // "Default lane". Queue 1 cannot be deleted while the event points to it; set_event with a
    // null queueId releases it, and only then does the delete pass. The final repeat shows that
    // deleting a missing queue is an error, not a silent success.
    run_table({
        {"create_queue", R"({"name":"beta"})", ok(R"({"id":3,"name":"beta","eventCount":0})")},
        {"create_queue", R"({"name":"Beta2"})", ok(R"({"id":4,"name":"Beta2","eventCount":0})")},
        {"create_queue", R"({"name":"alpha"})", ok(R"({"id":5,"name":"alpha","eventCount":0})")},
        {"get_queues", "{}",
         ok(R"([{"id":5,"name":"alpha","eventCount":0},{"id":3,"name":"beta","eventCount":0},)"
            R"({"id":4,"name":"Beta2","eventCount":0},{"id":2,"name":"Default lane","eventCount":0},)"
            R"({"id":1,"name":"LIGHTS","eventCount":1}])")},
        {"rename_queue", R"({"id":1,"name":"Lights"})", ok(R"({"id":1,"name":"Lights","eventCount":0})")},
        {"delete_queue", R"({"id":1})", failed("Queue is in use by 1 event(s)")},
        {"set_event", R"({"event":{"id":1,"name":"Door","queueId":null}})",
         ok(R"({"id":1,"name":"Door","eventGroupId":null,"queueId":null,"enabled":true})")},
        {"delete_queue", R"({"id":1})", ok("null")},
        {"delete_queue", R"({"id":1})", failed("Queue not found: 1")},
    });
}

TEST_F(EventCommandsTest, TwoCreatesOfOneQueueNameSentTogetherNeverBothPass) {
    // Ten calls go out before any answer is read, so that the two of a pair can overlap in the
    // host. Round 2 uses ids 104 and 105. The second name of each pair has outer spaces, so the
    // two become equal only after trimming.
    for (int round = 0; round < 5; ++round) {
        const std::string name = "Lane " + std::to_string(round);
        page->send_call(100 + 2 * round, "create_queue", R"({"name":")" + name + R"("})");
        page->send_call(101 + 2 * round, "create_queue", R"({"name":" )" + name + R"( "})");
    }
    std::map<int, std::string> answers;
    // Answers are filed by id, so their order does not matter. The loop ends when ten different
    // ids have answered; if one stays away, the read timeout in EditorPage ends the test.
    while (answers.size() < 10) {
        const auto frame = page->read();
        const auto parsed = json::parse(frame);
        ASSERT_TRUE(parsed) << frame;
        // Events carry no id and can arrive between the answers.
        const auto* id = parsed->if_object()->find("id");
        if (id == nullptr) continue;
        answers[static_cast<int>(id->to_int64().value_or(0))] = frame;
    }
    for (int round = 0; round < 5; ++round) {
        const std::string name = "Lane " + std::to_string(round);
        int created = 0;
        int conflicts = 0;
        // Either call of a pair may win. What must hold is the sum: one success and one conflict,
        // so two successes or two conflicts both fail the test.
        for (const int id : {100 + 2 * round, 101 + 2 * round}) {
            const std::string& frame = answers[id];
            if (frame.find(R"("success":true)") != std::string::npos) ++created;
            if (frame.find("Queue name already exists: " + name) != std::string::npos) ++conflicts;
        }
        EXPECT_EQ(created, 1) << name;
        EXPECT_EQ(conflicts, 1) << name;
    }
    // The counts above rest on what the answers claim; the list checks the stored rows. Ten calls
    // must leave five queues, without a duplicate behind a reported conflict.
    const auto listed = data_of(page->call("get_queues"));
    EXPECT_EQ(listed.if_array()->size(), 5U);
}

TEST_F(EventCommandsTest, EventsWithBlankNamesMissingPlacesAndForeignSubscriptions) {
    // Unlike a queue name, an event name is stored with its outer spaces; trimming serves only the
    // blank check. When several things are wrong the order is fixed: an unknown group is reported
    // before an unknown queue, and an unknown event before its unknown group. Refused creates use
    // up no id, so "Door" becomes event 2. An omitted queueId reads as null.
    run_table({
        {"get_events", "{}", ok("[]")},
        {"create_event", R"({"name":" \t "})", failed("Invalid item state: Event name is required")},
        {"create_event", R"({"name":"  Lights  "})",
         ok(R"({"id":1,"name":"  Lights  ","eventGroupId":null,"queueId":null,"enabled":true})")},
        {"create_event", R"({"name":"x","queueId":0})", failed("Queue not found: 0")},
        {"create_event", R"({"name":"x","eventGroupId":42,"queueId":0})",
         failed("Event group not found: 42")},
        {"create_event_group", R"({"name":"Room"})", ok(R"({"id":1,"name":"Room","enabled":true})")},
        {"create_event", R"({"name":"Door","eventGroupId":1,"queueId":null})",
         ok(R"({"id":2,"name":"Door","eventGroupId":1,"queueId":null,"enabled":true})")},
        {"set_event", R"({"event":{"id":2,"name":"Door 2","eventGroupId":null}})",
         ok(R"({"id":2,"name":"Door 2","eventGroupId":null,"queueId":null,"enabled":true})")},
        {"set_event", R"({"event":{"id":99,"name":"n","eventGroupId":77}})", failed("Event not found: 99")},
        {"set_event", R"({"event":{"id":2,"name":" "}})",
         failed("Invalid item state: Event name is required")},
        {"set_event", R"({"event":{"name":"n"}})",
         rejected("invalid args `event` for command `set_event`: missing field `id`")},
        {"set_event_enabled", R"({"id":2,"enabled":false})",
         ok(R"({"id":2,"name":"Door 2","eventGroupId":null,"queueId":null,"enabled":false})")},
        {"set_event_enabled", R"({"id":99,"enabled":true})", failed("Event not found: 99")},
        {"set_event_enabled", R"({"id":2,"enabled":"no"})",
         rejected("invalid args `enabled` for command `set_event_enabled`: invalid type: string \"no\", "
                  "expected a "
                  "boolean")},
        {"get_event_actions", R"({"id":1})",
         ok(R"({"id":1,"settings":null,"actions":[],"subscriptions":[]})")},
        {"get_event_actions", R"({"id":99})", failed("Event not found: 99")},
        {"get_events", "{}",
         ok(R"([{"id":1,"name":"  Lights  ","eventGroupId":null,"queueId":null,"enabled":true},)"
            R"({"id":2,"name":"Door 2","eventGroupId":null,"queueId":null,"enabled":false}])")},
    });

    // A tree two levels deep with an empty role, and one subscription with its filter.
    const std::string condition =
        R"({\"type\":\"predicate\",\"source\":{\"group\":\"system\",\"key\":\"time\",\"args\":{},\"action\":null},)"
        R"(\"op\":\"gt\",\"operand\":{\"type\":\"number\",\"value\":3}})";
    // A null id asks for a new row. The settings value is JSON text inside a JSON string, which is
    // why `condition` is written with its backslashes already in place: it is spliced into the
    // middle of that string, and the piece after it closes both the inner object and the string.
    const std::string tree =
        R"([{"id":null,"uuid":"a-if","type":"if-else","group":"system","settings":"{\"condition\":)" +
        condition +
        R"(}","enabled":true,"children":{"then":[{"id":null,"uuid":"a-then","type":"delay","group":"system",)"
        R"("settings":null,"enabled":false,"children":{}}],"else":[]}}])";
    // The event's own settings are text as well, so the backslashes around k belong to the JSON
    // sent and must come back unchanged.
    const std::string saved =
        page->call("set_event_actions",
                   R"({"event":{"id":1,"settings":"{\"k\":1}","actions":)" + tree +
                       R"(,"subscriptions":[{"id":null,"group":"pad","type":"knock","settings":null}]}})");
    // What the store adds to the tree: ids given from the outer action inwards, 1 then 2, and a
    // position counted within each list, so both actions stand at 0. Roles come back in key order,
    // "else" before "then", although they were sent the other way round. The empty role is kept.
    const std::string stored_tree =
        R"([{"id":1,"uuid":"a-if","type":"if-else","group":"system","position":0,"settings":"{\"condition\":)" +
        condition +
        R"(}","enabled":true,"children":{"else":[],"then":[{"id":2,"uuid":"a-then","type":"delay",)"
        R"("group":"system","position":0,"settings":null,"enabled":false,"children":{}}]}}])";
    const std::string stored = R"({"id":1,"settings":"{\"k\":1}","actions":)" + stored_tree +
                               R"(,"subscriptions":[{"id":1,"group":"pad","type":"knock","settings":null}]})";
    // The answer to the save and a later read must be the same text, so the answer cannot merely
    // echo the request.
    EXPECT_EQ(saved, ok(stored));
    EXPECT_EQ(page->call("get_event_actions", R"({"id":1})"), ok(stored));

    // Event 2's subscription claimed by event 1: refused, and event 1 stays as it was.
    ASSERT_EQ(
        page->call("set_event_actions", R"({"event":{"id":2,"settings":null,"actions":[],)"
                                        R"("subscriptions":[{"group":"pad","type":"ring"}]}})"),
        ok(R"({"id":2,"settings":null,"actions":[],"subscriptions":[{"id":2,"group":"pad","type":"ring",)"
           R"("settings":null}]})"));
    // Subscription 2 belongs to event 2, and naming subscription 1 twice is refused with the same
    // text. The `stored` row after the first three refusals shows that none left a partial change.
    // The repeated `id` is caught while the frame is parsed, before the command sees its
    // arguments. Its column counts the whole frame, including the call id: with a two-digit id the
    // second "id" key ends at column 63. Should enough calls be added before it to reach id 100,
    // the column becomes 64.
    run_table({
        {"set_event_actions",
         R"({"event":{"id":1,"settings":null,"actions":[],"subscriptions":[{"id":2,"group":"pad","type":"x"}]}})",
         failed("Invalid item state: Event Subscription 2 does not belong to Event 1")},
        {"set_event_actions",
         R"({"event":{"id":1,"settings":null,"actions":[],"subscriptions":[{"id":1,"group":"pad","type":"x"},)"
         R"({"id":1,"group":"pad","type":"x"}]}})",
         failed("Invalid item state: Event Subscription 1 does not belong to Event 1")},
        // An action id that names no action: the store refuses the update, and nothing is kept.
        {"set_event_actions",
         R"({"event":{"id":1,"settings":null,"actions":[{"id":77,"uuid":"u-77","type":"delay","group":"system",)"
         R"("enabled":true,"children":{}}],"subscriptions":[]}})",
         failed("Infrastructure error: Record not found")},
        {"get_event_actions", R"({"id":1})", ok(stored)},
        {"set_event_actions", R"({"event":{"id":null,"actions":[],"subscriptions":[]}})",
         failed("Invalid item state: Event id is required")},
        {"set_event_actions", R"({"event":{"id":99,"actions":[],"subscriptions":[]}})",
         failed("Event not found: 99")},
        {"set_event_actions", R"({"event":{"id":1,"actions":[{"uuid":"u"}],"subscriptions":[]}})",
         rejected("invalid args `event` for command `set_event_actions`: missing field `type`")},
        {"set_event_actions", R"({"event":{"id":1,"actions":[],"subscriptions":{}}})",
         rejected(
             "invalid args `event` for command `set_event_actions`: invalid type: map, expected a sequence")},
        {"set_event_actions", R"({"event":{"id":1,"id":2,"actions":[],"subscriptions":[]}})",
         rejected("invalid call frame: duplicate field `id` at line 1 column 63")},
        {"set_event_actions",
         R"({"event":{"id":1,"actions":[{"uuid":"u","type":"t","group":"g","enabled":true,"children":[]}],)"
         R"("subscriptions":[]}})",
         rejected(
             "invalid args `event` for command `set_event_actions`: invalid type: sequence, expected a map")},
    });

    // The copy: same name and flags, a tree of new rows with new uuids, new subscription ids.
    ASSERT_EQ(page->call("duplicate_event", R"({"id":1})"),
              ok(R"({"id":3,"name":"  Lights  ","eventGroupId":null,"queueId":null,"enabled":true})"));
    // Kept whole, because the last row of the next table compares against it once the source event
    // is gone.
    const auto copy = data_of(page->call("get_event_actions", R"({"id":3})"));
    // A reference into `copy`, valid only as long as that value lives and is not changed.
    const auto& copied_if = (*copy.if_object()->find("actions")->if_array())[0];
    EXPECT_EQ(text_member(copied_if, "type"), "if-else");
    EXPECT_NE(text_member(copied_if, "uuid"), "a-if");
    // The length of a hyphenated uuid: 32 digits and four hyphens. The value itself is generated,
    // so only its form and its difference from the source can be checked.
    EXPECT_EQ(text_member(copied_if, "uuid").size(), 36U);
    // Subscription ids 1 and 2 belong to events 1 and 2, so the copied one gets 3. Its group, type
    // and settings are those of the source.
    EXPECT_EQ(json::write(*copy.if_object()->find("subscriptions")),
              R"([{"id":3,"group":"pad","type":"knock","settings":null}])");

    // The copy must read the same after event 1 and its tree are deleted, which shows that the two
    // share no rows. Deleting, duplicating or reading the missing event gives the same error text.
    run_table({
        {"delete_event", R"({"id":1})", ok("null")},
        {"get_event_actions", R"({"id":1})", failed("Event not found: 1")},
        {"delete_event", R"({"id":1})", failed("Event not found: 1")},
        {"duplicate_event", R"({"id":1})", failed("Event not found: 1")},
        {"get_event_actions", R"({"id":3})", ok(json::write(copy))},
    });
}

TEST_F(EventCommandsTest, EventGroupsKeepTheirEventsWhenDeleted) {
    // Group names are trimmed like queue names but need not be unique: "alpha" is stored twice, as
    // 2 and 4. The list ignores case, and equal names stand in id order here: 2, 3, 4, then
    // "beta". Disabling a disabled group succeeds again with the same answer. Deleting the
    // disabled group sets eventGroupId of both events to null and leaves them enabled. An id sent
    // as the text "1" is not converted.
    run_table({
        {"get_event_groups", "{}", ok("[]")},
        {"create_event_group", R"({"name":"  beta "})", ok(R"({"id":1,"name":"beta","enabled":true})")},
        {"create_event_group", R"({"name":"alpha"})", ok(R"({"id":2,"name":"alpha","enabled":true})")},
        {"create_event_group", R"({"name":"Alpha"})", ok(R"({"id":3,"name":"Alpha","enabled":true})")},
        {"create_event_group", R"({"name":"alpha"})", ok(R"({"id":4,"name":"alpha","enabled":true})")},
        {"create_event_group", R"({"name":" \n "})", failed("Invalid item state: Group name is required")},
        {"get_event_groups", "{}",
         ok(R"([{"id":2,"name":"alpha","enabled":true},{"id":3,"name":"Alpha","enabled":true},)"
            R"({"id":4,"name":"alpha","enabled":true},{"id":1,"name":"beta","enabled":true}])")},
        {"rename_event_group", R"({"id":77,"name":""})",
         failed("Invalid item state: Group name is required")},
        {"rename_event_group", R"({"id":77,"name":"x"})", failed("Event group not found: 77")},
        {"rename_event_group", R"({"id":1,"name":" Gamma "})",
         ok(R"({"id":1,"name":"Gamma","enabled":true})")},
        {"set_event_group_enabled", R"({"id":1,"enabled":false})",
         ok(R"({"id":1,"name":"Gamma","enabled":false})")},
        {"set_event_group_enabled", R"({"id":1,"enabled":false})",
         ok(R"({"id":1,"name":"Gamma","enabled":false})")},
        {"set_event_group_enabled", R"({"id":77,"enabled":true})", failed("Event group not found: 77")},
        {"create_event", R"({"name":"A","eventGroupId":1})",
         ok(R"({"id":1,"name":"A","eventGroupId":1,"queueId":null,"enabled":true})")},
        {"create_event", R"({"name":"B","eventGroupId":1})",
         ok(R"({"id":2,"name":"B","eventGroupId":1,"queueId":null,"enabled":true})")},
        {"delete_event_group", R"({"id":1})", ok("null")},
        {"delete_event_group", R"({"id":1})", failed("Event group not found: 1")},
        {"get_events", "{}",
         ok(R"([{"id":1,"name":"A","eventGroupId":null,"queueId":null,"enabled":true},)"
            R"({"id":2,"name":"B","eventGroupId":null,"queueId":null,"enabled":true}])")},
        {"delete_event_group", R"({"id":"1"})",
         rejected(
             "invalid args `id` for command `delete_event_group`: invalid type: string \"1\", expected i32")},
    });
}

TEST_F(EventCommandsTest, VariablesRefuseMismatchedAndOutOfRangeValues) {
    std::vector<std::string> events;
    // The raw answer is needed as well as the events, since the host must announce a new variable
    // before it answers the creating call.
    const std::string created = call_with_events(
        "create_variable", R"({"variable":{"name":"  Speed ","type":"number","persistent":false}})", events);
    const auto speed = data_of(created);
    const std::string uuid = text_member(speed, "uuid");
    // The uuid is generated, so the expected texts below are built around the one received. A
    // wrong length would make each of them meaningless, hence the ASSERT.
    ASSERT_EQ(uuid.size(), 36U);
    // A number variable created without a value starts at zero, and numbers are written with a
    // fraction: 0.0, not 0.
    const std::string speed_view =
        R"({"uuid":")" + uuid + R"(","name":"Speed","type":"number","persistent":false,"value":0.0})";
    EXPECT_EQ(created, ok(speed_view));
    // Exactly one event, whose payload is the same view that the answer carries, so a page can
    // treat both alike.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0], R"({"event":"variable:updated","payload":)" + speed_view + "}");

    // Left open on purpose: each row appends a value and the two closing braces.
    const std::string update =
        R"({"variable":{"uuid":")" + uuid + R"(","name":"Speed","persistent":false,"value":)";
    // Uniqueness ignores case and type, so "SPEED" as a string still conflicts. Eighty-one letters
    // are one over the limit. Type names are case-sensitive. Values are not converted: the text
    // "5" is refused for a number, while null fits no kind of value and fails earlier, when the
    // arguments are read. A blank name is reported before an unknown uuid. The last row changes
    // only the letter case of its own name, which is no conflict, and leaves 7.0 for the checks
    // below.
    run_table({
        {"create_variable", R"({"variable":{"name":"SPEED","type":"string","persistent":true}})",
         failed("Variable name already exists: SPEED")},
        {"create_variable", R"({"variable":{"name":" ","type":"string","persistent":true}})",
         failed("Variable name is required")},
        {"create_variable", R"({"variable":{"name":"a\tb","type":"string","persistent":true}})",
         failed("Invalid variable name: name must not contain control characters")},
        {"create_variable",
         R"({"variable":{"name":")" + std::string(81, 'x') + R"(","type":"string","persistent":true}})",
         failed("Invalid variable name: name must be at most 80 characters")},
        {"create_variable", R"({"variable":{"name":"n","type":"Number","persistent":true}})",
         rejected("invalid args `variable` for command `create_variable`: unknown variant `Number`, expected "
                  "one of "
                  "`string`, `number`, `boolean`")},
        {"create_variable", R"({"variable":{"name":"n","type":"number"}})",
         rejected("invalid args `variable` for command `create_variable`: missing field `persistent`")},
        {"create_variable", R"({"variable":{"name":"n","type":null,"persistent":true}})",
         rejected("invalid args `variable` for command `create_variable`: invalid type: null, expected string "
                  "or map")},
        {"create_variable", R"({"variable":{"name":"n","type":{},"persistent":true}})",
         rejected("invalid args `variable` for command `create_variable`: invalid value: map, expected map "
                  "with a single key")},
        {"update_variable", update + R"("5"}})",
         failed("Invalid variable value: expected number value, got string value")},
        {"update_variable", update + R"(true}})",
         failed("Invalid variable value: expected number value, got boolean value")},
        {"update_variable", update + R"(null}})",
         rejected("invalid args `variable` for command `update_variable`: data did not match any variant of "
                  "untagged "
                  "enum VariableValueDto")},
        {"update_variable", update + R"(5}})",
         ok(R"({"uuid":")" + uuid + R"(","name":"Speed","type":"number","persistent":false,"value":5.0})")},
        {"update_variable", update + R"(2.5e-3}})",
         ok(R"({"uuid":")" + uuid +
            R"(","name":"Speed","type":"number","persistent":false,"value":0.0025})")},
        {"update_variable", R"({"variable":{"uuid":"no-such","name":"","persistent":false,"value":1}})",
         failed("Variable name is required")},
        {"update_variable", R"({"variable":{"uuid":"no-such","name":"x","persistent":false,"value":1}})",
         failed("Variable not found: no-such")},
        {"update_variable",
         R"({"variable":{"uuid":")" + uuid + R"(","name":"speed","persistent":true,"value":7}})",
         ok(R"({"uuid":")" + uuid + R"(","name":"speed","type":"number","persistent":true,"value":7.0})")},
    });

    // A number beyond the double range never becomes a value: the host drops the whole frame.
    page->send_call(77, "update_variable", update + R"(1e400}})");
    // A double ends near 1.8e308. Call 77 gets no answer to wait for, so the next call is the
    // proof: it is still served, and the variable still holds 7.0.
    EXPECT_EQ(
        page->call("get_variables"),
        ok(R"([{"uuid":")" + uuid + R"(","name":"speed","type":"number","persistent":true,"value":7.0}])"));

    // Listed by name ignoring letter case, each with its current value.
    ASSERT_EQ(data_of(page->call("create_variable",
                                 R"({"variable":{"name":"Zed","type":"boolean","persistent":false}})"))
                  .if_object()
                  ->find("value")
                  ->if_bool()[0],
              false);
    // Each type has its own starting value: false for a boolean and empty text for a string,
    // beside the 0.0 of a number.
    ASSERT_EQ(text_member(
                  data_of(page->call("create_variable",
                                     R"({"variable":{"name":"apple","type":"string","persistent":false}})")),
                  "value"),
              "");
    const auto listed = data_of(page->call("get_variables"));
    std::vector<std::string> names;
    for (const auto& variable : *listed.if_array()) names.push_back(text_member(variable, "name"));
    // A plain byte comparison would put "Zed" first, because capital letters precede small ones in
    // ASCII.
    EXPECT_EQ(names, (std::vector<std::string>{"apple", "speed", "Zed"}));
    EXPECT_NE(json::write(listed).find(R"("name":"speed","type":"number","persistent":true,"value":7.0)"),
              std::string::npos);

    // The creating call left its event in here, and call_with_events only appends.
    events.clear();
    EXPECT_EQ(call_with_events("delete_variable", R"({"uuid":"no-such"})", events),
              failed("Variable not found: no-such"));
    // A refused delete must announce nothing, or open pages would drop a variable that still
    // exists.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(call_with_events("delete_variable", R"({"uuid":")" + uuid + R"("})", events), ok("null"));
    ASSERT_EQ(events.size(), 1U);
    // The payload is the bare uuid as a JSON string, not the variable view that an update carries.
    EXPECT_EQ(events[0], R"({"event":"variable:deleted","payload":")" + uuid + R"("})");
}

// A surface registering on the LAN port under "AskFirst", and the question the editor receives.
struct AskingDevice {
    // The device's connection. It must outlive the approval, because the verdict and later state
    // messages arrive on it.
    std::unique_ptr<TestWsClient> socket;
    // Names the waiting question; the editor's answer has to quote it to reach this device.
    std::string request_uuid;
};

// Takes over the start-up of EventCommandsTest, so the LAN server is already listening when a
// device connects. The stored "AskFirst" policy is what turns a registration into a question to
// the page.
class ClientCommandsTest : public EventCommandsTest {
protected:
    // Runs the handshake up to the open question: connect, register, read the pending notice on
    // the device's side, then read the question on the page's side. The caller decides how it is
    // answered. `name` is spliced into the JSON unescaped, so it must hold no quotes or
    // backslashes.
    AskingDevice ask(const std::string& name) {
        AskingDevice device;
        device.socket = std::make_unique<TestWsClient>(editor.lan_port());
        if (!device.socket->open()) throw std::runtime_error("the LAN server refused the socket");
        device.socket->send(R"({"type":"event","event":{"event":"clientRegister","payload":{"name":")" +
                            name + R"("}}})");
        // The pending notice has to be the first message the device gets; anything else, or no
        // message, ends the test here instead of leaving it to wait for a question.
        const auto pending = device.socket->read();
        if (!pending || pending->find("connectionPending") == std::string::npos)
            throw std::runtime_error("no pending answer");
        // Other events may reach the page first and are skipped. A question that does not come
        // ends in the page's read timeout.
        while (true) {
            const auto frame = page->read();
            if (!frame.starts_with(R"({"event":"client-connection-request")")) continue;
            const auto parsed = json::parse(frame);
            const auto& payload = *parsed->if_object()->find("payload");
            // Two devices ask in one test, so the name confirms that the question belongs to this
            // one before its uuid is used.
            EXPECT_EQ(text_member(payload, "name"), name);
            device.request_uuid = text_member(payload, "uuid");
            return device;
        }
    }

    // The device's messages up to and including the first one that holds `marker`.
    static std::string read_until(TestWsClient& socket, const std::string& marker) {
        // Earlier messages are consumed and lost, so markers must be awaited in the order the
        // device receives them. An empty text means that the socket gave no further message, which
        // is why callers compare the result with "".
        while (auto message = socket.read()) {
            if (message->find(marker) != std::string::npos) return *message;
        }
        return {};
    }
};

std::string upper(std::string text) {
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST(ClientApprovalUuidTest, StandardSpellingsBecomeOneTextAndOthersAreRefused) {
    const std::string canonical = "7f0c1d2e-ab00-4000-8000-00000000000f";
    // Beside the canonical text: capital digits, no hyphens, braces, and the urn form with one
    // capital digit. Equal output matters because a waiting question is looked up by its uuid,
    // however the page spelled it.
    for (const std::string text : {canonical, std::string("7F0C1D2E-AB00-4000-8000-00000000000F"),
                                   std::string("7f0c1d2eab004000800000000000000f"),
                                   std::string("{7f0c1d2e-ab00-4000-8000-00000000000f}"),
                                   std::string("urn:uuid:7f0c1d2e-ab00-4000-8000-00000000000F")}) {
        const auto parsed = parse_uuid_text(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, canonical) << text;
    }
    // Each text breaks one rule: empty, no uuid at all, one digit short, a letter outside the hex
    // digits, a plus in place of a hyphen, a brace left open, a hyphen missing while an extra
    // digit keeps the length at 36, and braces around nothing.
    for (const std::string text :
         {std::string(""), std::string("not a uuid"), std::string("7f0c1d2e-ab00-4000-8000-00000000000"),
          std::string("7f0c1d2e-ab00-4000-8000-00000000000g"),
          std::string("7f0c1d2e+ab00-4000-8000-00000000000f"),
          std::string("{7f0c1d2e-ab00-4000-8000-00000000000f"),
          std::string("7f0c1d2e-ab004000-8000-00000000000f0"), std::string("{}")}) {
        const auto parsed = parse_uuid_text(text);
        ASSERT_FALSE(parsed) << text;
        // The text is needed by the approval command, which puts it into its warning.
        EXPECT_FALSE(parsed.error().empty()) << text;
    }
}

TEST_F(ClientCommandsTest, ApprovalsClientsAndTheCurrentState) {
    // Must exist before the calls below, since the warning about the unreadable uuid is written
    // while they run.
    log::CaptureSink logs;
    // Answering an unknown or unreadable uuid is no error for the page: it gets null, and the
    // unreadable one only leaves a warning in the log. An extra argument is ignored, a missing one
    // is rejected. Deleting an unknown client gives false as a success, whereas updating one with
    // a name fails.
    run_table({
        {"get_clients", "{}", ok("[]")},
        {"respond_to_client_connection", R"({"uuid":"7f0c1d2e-0000-4000-8000-000000000000","approved":true})",
         ok("null")},
        {"respond_to_client_connection", R"({"uuid":"not a uuid","approved":true})", ok("null")},
        {"respond_to_client_connection", R"({"uuid":"not a uuid","approved":true,"extra":[1]})", ok("null")},
        {"respond_to_client_connection", R"({"uuid":"x"})",
         rejected("command respond_to_client_connection missing required key approved")},
        {"update_client", R"({"values":{"id":7,"name":"x"}})", failed("Client not found: 7")},
        // Nothing to write is refused before the row is looked for.
        {"update_client", R"({"values":{"id":7}})", failed("Infrastructure error: There are no changes to save. This query cannot be built")},
        {"delete_client", R"({"id":7})", ok("false")},
    });
    // Parsing the same text directly gives the reason that the log line must end with, so the
    // wording is not repeated here.
    const auto unreadable = parse_uuid_text("not a uuid");
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(logs.contains(log::Level::Warn, "desktop_lib::commands::client_approval",
                              "Invalid client approval uuid not a uuid: " + unreadable.error()));
    // The ids of the profile and board made at start-up are read, not assumed. A new client is
    // expected to be placed on them, and the state must return to them later.
    const auto start_state = data_of(page->call("get_client_state"));
    const auto profile_id = *start_state.if_object()->find("profileId")->to_int64();
    const auto board_id = *start_state.if_object()->find("boardId")->to_int64();

    // A refused device is told so and becomes no client.
    auto refused = ask("Phone");
    EXPECT_EQ(page->call("respond_to_client_connection",
                         R"({"uuid":")" + refused.request_uuid + R"(","approved":false})"),
              ok("null"));
    // The refusal must arrive on the phone's own socket, which is still open in `refused`.
    EXPECT_NE(read_until(*refused.socket, "connectionRejected"), "");

    // An approval written in upper case and without hyphens reaches its device.
    auto tablet = ask("Tablet");
    // Leaves 32 capital digits, for example 7F0C1D2EAB00 and so on. The approval must bring this
    // back to the canonical form to find the waiting tablet.
    std::string plain = upper(tablet.request_uuid);
    plain.erase(std::remove(plain.begin(), plain.end(), '-'), plain.end());
    EXPECT_EQ(page->call("respond_to_client_connection", R"({"uuid":")" + plain + R"(","approved":true})"),
              ok("null"));
    // A client state message is the sign of admission. Without it there is no client for the rest
    // of the test to work on, hence the ASSERT.
    const std::string state = read_until(*tablet.socket, "clientState");
    ASSERT_NE(state, "");
    // Answering again finds nothing waiting.
    EXPECT_EQ(page->call("respond_to_client_connection",
                         R"({"uuid":")" + tablet.request_uuid + R"(","approved":false})"),
              ok("null"));

    const auto clients = data_of(page->call("get_clients"));
    // One row, with id 1: the refused phone left nothing behind and used up no id.
    ASSERT_EQ(clients.if_array()->size(), 1U);
    const auto& client = (*clients.if_array())[0];
    const std::string client_uuid = text_member(client, "uuid");
    // A fragment that starts with a comma and has no closing brace, so that it fits after a name
    // in a client row and after the clientId in a state.
    const std::string place =
        R"(,"profileId":)" + std::to_string(profile_id) + R"(,"boardId":)" + std::to_string(board_id);
    // Also left open, because the same connected client is shown with "online" true in the list
    // and false when it is read or updated alone.
    const std::string row = R"({"id":1,"uuid":")" + client_uuid + R"(","name":"Tablet")" + place;
    EXPECT_EQ(json::write(client), row + R"(,"online":true})");

    // The uuid lookup is exact here: capitals find nothing, unlike in an approval. An empty client
    // name is allowed. Clearing the client, or naming unknown client 42, succeeds but leaves no
    // profile or board, so reading the state fails. Without a current client, board 555 is
    // accepted unchecked; choosing the profile afterwards puts the start-up board in its place.
    // `id` may be left out for the client but not for the profile. The last row makes client 1
    // current for the checks below.
    run_table({
        {"get_client", R"({"clientUuid":")" + client_uuid + R"("})", ok(row + R"(,"online":false})")},
        {"get_client", R"({"clientUuid":")" + upper(client_uuid) + R"("})", ok("null")},
        {"update_client", R"({"values":{"id":1,"name":""}})",
         ok(R"({"id":1,"uuid":")" + client_uuid + R"(","name":"")" + place + R"(,"online":false})")},
        {"update_client", R"({"values":{"id":1,"name":"Tablet 2"}})",
         ok(R"({"id":1,"uuid":")" + client_uuid + R"(","name":"Tablet 2")" + place + R"(,"online":false})")},
        // No name: nothing to write, refused by the database layer; the name stays.
        {"update_client", R"({"values":{"id":1,"name":null}})", failed("Infrastructure error: There are no changes to save. This query cannot be built")},
        {"update_client", R"({"values":{"id":1}})", failed("Infrastructure error: There are no changes to save. This query cannot be built")},
        {"get_client", R"({"clientUuid":")" + client_uuid + R"("})",
         ok(R"({"id":1,"uuid":")" + client_uuid + R"(","name":"Tablet 2")" + place + R"(,"online":false})")},
        {"update_client", R"({"values":{"name":"x"}})",
         rejected("invalid args `values` for command `update_client`: missing field `id`")},
        // The current state: set to the client, cleared, set to an unknown one.
        {"set_current_client_id", R"({"id":1})", ok("null")},
        {"get_client_state", "{}", ok(R"({"clientId":1)" + place + "}")},
        {"set_current_client_id", "{}", ok("null")},
        {"get_client_state", "{}", failed("Current state unavailable: profile or board not set")},
        {"set_current_client_id", R"({"id":42})", ok("null")},
        {"get_client_state", "{}", failed("Current state unavailable: profile or board not set")},
        {"set_current_client_id", R"({"id":null})", ok("null")},
        {"set_current_board_id", R"({"id":555})", ok("null")},
        {"set_current_profile_id", R"({"id":)" + std::to_string(profile_id) + "}", ok("null")},
        {"get_client_state", "{}", ok(R"({"clientId":null)" + place + "}")},
        {"set_current_profile_id", "{}", rejected("command set_current_profile_id missing required key id")},
        {"set_current_client_id", R"({"id":1})", ok("null")},
        // With a current client a board that does not exist fails the client's row update.
    });
    const std::string missing_board = page->call("set_current_board_id", R"({"id":555})");
    // Only the start is compared, because what follows is the detail reported from the failed
    // write.
    EXPECT_TRUE(missing_board.starts_with(
        R"({"ok":true,"result":{"success":false,"data":null,"error":"Infrastructure error: )"))
        << missing_board;
    // The same call with an existing board passes, so the refusal above came from the board and
    // not from the client.
    EXPECT_EQ(page->call("set_current_board_id", R"({"id":)" + std::to_string(board_id) + "}"), ok("null"));
    // Setting the state while the tablet is the current client must also reach the tablet itself.
    // Messages queued since its clientState are read on the way.
    EXPECT_NE(read_until(*tablet.socket, "currentStateChanged"), "");

    // Deleting the current client: the device is told, the state repaired to the fallback.
    EXPECT_EQ(page->call("delete_client", R"({"id":1})"), ok("true"));
    // The tablet is still connected after its row is gone, which is how it can hear of its own
    // deletion.
    EXPECT_NE(read_until(*tablet.socket, "clientDeleted"), "");
    // The fallback is the start-up profile and board without a client, not the unavailable state
    // that clearing the client gave earlier. A second delete finds no row and says false.
    run_table({
        {"get_client_state", "{}", ok(R"({"clientId":null)" + place + "}")},
        {"get_clients", "{}", ok("[]")},
        {"delete_client", R"({"id":1})", ok("false")},
    });
}

}  // namespace
}  // namespace quorvane::desktop
