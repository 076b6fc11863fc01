// The profile, layout, style, board, page, upload and icon commands as the editor page calls them:
// over the editor host's IPC WebSocket into the bootstrapped application on a fresh data folder,
// each answer compared with its exact envelope text.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "domain/state_snapshot.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "tests/desktop/editor_ipc/loopback_editor.hpp"
#include "tests/support/server/test_clients.hpp"

namespace quorvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using testing::LoopbackEditor;

// The data goes in as it stands, so it must already be JSON text: envelope("null") gives
// {"success":true,"data":null,"error":null}. A string has to pass through json::quote first, as
// the upload test does with its address. Key order counts too, because answers are compared as
// text.
std::string envelope(const std::string& data) {
    return R"({"success":true,"data":)" + data + R"(,"error":null})";
}
// Unlike envelope, this takes plain text and quotes it here, so quotes or backslashes in a path
// inside the message come out escaped.
std::string failure(const std::string& error) {
    return R"({"success":false,"data":null,"error":)" + json::quote(error) + "}";
}
// The outer layer of a call that reached its command. It wraps both envelope and failure, so a
// command that failed still reads "ok":true, with "success":false inside.
std::string resolved(const std::string& result) {
    return R"({"ok":true,"result":)" + result + "}";
}
// The form for arguments that could not be read. The error sits directly in the outer object and
// there is no envelope, so data_of cannot be used on such an answer.
std::string rejected(const std::string& text) {
    return R"({"ok":false,"error":)" + json::quote(text) + "}";
}

// The text of a style that has not been set yet, with % where the profile's id belongs; it must
// hold no other %. The first piece needs the j delimiter because the colour ends in )" which would
// close a plain raw string.
constexpr const char* default_style =
    R"j({"profileId":%,"spacing":0,"itemBorder":1,"itemBorderColor":"rgba(0,0,0,1)","itemBorderRadius":0,)j"
    R"("itemBackgroundColor":null,"itemBackgroundImage":null,"backgroundImage":null,"backgroundColor":null})";

// The text with every "%" replaced by the id.
std::string with_id(std::string text, int id) {
    // The search resumes at the digits just written, which hold no %, so the loop ends. With id
    // 12, {"profileId":%, becomes {"profileId":12,.
    for (auto at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
        text.replace(at, 1, std::to_string(id));
    }
    return text;
}

// The expected text of a profile whose layout and style are untouched: 3 rows, 5 columns and the
// default style. The id appears three times, in the profile, its layout and its style, so all
// three must agree.
std::string new_profile(int id, const std::string& name) {
    return R"({"id":)" + std::to_string(id) + R"(,"name":)" + json::quote(name) +
           R"(,"layout":{"profileId":)" + std::to_string(id) + R"(,"rows":3,"cols":5},"style":)" +
           with_id(default_style, id) + "}";
}

// Statements straight on the application's database file, beside the running application; the
// first column of the last row a statement gave, as text.
std::string execute(const fs::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    // Without the create flag a wrong path is an error here instead of a new, empty database that
    // would make later statements fail confusingly.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails, and it still has to be closed;
        // closing a null handle does nothing.
        sqlite3_close(db);
        throw std::runtime_error("cannot open the database");
    }
    // The application holds its own connection to the same file, so a statement may meet a lock;
    // it then waits up to ten seconds before it gives up as busy.
    sqlite3_busy_timeout(db, 10'000);
    std::string last;
    char* message = nullptr;
    // The lambda captures nothing, so it converts to the plain function pointer SQLite wants, and
    // `last` travels through the void pointer. It runs once per row and overwrites the text. A
    // statement that gives no rows, such as an INSERT, leaves it empty, while an SQL null becomes
    // the word NULL.
    const int code = sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0] ? values[0] : "NULL";
            // Any other value would make SQLite abort the statement.
            return 0;
        },
        &last, &message);
    // Copied before the message is freed, since the exception below still needs the text; the
    // pointer is null when nothing went wrong.
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    // Thrown only after the message and the connection are released, so a failing statement leaves
    // no open handle on the application's database.
    if (code != SQLITE_OK) throw std::runtime_error("statement failed: " + text);
    return last;
}

// A text as an SQL literal.
std::string sql_text(const std::string& text) {
    std::string quoted = "'";
    // An apostrophe is doubled, the SQL way to keep it inside a literal: it's becomes 'it''s'. The
    // double quotes of JSON text need no change.
    for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Whether the answer is the expected one (a failed expectation otherwise), so a test waits for
// an announcement only after the answer that goes with it.
bool answered(const std::string& answer, const std::string& expected) {
    // An ASSERT macro returns from a void function and would not compile here, so the failure is
    // recorded and the result tells the caller whether to go on.
    EXPECT_EQ(answer, expected);
    return answer == expected;
}

// A lower-case version-4 uuid followed by the extension.
bool is_fresh_name(const std::string& name, const std::string& extension) {
    // A uuid is 32 hex digits and 4 hyphens, 36 characters. With an empty extension ends_with
    // holds for any name, and the exact length is what rules out a stray suffix.
    if (name.size() != 36 + extension.size() || !name.ends_with(extension)) return false;
    for (std::size_t index = 0; index < 36; ++index) {
        const char c = name[index];
        const bool hyphen = index == 8 || index == 13 || index == 18 || index == 23;
        // Hyphens must stand at the four fixed places and nowhere else; upper-case hex digits are
        // refused.
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // Character 14 is the version digit. Character 19 carries the variant, whose top two bits are
    // 10, which leaves 8, 9, a or b.
    return name[14] == '4' && std::string("89ab").find(name[19]) != std::string::npos;
}

// GoogleTest builds a new fixture object for each test, so each one starts its own editor and the
// ids in the expected answers count from the same beginning: profile 1 with board 1.
class BoardCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        page = editor.open_page();
        // Answers once the start-up task has set up the default profile.
        ASSERT_EQ(page->call("get_server_start_error"), resolved(envelope("null")));
    }

    // One call; the events the page heard before its answer go to `events`.
    std::string call(const std::string& cmd, const std::string& args, std::vector<std::string>& events) {
        // The id is raised before it is sent, so the first call goes out as 1001. The number is
        // this fixture's own and is what ties the answer to the call.
        page->send_call(++next_id, cmd, args);
        // The comma after the number makes the match whole: without it, id 100 would also match a
        // frame for 1001.
        const std::string prefix = "{\"id\":" + std::to_string(next_id) + ",";
        while (true) {
            std::string frame = page->read();
            // Cutting the id off brings the answer into the form page->call gives:
            // {"id":1001,"ok":true,...} becomes {"ok":true,...}, ready to compare with resolved or
            // rejected.
            if (frame.starts_with(prefix)) return "{" + frame.substr(prefix.size());
            // Whatever is not the answer is added in order of arrival. Older entries are kept, so
            // a test that looks for a new event must clear the list before the call.
            events.push_back(std::move(frame));
        }
    }

    // Reads frames until the event named `name` arrives (it may follow the answer).
    void await_event(const std::string& name, std::vector<std::string>& events) {
        // The closing quote belongs to the match, so an event whose name merely begins with `name`
        // does not count.
        const std::string wanted = R"({"event":")" + name + "\"";
        // The event may have come before the answer, in which case call() has already taken it off
        // the socket and waiting for another could block.
        for (const auto& seen : events) {
            if (seen.starts_with(wanted)) return;
        }
        while (true) {
            std::string frame = page->read();
            // Frames that are not the wanted event are kept as well. An answer read here would end
            // up among the events, so no call may be outstanding when this runs.
            events.push_back(frame);
            if (frame.starts_with(wanted)) return;
        }
    }

    // The `data` of a successful answer, parsed.
    json::Value data_of(const std::string& answer) {
        // Works only on an answer that has "result" and "data" in it, which a rejected call lacks;
        // the steps down to them are not checked.
        const auto frame = json::parse(answer);
        const auto* data = frame->if_object()->find("result")->if_object()->find("data");
        // Returned as a copy, because the pointer leads into `frame`, which ends with this
        // function.
        return *data;
    }

    // The index is a zero-based place in the get_boards answer, not a board id: after profile 1
    // gets boards 2, 3 and 4, board_uuid(1, 3) is the uuid of board 4. It makes a call of its own,
    // and the profile must have that many boards.
    std::string board_uuid(int profile_id, std::size_t index) {
        const auto boards =
            data_of(page->call("get_boards", R"({"profileId":)" + std::to_string(profile_id) + "}"));
        return *(*boards.if_array())[index].if_object()->find("uuid")->if_string();
    }

    // Uploads the bytes as the open dialog does; gives the path it hands out.
    std::string open_dialog(const std::string& name, const std::string& bytes) {
        net::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), editor.editor_port()));
        // The name is put into the target without escaping, so tests must use names that need
        // none. Beast writes HTTP/1.1 as 11.
        http::request<http::string_body> out(http::verb::post, "/upload?name=" + name, 11);
        out.set(http::field::host, editor.editor_host());
        // The upload is a separate connection from the page's WebSocket; the cookie ties it to the
        // page that is already open.
        out.set(http::field::cookie, page->cookie());
        out.body() = bytes;
        // Sets the Content-Length from the body, so this has to come after the body is assigned.
        out.prepare_payload();
        http::write(stream, out);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        const auto body = json::parse(response.body());
        return *body->if_object()->find("path")->if_string();
    }

    std::set<std::string> stored_files() {
        std::set<std::string> names;
        std::error_code ignored;
        // With the error code a missing folder gives an empty range instead of an exception, so
        // the result is an empty set when nothing has been stored yet.
        for (const auto& entry : fs::directory_iterator(editor.data_folder() / "files", ignored)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // One call and its exact answer. `args` is sent as JSON text, so a case can leave keys out,
    // misspell them or give them the wrong type.
    struct Case {
        std::string cmd;
        std::string args;
        // "<uuid P I>" stands for the uuid of the I-th board of profile P at the time of the call.
        std::string answer;
    };

    // The cases run in order against one application and build on each other: a board created in
    // one case is listed in a later one. Moving or removing a case can change the ids and answers
    // after it.
    void run_cases(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            std::string expected = c.answer;
            // Uuids are random, so they are looked up just before the call, when the earlier cases
            // have taken effect. The search resumes at the uuid put in, which holds no further
            // placeholder.
            for (auto at = expected.find("<uuid "); at != std::string::npos;
                 at = expected.find("<uuid ", at)) {
                const auto end = expected.find('>', at);
                int profile_id = 0;
                std::size_t index = 0;
                // Skips the six characters of "<uuid " and stops before the ">". For "<uuid 1 3>"
                // at position 0 the end is 9, so three characters, "1 3", are read: profile 1,
                // index 3. The replacement below then covers all ten.
                std::sscanf(expected.substr(at + 6, end - at - 6).c_str(), "%d %zu", &profile_id, &index);
                expected.replace(at, end - at + 1, board_uuid(profile_id, index));
            }
            // A mismatch does not stop the run, so the command and arguments are printed to tell
            // which case failed.
            EXPECT_EQ(page->call(c.cmd, c.args), expected) << c.cmd << " " << c.args;
        }
    }

    // Declared before the page, so it is destroyed after it and the page does not outlive the
    // editor it is connected to.
    LoopbackEditor editor;
    std::unique_ptr<testing::EditorPage> page;
    int next_id = 1000;
};

// Creating a profile also gives it a board that is a page at position 0, which is why profile 2
// already lists board 2. Setting a style replaces the whole of it: fields left out come back as
// null, not as their former values, and unknown keys are ignored. In the array form values go by
// position, so [2,0,-6] is profile 2, rows 0, cols -6. Setting anything for profile 99 fails, and
// the reads after it show that nothing was stored.
TEST_F(BoardCommandsTest, ProfileLayoutAndStyleCommandsAnswerTheirEnvelopes) {
    const std::string first_style = with_id(default_style, 1);
    run_cases({
        {"get_profiles", "{}", resolved(envelope("[" + new_profile(1, "Default Profile") + "]"))},
        {"get_profile", R"({"profileId":1})", resolved(envelope(new_profile(1, "Default Profile")))},
        {"get_profile", R"({"profileId":99})", resolved(envelope("null"))},
        // Names are stored as sent: empty, repeated and with blanks alike.
        {"create_profile", R"({"name":""})", resolved(envelope("2"))},
        {"create_profile", R"({"name":"Default Profile"})", resolved(envelope("3"))},
        {"update_profile", R"({"id":3,"name":" Stage \"A\" é "})", resolved(envelope("null"))},
        {"update_profile", R"({"id":99,"name":"x"})",
         resolved(failure("Infrastructure error: Record not found"))},
        {"get_profiles", "{}",
         resolved(envelope("[" + new_profile(1, "Default Profile") + "," + new_profile(2, "") + "," +
                           new_profile(3, " Stage \"A\" é ") + "]"))},
        {"get_boards", R"({"profileId":2})",
         resolved(envelope(
             R"([{"id":2,"uuid":"<uuid 2 0>","name":null,"icon":null,"page":{"boardId":2,"position":0}}])"))},

        {"get_profile_layout", R"({"profileId":2})",
         resolved(envelope(R"({"profileId":2,"rows":3,"cols":5})"))},
        {"get_profile_layout", R"({"profileId":99})", resolved(envelope("null"))},
        {"set_profile_layout", R"({"layout":{"profileId":2,"rows":4,"cols":null}})",
         resolved(envelope("null"))},
        {"get_profile_layout", R"({"profileId":2})",
         resolved(envelope(R"({"profileId":2,"rows":4,"cols":null})"))},
        // The array form; no range check.
        {"set_profile_layout", R"({"layout":[2,0,-6]})", resolved(envelope("null"))},
        {"get_profile_layout", R"({"profileId":2})",
         resolved(envelope(R"({"profileId":2,"rows":0,"cols":-6})"))},
        {"set_profile_layout", R"({"layout":{"profileId":99,"rows":1}})",
         resolved(failure("Profile not found: 99"))},
        {"get_profile_layout", R"({"profileId":99})", resolved(envelope("null"))},

        {"get_profile_style", R"({"profileId":1})", resolved(envelope(first_style))},
        {"get_profile_style", R"({"profileId":99})", resolved(envelope("null"))},
        {"set_profile_style",
         R"({"style":{"profileId":1,"spacing":4,"backgroundImage":"/files/a.png","other":{"x":1}}})",
         resolved(envelope("null"))},
        {"get_profile_style", R"({"profileId":1})",
         resolved(envelope(R"({"profileId":1,"spacing":4,"itemBorder":null,"itemBorderColor":null,)"
                           R"("itemBorderRadius":null,"itemBackgroundColor":null,"itemBackgroundImage":null,)"
                           R"("backgroundImage":"/files/a.png","backgroundColor":null})"))},
        // A null clears a stored value.
        {"set_profile_style", R"({"style":[1,null,null,null,null,null,null,null,"#123"]})",
         resolved(envelope("null"))},
        {"get_profile_style", R"({"profileId":1})",
         resolved(envelope(R"({"profileId":1,"spacing":null,"itemBorder":null,"itemBorderColor":null,)"
                           R"("itemBorderRadius":null,"itemBackgroundColor":null,"itemBackgroundImage":null,)"
                           R"("backgroundImage":null,"backgroundColor":"#123"})"))},
        {"set_profile_style", R"({"style":{"profileId":99}})", resolved(failure("Profile not found: 99"))},
        {"get_profile_style", R"({"profileId":99})", resolved(envelope("null"))},
    });
}

// Types are strict: "1", 1.5 and true are no i32, and 2147483648 is one above its largest value.
// In an array a bad element is met before the length is judged, so [1,"2"] reports the type while
// [1,2] reports the length. An object may leave out nullable fields, but an array must hold them
// all. With rows "x" and cols "y" the error names "y", since cols sorts before rows, and the
// missing profileId goes unmentioned.
TEST_F(BoardCommandsTest, BadArgumentsRejectTheCallBeforeAnyServiceRuns) {
    const std::string prefix_layout = "invalid args `layout` for command `set_profile_layout`: ";
    const std::string prefix_style = "invalid args `style` for command `set_profile_style`: ";
    // The bytes of the database file before the calls, to be compared once all of them have been
    // rejected.
    const std::string before = testing::read_file(editor.data_folder() / "db.sqlite");
    run_cases({
        {"get_profile", "{}", rejected("command get_profile missing required key profileId")},
        {"get_profile", R"({"profileId":"1"})",
         rejected("invalid args `profileId` for command `get_profile`: invalid type: string \"1\", "
                  "expected i32")},
        {"get_boards", R"({"profileId":1.5})",
         rejected("invalid args `profileId` for command `get_boards`: invalid type: floating point `1.5`, "
                  "expected i32")},
        {"get_boards", R"({"profileId":2147483648})",
         rejected("invalid args `profileId` for command `get_boards`: invalid value: integer `2147483648`, "
                  "expected i32")},
        {"get_boards", R"({"ProfileId":1})", rejected("command get_boards missing required key profileId")},
        {"create_profile", "{}", rejected("command create_profile missing required key name")},
        {"create_profile", R"({"name":5})",
         rejected("invalid args `name` for command `create_profile`: invalid type: integer `5`, expected "
                  "a string")},
        {"update_profile", R"({"name":"x"})", rejected("command update_profile missing required key id")},
        {"update_profile", R"({"id":1})", rejected("command update_profile missing required key name")},
        // A bad first argument is reported before a missing second one.
        {"update_profile", R"({"id":null})",
         rejected("invalid args `id` for command `update_profile`: invalid type: null, expected i32")},
        {"delete_profile", R"({"id":true})",
         rejected("invalid args `id` for command `delete_profile`: invalid type: boolean `true`, "
                  "expected i32")},
        {"get_profile_layout", "{}", rejected("command get_profile_layout missing required key profileId")},
        {"get_profile_style", "{}", rejected("command get_profile_style missing required key profileId")},
        {"set_profile_layout", "{}", rejected("command set_profile_layout missing required key layout")},
        {"set_profile_layout", R"({"layout":{"rows":1}})",
         rejected(prefix_layout + "missing field `profileId`")},
        {"set_profile_layout", R"({"layout":{"profileId":1,"rows":1.5}})",
         rejected(prefix_layout + "invalid type: floating point `1.5`, expected i32")},
        // Of two bad values the one whose key sorts first; a bad value before a missing key.
        {"set_profile_layout", R"({"layout":{"rows":"x","cols":"y"}})",
         rejected(prefix_layout + "invalid type: string \"y\", expected i32")},
        {"set_profile_layout", R"({"layout":null})",
         rejected(prefix_layout + "invalid type: null, expected struct GetLayoutDto")},
        {"set_profile_layout", R"({"layout":[1,2]})",
         rejected(prefix_layout + "invalid length 2, expected struct GetLayoutDto with 3 elements")},
        {"set_profile_layout", R"({"layout":[1,2,3,4]})",
         rejected(prefix_layout + "invalid length 4, expected fewer elements in array")},
        {"set_profile_layout", R"({"layout":[1,"2"]})",
         rejected(prefix_layout + "invalid type: string \"2\", expected i32")},
        {"set_profile_style", "{}", rejected("command set_profile_style missing required key style")},
        {"set_profile_style", R"({"style":{"profileId":1,"spacing":1.5}})",
         rejected(prefix_style + "invalid type: floating point `1.5`, expected i32")},
        {"set_profile_style", R"({"style":{"profileId":1,"backgroundColor":7}})",
         rejected(prefix_style + "invalid type: integer `7`, expected a string")},
        {"set_profile_style", R"({"style":"x"})",
         rejected(prefix_style + "invalid type: string \"x\", expected struct GetStyleDto")},
        {"set_profile_style", R"({"style":[1]})",
         rejected(prefix_style + "invalid length 1, expected struct GetStyleDto with 9 elements")},
        {"get_board_state", "{}", rejected("command get_board_state missing required key boardId")},
        {"create_board", R"({"profileId":"1"})",
         rejected("invalid args `profileId` for command `create_board`: invalid type: string \"1\", "
                  "expected i32")},
        {"create_page", "{}", rejected("command create_page missing required key profileId")},
        {"rename_board", R"({"name":"x"})", rejected("command rename_board missing required key boardId")},
        {"rename_board", R"({"boardId":1})", rejected("command rename_board missing required key name")},
        {"rename_board", R"({"boardId":1,"name":null})",
         rejected("invalid args `name` for command `rename_board`: invalid type: null, expected a string")},
        {"delete_board", "{}", rejected("command delete_board missing required key boardId")},
        {"upload_file", "{}", rejected("command upload_file missing required key path")},
        {"upload_file", R"({"path":["a"]})",
         rejected(
             "invalid args `path` for command `upload_file`: invalid type: sequence, expected a string")},
    });
    // Byte for byte, so even a rewritten row with equal values could show up here.
    EXPECT_EQ(testing::read_file(editor.data_folder() / "db.sqlite"), before);
}

// After "Folder +007" the next board becomes "Folder 8", which is 7 + 1; had the page named
// "Folder 40" counted, it would be 41. create_board answers the new id but create_page answers
// null, so the page, board 5, is seen only in the last list. Renaming board 99 succeeds without
// effect, whereas creating a board or page for profile 99 breaks the foreign key and fails.
TEST_F(BoardCommandsTest, BoardAndPageCommandsAnswerTheirEnvelopes) {
    const std::string page_uuid = board_uuid(1, 0);
    const std::string first_page =
        R"({"id":1,"uuid":")" + page_uuid + R"(","name":null,"icon":null,"page":{"boardId":1,"position":0}})";
    // The item is written straight into the table with its state as JSON. The answer below gives
    // that state in another shape: the snapshot's uuid "s-3" is left out, unset title and icon
    // fields appear as null, and the alignment is the word top.
    execute(editor.data_folder() / "db.sqlite",
            "INSERT INTO item (id, board_id, row, col, state) VALUES (7, 1, 0, 2, " +
                sql_text(domain::to_json(domain::StateSnapshot{
                    .id = 3,
                    .uuid = "s-3",
                    .title = domain::TitleState{.value = "Go", .align = domain::TextAlign::Top},
                    .icon = domain::IconState{.path = "/files/i.png", .version = 2},
                })) +
                ")");
    run_cases({
        {"get_boards", R"({"profileId":1})", resolved(envelope("[" + first_page + "]"))},
        {"get_boards", R"({"profileId":99})", resolved(envelope("[]"))},
        {"get_board_state", R"({"boardId":1})",
         resolved(envelope(R"({"boardId":1,"uuid":")" + page_uuid +
                           R"(","name":null,"icon":null,"page":{"boardId":1,"position":0},"items":[)"
                           R"({"id":7,"boardId":1,"row":0,"col":2,"state":{"id":3,)"
                           R"("title":{"value":"Go","align":"top","font":null,"color":null,"size":null},)"
                           R"("icon":{"id":null,"path":"/files/i.png","version":2,"color":null,"scale":null,)"
                           R"("mode":null},"color":null}}]})"))},
        {"get_board_state", R"({"boardId":99})", resolved(envelope("null"))},
        {"create_board", R"({"profileId":1})", resolved(envelope("2"))},
        {"create_board", R"({"profileId":1})", resolved(envelope("3"))},
        // "+007" counts as 7; a page's name never counts.
        {"rename_board", R"({"boardId":3,"name":"Folder +007"})", resolved(envelope("null"))},
        {"rename_board", R"({"boardId":1,"name":"Folder 40"})", resolved(envelope("null"))},
        {"create_board", R"({"profileId":1})", resolved(envelope("4"))},
        {"get_board_state", R"({"boardId":4})",
         resolved(envelope(
             R"({"boardId":4,"uuid":"<uuid 1 3>","name":"Folder 8","icon":null,"page":null,"items":[]})"))},
        {"create_page", R"({"profileId":1})", resolved(envelope("null"))},
        {"rename_board", R"({"boardId":99,"name":"x"})", resolved(envelope("null"))},
        // Blanks kept; quotes, backslashes and tabs escaped, other characters as they are.
        {"rename_board", R"({"boardId":2,"name":" a\t\"b\"\\ \u00e9 "})", resolved(envelope("null"))},
        {"create_board", R"({"profileId":99})",
         resolved(failure("Infrastructure error: FOREIGN KEY constraint failed"))},
        {"create_page", R"({"profileId":99})",
         resolved(failure("Infrastructure error: FOREIGN KEY constraint failed"))},
        {"get_boards", R"({"profileId":99})", resolved(envelope("[]"))},
    });
    EXPECT_EQ(
        page->call("get_boards", R"({"profileId":1})"),
        resolved(envelope(
            R"([{"id":1,"uuid":")" + page_uuid +
            R"(","name":"Folder 40","icon":null,"page":{"boardId":1,"position":0}})" +
            R"(,{"id":2,"uuid":")" + board_uuid(1, 1) +
            R"(","name":" a\t\"b\"\\ é ","icon":null,"page":null})" + R"(,{"id":3,"uuid":")" +
            board_uuid(1, 2) + R"(","name":"Folder +007","icon":null,"page":null})" + R"(,{"id":4,"uuid":")" +
            board_uuid(1, 3) + R"(","name":"Folder 8","icon":null,"page":null})" + R"(,{"id":5,"uuid":")" +
            board_uuid(1, 4) + R"(","name":null,"icon":null,"page":{"boardId":5,"position":1}}])")));
    // Every board its own uuid.
    std::set<std::string> uuids;
    // A set drops repeats, so it reaches five entries only when no two uuids are equal.
    for (std::size_t index = 0; index < 5; ++index) uuids.insert(board_uuid(1, index));
    EXPECT_EQ(uuids.size(), 5u);
}

// Deleting moves clients away first, so it needs somewhere to move them: another board of the same
// profile, or another profile. The steps build on each other, down to a database without any
// profile.
TEST_F(BoardCommandsTest, DeletesMoveClientsAnnounceAndAnswerTheirFlags) {
    const fs::path database = editor.data_folder() / "db.sqlite";
    ASSERT_EQ(page->call("create_board", R"({"profileId":1})"), resolved(envelope("2")));
    ASSERT_EQ(page->call("create_board", R"({"profileId":1})"), resolved(envelope("3")));
    // Two clients stand on board 2, which is about to go, and client 8 stands on board 1, which
    // must come through unchanged.
    execute(database,
            "INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (2, 'c-2', 'Two', 1, 2), "
            "(7, 'c-7', 'Seven', 1, 2), (8, 'c-8', 'Eight', 1, 1)");

    std::vector<std::string> events;
    // Both clients on board 2 move to the profile's first other board (1); the editor hears of it.
    if (answered(call("delete_board", R"({"boardId":2})", events), resolved(envelope("true"))))
        await_event("client-updates", events);
    // Puts each client into one text as id:profile:board. The inner query orders the rows so the
    // text can be compared as a whole.
    EXPECT_EQ(execute(database,
                      "SELECT group_concat(id || ':' || profile_id || ':' || board_id, ',') FROM "
                      "(SELECT * FROM client ORDER BY id)"),
              "2:1:1,7:1:1,8:1:1");
    // Boards 1 and 3 are left of the three.
    EXPECT_EQ(data_of(page->call("get_boards", R"({"profileId":1})")).if_array()->size(), 2u);

    // Nothing is deleted for an unknown board, yet the current state is set up and announced.
    events.clear();
    if (answered(call("delete_board", R"({"boardId":99})", events), resolved(envelope("false"))))
        await_event("client-updates", events);

    // The only board of a profile that a client shows cannot go.
    ASSERT_EQ(page->call("create_profile", R"({"name":"Other"})"), resolved(envelope("2")));
    // Board 4 is the page that came with profile 2, the next id after board 3. With client 9 on it
    // and no other board in that profile, the deletion below has nowhere to send the client.
    execute(database,
            "INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (9, 'c-9', 'Nine', 2, 4)");
    EXPECT_EQ(page->call("delete_board", R"({"boardId":4})"),
              resolved(failure("No fallback board available")));
    // An unknown board answers null, so an object here shows that the refused deletion left the
    // board in place.
    EXPECT_TRUE(data_of(page->call("get_board_state", R"({"boardId":4})")).is_object());

    // The profile's clients move to the first other profile; then it is gone with its boards.
    events.clear();
    if (answered(call("delete_profile", R"({"id":2})", events), resolved(envelope("true"))))
        await_event("client-updates", events);
    EXPECT_EQ(page->call("get_profile", R"({"profileId":2})"), resolved(envelope("null")));
    EXPECT_EQ(page->call("get_board_state", R"({"boardId":4})"), resolved(envelope("null")));
    // Client 9 lands on profile 1 and on board 1 there, so both columns are changed, not just the
    // profile.
    EXPECT_EQ(execute(database, "SELECT profile_id || ':' || board_id FROM client WHERE id = 9"), "1:1");
    events.clear();
    if (answered(call("delete_profile", R"({"id":99})", events), resolved(envelope("false"))))
        await_event("client-updates", events);

    // The last profile with clients on it stays.
    EXPECT_EQ(page->call("delete_profile", R"({"id":1})"),
              resolved(failure("No fallback profile available")));
    // With no clients left there is nobody to move, so the same call that was refused above now
    // gets through to the deletion.
    execute(database, "DELETE FROM client");
    // Without clients it goes; the current state cannot be set up again, and that set-up's failure
    // is the answer, with nothing announced.
    events.clear();
    // The error text is the same as for the refusal above, so this answer alone does not tell the
    // two apart; the empty profile list from the next call does.
    EXPECT_EQ(call("delete_profile", R"({"id":1})", events), resolved(failure("No fallback profile available")));
    // This call also serves to collect: an announcement sent after the previous answer but ahead
    // of this one ends up in `events` and is caught by the loop below.
    EXPECT_EQ(call("get_profiles", "{}", events), resolved(envelope("[]")));
    for (const auto& seen : events) EXPECT_FALSE(seen.starts_with(R"({"event":"client-updates")")) << seen;
}

TEST_F(BoardCommandsTest, UploadsAreCopiedUnderFreshNamesAndServed) {
    // These bytes show up any copying as text: 0x89 is not valid UTF-8 on its own, and the line
    // endings are mixed.
    const std::string bytes = "\x89PNG\r\n\x1a\n picture";
    const std::string uploaded = open_dialog("logo.PNG", bytes);
    const std::string answer = page->call("upload_file", R"({"path":)" + json::quote(uploaded) + "}");
    // `auto` copies the string before the temporary value it lies in is gone; a reference would
    // dangle.
    const auto address = *data_of(answer).if_string();
    // The name is random, so the address is taken from the answer and the full text is rebuilt
    // around it, which still checks everything else exactly.
    EXPECT_EQ(answer, resolved(envelope(json::quote(address))));
    ASSERT_TRUE(address.starts_with("/files/")) << answer;
    // Drops the seven characters of "/files/", leaving the bare file name.
    const std::string name = address.substr(7);
    ASSERT_TRUE(is_fresh_name(name, ".PNG")) << name;
    // The stored copy is listed under its new name, served by the LAN server, and the upload stays.
    EXPECT_EQ(stored_files(), std::set<std::string>{name});
    EXPECT_EQ(testing::read_file(editor.data_folder() / "files" / name), bytes);
    EXPECT_TRUE(fs::exists(uploaded));
    // The address is fetched from the LAN port, not the editor port that took the upload.
    const auto served = quorvane::testing::http_get(editor.lan_port(), address);
    EXPECT_EQ(served.result(), http::status::ok);
    EXPECT_EQ(served.body(), bytes);

    // Every upload is a new copy.
    const auto again =
        *data_of(page->call("upload_file", R"({"path":)" + json::quote(uploaded) + "}")).if_string();
    EXPECT_NE(again, address);
    EXPECT_EQ(stored_files().size(), 2u);

    // The extension after the last dot as written, case kept; none for a name without one, a single
    // dot for a name ending in one. (The dialog gives out plain names; which extensions are dropped
    // is the store's own test.)
    struct Named {
        std::string upload;
        std::string extension;
    };
    // A dot at the very start does not begin an extension, so ".hidden" has none, and for
    // "archive.tar.gz" only ".gz" counts. For the empty extensions is_fresh_name demands exactly
    // 36 characters.
    for (const Named& entry : std::vector<Named>{
             {"archive.tar.gz", ".gz"}, {".hidden", ""}, {"README", ""}, {"photo.", "."}, {"a.b_c", ".b_c"}}) {
        const std::string path = open_dialog(entry.upload, "x");
        const auto stored =
            *data_of(page->call("upload_file", R"({"path":)" + json::quote(path) + "}")).if_string();
        ASSERT_TRUE(stored.starts_with("/files/")) << stored;
        EXPECT_TRUE(is_fresh_name(stored.substr(7), entry.extension)) << entry.upload << " " << stored;
    }
}

// Each path is a real upload_file call, and the error must repeat the path as it was sent, not a
// resolved form. The folder editor-uploads has to exist already, since the link below is placed in
// it.
TEST_F(BoardCommandsTest, OnlyFilesTheOpenDialogUploadedAreTaken) {
    const fs::path data = editor.data_folder();
    const fs::path uploads = data / "editor-uploads";
    const std::string refusal = "Infrastructure error: not a file the editor's dialogs gave out: ";
    fs::create_directories(data / "files");
    // The link lies in the upload folder but leads to the database outside it, so a check of the
    // path's text alone would accept it.
    fs::create_symlink(data / "db.sqlite", uploads / "planted.png");
    fs::create_directories(uploads / "sub");
    // A real file below the folder, yet not directly in it. The stream is a temporary, so the file
    // is written and closed at the end of this statement.
    std::ofstream(uploads / "sub" / "deep.png") << "x";
    // Puts a real ok.png in place, so the relative path and the bare file name in the list are
    // refused for their form and not because the upload is missing.
    const std::string uploaded = open_dialog("ok.png", "x");
    for (const std::string path :
         {(data / "db.sqlite").string(), (data / "store.json").string(), std::string("/etc/hostname"),
          (uploads / ".." / "store.json").string(), (uploads / "planted.png").string(),
          (uploads / "sub" / "deep.png").string(), std::string("editor-uploads/ok.png"),
          fs::path(uploaded).filename().string(), (data / "editor-exports" / "x.png").string(),
          std::string()}) {
        // For the empty path at the end of the list, the expected message is the refusal with
        // nothing after it.
        EXPECT_EQ(page->call("upload_file", R"({"path":)" + json::quote(path) + "}"),
                  resolved(failure(refusal + path)))
            << path;
    }
    // Inside the folder, but no file.
    for (const std::string path : {(uploads / "missing.png").string(), (uploads / "sub").string()}) {
        // These two get past the check on the place and fail on the file itself, so the message
        // differs; a directory counts as not found.
        EXPECT_EQ(page->call("upload_file", R"({"path":)" + json::quote(path) + "}"),
                  resolved(failure("Infrastructure error: file not found: " + path)))
            << path;
    }
    // None of the refused calls may leave a copy behind.
    EXPECT_TRUE(stored_files().empty());
}

// A set is a folder directly in the library, and its pictures are what lies in the folder "icons"
// inside it.
TEST_F(BoardCommandsTest, TheIconLibraryListsEachSetsPictures) {
    const fs::path icons = editor.data_folder() / "icons";
    // Makes sure that the folder found after the first call was made by that call.
    ASSERT_FALSE(fs::exists(icons));
    EXPECT_EQ(page->call("get_icons"), resolved(envelope("[]")));
    EXPECT_TRUE(fs::is_directory(icons));

    // This set has no inner "icons" folder; it is still listed, with no pictures.
    fs::create_directories(icons / "arrows");
    // A directory named like a picture. It is expected in the list, so entries are chosen by name
    // and not by kind.
    fs::create_directories(icons / "pack" / "icons" / "folder.png");
    // Only the first two count: the extension is matched without regard to case, and after the
    // last dot, so "a.b.Png" is a picture. ".svg" is a name without an extension.
    for (const char* name : {"star.SVG", "a.b.Png", "star.bmp", "README", ".svg", "desktop.ini"}) {
        std::ofstream(icons / "pack" / "icons" / name) << "x";
    }
    // Neither of these may show up: one lies in the library but in no set, the other in a set but
    // outside its inner folder.
    std::ofstream(icons / "loose.png") << "x";
    std::ofstream(icons / "pack" / "outside.png") << "x";

    const auto listed = data_of(page->call("get_icons"));
    // The sets are compared without regard to the order in which they were listed.
    std::set<std::string> sets;
    for (const auto& folder : *listed.if_array()) {
        const std::string written = json::write(folder);
        sets.insert(written);
    }
    std::set<std::string> expected{R"({"name":"arrows","icons":[]})"};
    // The pictures come in the file system's order.
    std::string pack;
    for (const auto& folder : *listed.if_array()) {
        if (*folder.if_object()->find("name")->if_string() != "pack") continue;
        std::set<std::string> names;
        for (const auto& icon : *folder.if_object()->find("icons")->if_array()) {
            // Each picture is an object with its name and nothing else.
            EXPECT_EQ(icon.if_object()->size(), 1u);
            names.insert(*icon.if_object()->find("name")->if_string());
        }
        EXPECT_EQ(names, (std::set<std::string>{"star.SVG", "a.b.Png", "folder.png"}));
        // The order of the pictures is not fixed, so after the names are checked the set's own
        // text is taken as the expected one.
        pack = json::write(folder);
    }
    expected.insert(pack);
    // This checks the exact text of "arrows" and that there is no third set. Were "pack" missing
    // from the answer, an empty text would stand in `expected` and the comparison would fail.
    EXPECT_EQ(sets, expected);
}

TEST_F(BoardCommandsTest, AnIconLibraryThatCannotBeMadeIsAFailedAnswer) {
    // A plain file takes the name, so a directory cannot be created there.
    std::ofstream(editor.data_folder() / "icons") << "in the way";
    const std::string answer = page->call("get_icons");
    // Only the start and the end are compared, leaving the detail of the message in between open.
    // The end closes the error text, the envelope and the outer object.
    EXPECT_TRUE(answer.starts_with(
        R"({"ok":true,"result":{"success":false,"data":null,"error":"Infrastructure error: )"))
        << answer;
    EXPECT_TRUE(answer.ends_with(R"("}})")) << answer;
}

}  // namespace
}  // namespace quorvane::desktop
