// The editor's commands as the page sends them: over the editor host's IPC WebSocket, after the
// cookie exchange, into the real command dispatch of the bootstrapped application.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "desktop/adapters/system_query.hpp"
#include "desktop/window/main_window.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "tests/desktop/editor_ipc/loopback_editor.hpp"

namespace quorvane::desktop {
namespace {

using testing::EditorPage;
using testing::Listener;
using testing::LoopbackEditor;

// The data is inserted as it stands, so it must already be JSON: "null" gives null, and a string
// needs its quotes. This envelope is the command's own result and sits inside the "result" of the
// answer frame.
std::string envelope(const std::string& data) {
    return R"({"success":true,"data":)" + data + R"(,"error":null})";
}
// An answer frame as `EditorPage::call` gives it (its id checked and dropped).
std::string resolved(const std::string& result) {
    return R"({"ok":true,"result":)" + result + "}";
}
// Unlike the result above, the text is plain and gets quoted here. A rejection has no envelope:
// "ok" is false and "error" holds the text directly.
std::string rejected(const std::string& text) {
    return R"({"ok":false,"error":)" + json::quote(text) + "}";
}

// GoogleTest builds a new fixture object for each test, so settings changed in one test do not
// reach the next.
class EditorIpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        page = editor.open_page();
        // Answers once the start-up task has reported: the LAN server is up and its port recorded.
        ASSERT_EQ(page->call("get_server_start_error"), resolved(envelope("null")));
    }

    // Declared before the page, so that it is destroyed after it: the page's connection never
    // outlives the editor it talks to.
    LoopbackEditor editor;
    std::unique_ptr<EditorPage> page;
};

// Command names and argument keys must match exactly: a capital letter or a trailing space makes a
// name unknown, and "Port" does not count as port. An argument of the wrong kind and one out of
// range get different texts; 70000 is an integer but above the 65535 that a u16 can hold.
TEST_F(EditorIpcTest, RejectsUnknownNamesAndBadArgumentsWithTheirTexts) {
    struct Case {
        std::string cmd;
        std::string args;
        std::string rejection;
    };
    const std::vector<Case> cases = {
        {"x", "{}", "Command x not found"},
        {"Get_Settings", "{}", "Command Get_Settings not found"},
        {"get_settings ", "{}", "Command get_settings  not found"},
        {"respond_to_client_connections", "{}", "Command respond_to_client_connections not found"},
        {"get_boards", "{}", "command get_boards missing required key profileId"},
        {"is_port_available", "{}", "command is_port_available missing required key port"},
        {"is_port_available", R"({"Port":80})", "command is_port_available missing required key port"},
        {"set_settings", "{}", "command set_settings missing required key settings"},
        {"is_port_available", R"({"port":"80"})",
         "invalid args `port` for command `is_port_available`: invalid type: string \"80\", expected u16"},
        {"is_port_available", R"({"port":70000})",
         "invalid args `port` for command `is_port_available`: invalid value: integer `70000`, expected u16"},
        {"is_port_available", R"({"port":80.5})",
         "invalid args `port` for command `is_port_available`: invalid type: floating point `80.5`, expected "
         "u16"},
        {"set_settings", R"({"settings":{"tray":true,"port":1,"connectionPolicy":"allowall"}})",
         "invalid args `settings` for command `set_settings`: unknown variant `allowall`, expected one of "
         "`AllowAll`, `AskFirst`, `BlockAll`"},
        {"set_settings", R"({"settings":{"port":1,"connectionPolicy":"AllowAll"}})",
         "invalid args `settings` for command `set_settings`: missing field `tray`"},
    };
    // Read before the first call, so that the comparison after the loop covers all the cases
    // together, byte for byte.
    const std::string stored_before = testing::read_file(editor.data_folder() / "store.json");
    for (const auto& c : cases) {
        EXPECT_EQ(page->call(c.cmd, c.args), rejected(c.rejection)) << c.cmd << " " << c.args;
    }
    // A rejected call touched nothing.
    EXPECT_EQ(testing::read_file(editor.data_folder() / "store.json"), stored_before);
}

TEST_F(EditorIpcTest, SettingsRoundTripThroughStoreJsonWithItsOwnKeys) {
    EXPECT_EQ(page->call("get_settings"),
              resolved(envelope(R"({"tray":true,"port":0,"connectionPolicy":"AskFirst"})")));
    ASSERT_TRUE(editor.app().tray_icon(tray_icon_id)->visible);

    // The extra "x" beside "settings" is ignored. Only the call frame itself refuses unknown
    // fields, not the arguments inside it.
    EXPECT_EQ(page->call("set_settings",
                         R"({"settings":{"tray":false,"port":0,"connectionPolicy":"BlockAll"},"x":1})"),
              resolved(envelope("null")));
    EXPECT_EQ(page->call("get_settings"),
              resolved(envelope(R"({"tray":false,"port":0,"connectionPolicy":"BlockAll"})")));
    // Checked right after the answers, so the tray icon has to follow the setting without a
    // restart.
    EXPECT_FALSE(editor.app().tray_icon(tray_icon_id)->visible);

    // On disk the record keeps the store's snake_case keys, and a second page reads the same.
    const auto stored = json::parse(testing::read_file(editor.data_folder() / "store.json"));
    ASSERT_TRUE(stored);
    const auto* settings = stored->if_object()->find("settings");
    ASSERT_NE(settings, nullptr);
    // Compares the written text, so the order of the keys counts as well as their names. The page
    // sees connectionPolicy where the store has connection_policy.
    EXPECT_EQ(json::write(*settings), R"({"tray":false,"port":0,"connection_policy":"BlockAll"})");
    auto second = editor.open_page();
    EXPECT_EQ(second->call("get_settings"),
              resolved(envelope(R"({"tray":false,"port":0,"connectionPolicy":"BlockAll"})")));
}

TEST_F(EditorIpcTest, AFailedStoreWriteAnswersTheFailureEnvelope) {
    // store.json has become a folder with something in it: nothing can be renamed over it.
    const auto store = editor.data_folder() / "store.json";
    // The file has to go first, because a folder cannot be created under a name that a file still
    // holds.
    std::filesystem::remove(store);
    std::filesystem::create_directories(store / "blocker");
    // The call asks for tray false while the icon starts out visible; otherwise the last check
    // could not tell an untouched tray from a changed one. The command did run, so the frame says
    // "ok":true and the failure is told by the envelope's "success":false.
    const std::string answer = page->call(
        "set_settings", R"({"settings":{"tray":false,"port":8724,"connectionPolicy":"AllowAll"}})");
    ASSERT_TRUE(answer.starts_with(
        R"({"ok":true,"result":{"success":false,"data":null,"error":"Infrastructure error: )"))
        << answer;
    // The closing quote ends the error text, and the two braces end the envelope and the frame, so
    // nothing follows the message.
    EXPECT_TRUE(answer.ends_with("\"}}")) << answer;
    EXPECT_NE(answer.find(store.string()), std::string::npos) << answer;
    // The tray was left as it was.
    EXPECT_TRUE(editor.app().tray_icon(tray_icon_id)->visible);
}

TEST_F(EditorIpcTest, RevealAnswersARawNullAndShowsTheWindow) {
    auto window = editor.app().window(main_window_label);
    ASSERT_TRUE(window);
    // Hiding and minimizing first gives the command something to undo; with a window already on
    // screen the checks below could pass even if it did nothing.
    ASSERT_TRUE(window->hide());
    ASSERT_TRUE(window->minimize());
    // The result is a bare null without the success envelope that most commands here use, and the
    // unknown argument is ignored.
    EXPECT_EQ(page->call("reveal_main_window", R"({"ignored":true})"), resolved("null"));
    const auto view = window->view();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->visible);
    EXPECT_FALSE(view->minimized);
    EXPECT_TRUE(view->focused);
}

TEST_F(EditorIpcTest, PortAvailabilityThroughTheHost) {
    // Holds its port until the end of the test, so the port is still taken when the call asks
    // about it.
    Listener taken;
    const std::uint16_t freed = quorvane::testing::unused_port();
    struct Case {
        std::string name;
        std::uint16_t port;
        bool available;
    };
    const std::vector<Case> cases = {
        {"a free port", freed, true},
        // The system picks a free port for the test socket.
        {"port 0", 0, true},
        {"a port another program listens on", taken.port(), false},
        // The LAN server holds it, and it stays usable for the application.
        {"the LAN server's own port", editor.lan_port(), true},
        // The editor host's port is no port the LAN server could bind while the host runs.
        {"the editor host's port", editor.editor_port(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page->call("is_port_available", R"({"port":)" + std::to_string(c.port) + "}"),
                  resolved(envelope(c.available ? "true" : "false")))
            << c.name;
    }
}

// The settings name port 0; the page is told the port the LAN server really got.
TEST_F(EditorIpcTest, ThePageIsToldTheLanServersBoundPort) {
    // Without this check, a port that was never recorded could pass the next comparison as 0
    // against 0.
    ASSERT_NE(editor.lan_port(), 0);
    // The port comes as a bare number, not in an envelope. The settings read afterwards must still
    // say 0, so the bound port is not written back into them.
    EXPECT_EQ(page->call("plugin:app|server_port"),
              R"({"ok":true,"result":)" + std::to_string(editor.lan_port()) + "}");
    EXPECT_EQ(page->call("get_settings"),
              resolved(envelope(R"({"tray":true,"port":0,"connectionPolicy":"AskFirst"})")));
}

TEST_F(EditorIpcTest, AddressesAreTheFilteredLocalList) {
    // The expected list comes from the same function in this process, so the test holds on a
    // machine with any addresses, and also where listing them fails. The order has to match too,
    // as the texts are compared whole.
    const auto expected = list_local_addresses();
    std::string want;
    if (expected) {
        std::string list = "[";
        for (const auto& address : *expected) {
            // The opening bracket is one character, so a longer text means an address is already
            // there and needs a comma after it.
            if (list.size() > 1) list += ',';
            list += json::quote(address);
        }
        want = envelope(list + "]");
        for (const auto& address : *expected) {
            EXPECT_FALSE(address.starts_with("127.")) << address;
            EXPECT_FALSE(address.starts_with("169.254.")) << address;
        }
    } else {
        // A failed listing is still a resolved call: the error travels inside the envelope, and
        // both branches are wrapped the same way below.
        want = R"({"success":false,"data":null,"error":)" + json::quote(expected.error().text()) + "}";
    }
    EXPECT_EQ(page->call("get_addresses"), resolved(want));
}

TEST_F(EditorIpcTest, CallsSentTogetherEachGetTheirOwnAnswer) {
    // send_call does not wait for an answer, so all four calls can be under way at once. Successes
    // and rejections are mixed to show that neither kind disturbs the other.
    page->send_call(101, "get_server_start_error", "{}");
    page->send_call(102, "nope_not_a_command", "{}");
    page->send_call(103, "get_settings", "{}");
    page->send_call(104, "is_port_available", "{}");
    std::map<int, std::string> answers;
    // Answers are filed by id, so they may arrive in any order. Events have no id and are skipped,
    // and the loop ends once four different ids have come in.
    while (answers.size() < 4) {
        const auto frame = page->read();
        const auto parsed = json::parse(frame);
        ASSERT_TRUE(parsed) << frame;
        const auto* id = parsed->if_object()->find("id");
        if (id == nullptr) continue;  // an event
        answers[static_cast<int>(id->to_int64().value_or(0))] = frame;
    }
    // These are whole frames with the id still in them, unlike what page->call returns.
    EXPECT_EQ(answers[101], R"({"id":101,"ok":true,"result":)" + envelope("null") + "}");
    EXPECT_EQ(answers[102], R"({"id":102,"ok":false,"error":"Command nope_not_a_command not found"})");
    EXPECT_TRUE(answers[103].starts_with(R"({"id":103,"ok":true,"result":{"success":true,)")) << answers[103];
    EXPECT_EQ(answers[104],
              R"({"id":104,"ok":false,"error":"command is_port_available missing required key port"})");
}

// Builds its own editor instead of using the fixture, because the updater's endpoint must be given
// when the editor is created.
TEST(EditorIpcExitTest, AnUpdateCheckStillWaitingForItsFeedDoesNotHoldTheExit) {
    // The feed takes the connection and never answers; the check's own limit is 30 s.
    Listener feed;
    // The feed is created first, since its port goes into the endpoint, and it is therefore still
    // listening while the editor shuts down.
    LoopbackEditor editor(R"(,"updater":{"endpoint":"https://127.0.0.1:)" + std::to_string(feed.port()) +
                          R"(/latest.json"})");
    auto page = editor.open_page();
    // The first ten characters are exactly {"ok":true, so the version itself does not matter. The
    // round trip shows that commands are being answered before the check is sent.
    ASSERT_EQ(page->call("plugin:app|version").substr(0, 10), R"({"ok":true)");
    // Sent without waiting, because the feed never answers and a waiting call would block the test
    // here.
    page->send_call(7, "plugin:updater|check", "{}");
    // Gives the check time to get under way; dropping the editor at once could end it before there
    // was a pending request to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    editor.drop();
    // The bound is half the check's 30 s limit, so an exit that waited for the check to time out
    // would fail, while a slow machine still has room.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

}  // namespace
}  // namespace quorvane::desktop
