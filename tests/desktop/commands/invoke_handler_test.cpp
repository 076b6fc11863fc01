/*
 * Checks the command table and the answers of the commands by sending calls through a
 * CommandWorld. A call can end in three ways: it is not taken and stays unanswered, it is rejected
 * with plain text for bad arguments, or it is resolved with JSON. Most resolved answers use an
 * envelope with success, data and error, so a command that fails while running still resolves,
 * with success set to false. Tests use send when they must look at a call before its answer
 * arrives, and call otherwise. Expected JSON is compared as exact text, so key order and spacing
 * matter.
 */
#include "desktop/commands/invoke.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "desktop/adapters/system_query.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/commands/port_check.hpp"
#include "desktop/window/main_window.hpp"
#include "kit/json/writer.hpp"
#include "tests/desktop/commands/command_world.hpp"
#include "tests/support/desktop/listener.hpp"

namespace quorvane::desktop {
namespace {

using quorvane::testing::Listener;
using testing::Answer;
using testing::CommandWorld;

Answer resolved(std::string text) {
    return Answer{true, std::move(text)};
}
Answer rejected(std::string text) {
    return Answer{false, std::move(text)};
}

TEST(CommandTableTest, HoldsSeventyOneDistinctNamesWithinTheLengthBounds) {
    const auto names = command_names();
    EXPECT_EQ(names.size(), 71u);
    // A set drops duplicates, so equal sizes prove that the names are distinct.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
    // minmax_element gives the first of the shortest names and the last of the longest, so table
    // order matters on a tie. The bounds here are 8 characters for "set_item" and 28 for
    // "respond_to_client_connection".
    const auto [shortest, longest] =
        std::minmax_element(names.begin(), names.end(),
                            [](std::string_view a, std::string_view b) { return a.size() < b.size(); });
    EXPECT_EQ(*shortest, "set_item");
    EXPECT_EQ(*longest, "respond_to_client_connection");
}

TEST(InvokeHandlerTest, NamesOutsideTheTableAreLeftToTheWindowLayer) {
    CommandWorld world;
    // Near misses for a lookup: another letter case, a trailing space, a prefix of a real name, 7
    // characters against a minimum of 8, 29 against a maximum of 28, and the empty name. The last
    // one has a plugin's form.
    for (const std::string name : {"Get_Settings", "get_settings ", "get_sett", "abcdefg", "set_ite",
                                   "respond_to_client_connections", "", "plugin:app|version"}) {
        // Starts as true so that the expectation fails if send does not write it.
        bool taken = true;
        auto responder = world.send(name, "{}", false, &taken);
        EXPECT_FALSE(taken) << name;
        EXPECT_FALSE(responder->answered()) << name;
    }
}

// A name can be in the table without being built. Such a call must be left untaken, just like a
// name the table does not hold.
TEST(InvokeHandlerTest, CommandsStillToBeBuiltAnswerAsUnknownNames) {
    CommandWorld world;
    for (const std::string_view name : command_names()) {
        if (is_command_built(name)) continue;
        bool taken = true;
        auto responder = world.send(std::string(name), "{}", false, &taken);
        EXPECT_FALSE(taken) << name;
        EXPECT_FALSE(responder->answered()) << name;
    }
    // Two fixed names guard against is_command_built answering false for everything, which the
    // loop alone would accept.
    EXPECT_TRUE(is_command_built("get_boards"));
    EXPECT_TRUE(is_command_built("restart_app"));
}

TEST(InvokeHandlerTest, ArgumentFaultsRejectWithTheirTexts) {
    struct Case {
        std::string command;
        std::string args;
        std::string rejection;
    };
    // A u16 runs from 0 to 65535, so 70000 and -1 have the right type but a bad value, while null,
    // "80" and 80.5 have the wrong type. Keys are case-sensitive: "Settings" leaves settings
    // missing. Settings may also come as an array in the order tray, port, policy, and the one
    // with four elements is too long.
    const std::vector<Case> cases = {
        {"is_port_available", "{}", "command is_port_available missing required key port"},
        {"is_port_available", R"({"port":null})",
         "invalid args `port` for command `is_port_available`: invalid type: null, expected u16"},
        {"is_port_available", R"({"port":70000})",
         "invalid args `port` for command `is_port_available`: invalid value: integer `70000`, expected u16"},
        {"is_port_available", R"({"port":-1})",
         "invalid args `port` for command `is_port_available`: invalid value: integer `-1`, expected u16"},
        {"is_port_available", R"({"port":"80"})",
         "invalid args `port` for command `is_port_available`: invalid type: string \"80\", expected u16"},
        {"is_port_available", R"({"port":80.5})",
         "invalid args `port` for command `is_port_available`: invalid type: floating point `80.5`, expected "
         "u16"},
        {"set_settings", R"({"Settings":{}})", "command set_settings missing required key settings"},
        {"set_settings", R"({"settings":{"tray":true,"port":1,"connectionPolicy":"allowall"}})",
         "invalid args `settings` for command `set_settings`: unknown variant `allowall`, expected one of "
         "`AllowAll`, `AskFirst`, `BlockAll`"},
        {"set_settings", R"({"settings":{"port":1,"connectionPolicy":"AllowAll"}})",
         "invalid args `settings` for command `set_settings`: missing field `tray`"},
        // A bad value is reported before a missing key.
        {"set_settings", R"({"settings":{"port":70000}})",
         "invalid args `settings` for command `set_settings`: invalid value: integer `70000`, expected u16"},
        {"set_settings", R"({"settings":[true,1,"AllowAll",null]})",
         "invalid args `settings` for command `set_settings`: invalid length 4, expected fewer elements in "
         "array"},
    };
    CommandWorld world;
    for (const auto& entry : cases) {
        // call also expects the command to be taken, so an argument fault counts as an answer and
        // not as an unknown command.
        EXPECT_EQ(world.call(entry.command, entry.args), rejected(entry.rejection)) << entry.args;
    }
    // Nothing was written by the rejected settings.
    EXPECT_FALSE(std::filesystem::exists(world.folder() / "store.json"));
}

// The raw flag matters once a command reads an argument. The text then names the key and the bytes
// payload, unlike the text for a missing key.
TEST(InvokeHandlerTest, ARawPayloadRejectsTheFirstArgumentReadOnly) {
    CommandWorld world;
    EXPECT_EQ(
        world.call("is_port_available", "null", true),
        rejected(
            "command is_port_available expected a value for key port but the IPC call used a bytes payload"));
    EXPECT_EQ(
        world.call("set_settings", "null", true),
        rejected(
            "command set_settings expected a value for key settings but the IPC call used a bytes payload"));
    // Without arguments the command runs normally.
    EXPECT_TRUE(world.call("get_settings", "null", true).resolved);
}

TEST(InvokeHandlerTest, MainThreadCommandsAnswerBeforeTheHandlerReturns) {
    CommandWorld world;
    for (const std::string name : {"get_settings", "get_addresses", "reveal_main_window"}) {
        // send is used because call would wait and so hide a late answer. A count of exactly 1
        // also rules out a second answer.
        auto responder = world.send(name);
        EXPECT_EQ(responder->count(), 1) << name;
    }
}

TEST(InvokeHandlerTest, ExtraKeysAreIgnored) {
    CommandWorld world;
    // Nothing has been saved in this world yet, so the data shows the default settings.
    EXPECT_EQ(
        world.call("get_settings", R"({"unused":[1,2]})"),
        resolved(
            R"({"success":true,"data":{"tray":false,"port":8723,"connectionPolicy":"AllowAll"},"error":null})"));
}

TEST(SettingsCommandsTest, SettingsRoundTripThroughStoreJson) {
    CommandWorld world;
    // The icon starts visible, so saving tray as false has to change it.
    world.app().set_tray_icon(TrayIcon{.id = std::string(tray_icon_id), .visible = true}, nullptr, nullptr);

    // Port 0 lies within the u16 range and is stored like any other port.
    EXPECT_EQ(
        world.call("set_settings", R"({"settings":{"tray":false,"port":0,"connectionPolicy":"AskFirst"}})"),
        resolved(R"({"success":true,"data":null,"error":null})"));
    EXPECT_EQ(
        world.call("get_settings"),
        resolved(
            R"({"success":true,"data":{"tray":false,"port":0,"connectionPolicy":"AskFirst"},"error":null})"));
    EXPECT_FALSE(world.app().tray_icon(tray_icon_id)->visible);

    // The stored record keeps its own key names; a fresh store reads the same settings.
    std::ifstream in(world.folder() / "store.json", std::ios::binary);
    const std::string stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Callers see connectionPolicy, while the file holds connection_policy. Renaming the stored
    // key would change what existing files mean to the reader.
    EXPECT_NE(stored.find(R"("connection_policy":"AskFirst")"), std::string::npos) << stored;
    // A separate StoreFile makes the settings come from disk instead of from the object that wrote
    // them.
    JsonSettingsStore reopened(std::make_shared<StoreFile>(world.folder() / "store.json"));
    EXPECT_EQ(reopened.read().connection_policy, domain::ConnectionPolicy::AskFirst);

    // The array form fills the fields by position: true is tray, 8724 is port and "BlockAll" is
    // the policy. The tray icon must follow this form too.
    EXPECT_EQ(world.call("set_settings", R"({"settings":[true,8724,"BlockAll"]})"),
              resolved(R"({"success":true,"data":null,"error":null})"));
    EXPECT_TRUE(world.app().tray_icon(tray_icon_id)->visible);
}

TEST(SettingsCommandsTest, AFailedStoreWriteAnswersTheFailureEnvelopeAndLeavesTheTray) {
    // The store's folder lies below a plain file, so nothing can be saved into it.
    const auto blocker = testing::make_private_folder();
    // The temporary stream closes at the end of the statement, so the file is in place before the
    // world is built.
    std::ofstream(blocker / "file") << "x";
    CommandWorld world(true, blocker / "file" / "data");
    // The icon starts hidden while the call asks for it to be shown. If it is still hidden
    // afterwards, the tray was not touched by the failed save.
    world.app().set_tray_icon(TrayIcon{.id = std::string(tray_icon_id), .visible = false}, nullptr, nullptr);
    const Answer answer =
        world.call("set_settings", R"({"settings":{"tray":true,"port":1,"connectionPolicy":"AllowAll"}})");
    // The arguments were valid, so the failed write resolves with an envelope and does not reject.
    ASSERT_TRUE(answer.resolved);
    // The middle of the error depends on the system, so just the fixed beginning and the closing
    // characters are compared.
    EXPECT_TRUE(answer.text.starts_with(R"({"success":false,"data":null,"error":"Infrastructure error: )"))
        << answer.text;
    EXPECT_TRUE(answer.text.ends_with("\"}")) << answer.text;
    EXPECT_FALSE(world.app().tray_icon(tray_icon_id)->visible);
    // CommandWorld removes its own folder only, so this one has to be removed here.
    std::filesystem::remove_all(blocker);
}

TEST(SettingsCommandsTest, WithoutATrayIconSettingsStillSave) {
    // No tray icon is set in this world, so the save must succeed with nothing to show or hide.
    CommandWorld world;
    EXPECT_EQ(
        world.call("set_settings", R"({"settings":{"tray":true,"port":8723,"connectionPolicy":"AllowAll"}})"),
        resolved(R"({"success":true,"data":null,"error":null})"));
}

TEST(NetworkCommandsTest, PortAvailabilityFollowsTheSocketAndTheRecordedServerPort) {
    CommandWorld world;
    // Holds its port open for the whole test, which makes that port unavailable to a test socket.
    Listener taken;
    const std::uint16_t freed = quorvane::testing::unused_port();
    // Builds the arguments from the number, so 8723 becomes {"port":8723}.
    const auto ask = [&](std::uint16_t port) {
        return world.call("is_port_available", R"({"port":)" + std::to_string(port) + "}");
    };
    const Answer yes = resolved(R"({"success":true,"data":true,"error":null})");
    const Answer no = resolved(R"({"success":true,"data":false,"error":null})");

    EXPECT_EQ(ask(taken.port()), no);
    EXPECT_EQ(ask(freed), yes);
    // The system picks a free port for the test socket.
    EXPECT_EQ(ask(0), yes);
    // The application's own server holds the recorded port.
    world.runtime().http_port->set(taken.port());
    EXPECT_EQ(ask(taken.port()), yes);
    // The socket is still occupied, so the yes just above came from the recorded port and not from
    // a successful bind.
    EXPECT_FALSE(can_listen_on(taken.port()));
}

TEST(NetworkCommandsTest, AddressesAreTheFilteredLocalListInTheEnvelope) {
    CommandWorld world;
    // The addresses differ between machines, so the expected text is built from the same query.
    // Either outcome is covered, as the query may fail where the test runs.
    const auto expected = list_local_addresses();
    std::string want;
    if (expected) {
        want = R"({"success":true,"data":[)";
        for (std::size_t i = 0; i < expected->size(); ++i) {
            // The comma goes before each address except the first, so an empty list gives [] and
            // two addresses have one comma between them.
            if (i > 0) want += ',';
            want += json::quote((*expected)[i]);
        }
        want += R"(],"error":null})";
    } else {
        want = R"({"success":false,"data":null,"error":)" + json::quote(expected.error().text()) + "}";
    }
    EXPECT_EQ(world.call("get_addresses"), resolved(want));
}

TEST(NetworkCommandsTest, TheStartErrorWaitsForTheStartUpOutcome) {
    CommandWorld world;
    // call would block here, because the answer is held back until the start-up has finished.
    auto early = world.send("get_server_start_error");
    EXPECT_FALSE(early->answered());
    world.runtime().server_start_error->set("could not bind server to port 8723: Address in use");
    // The error is recorded first, because finishing the start-up releases the waiting command,
    // which then reads the slot.
    world.runtime().lifecycle->finish_startup();
    EXPECT_EQ(
        early->wait(),
        resolved(
            R"({"success":true,"data":"could not bind server to port 8723: Address in use","error":null})"));
}

TEST(NetworkCommandsTest, ACleanStartAnswersNullData) {
    CommandWorld world;
    // No error was recorded before the start-up finished, so data is null while success stays
    // true.
    world.runtime().lifecycle->finish_startup();
    EXPECT_EQ(world.call("get_server_start_error"), resolved(R"({"success":true,"data":null,"error":null})"));
}

TEST(WindowCommandsTest, RevealAnswersARawNullWithOrWithoutTheWindow) {
    {
        CommandWorld world;
        auto window = world.app().window(main_window_label);
        ASSERT_TRUE(window.has_value());
        // Hidden and minimised first, so that the reveal has to undo both.
        ASSERT_TRUE(window->hide().has_value());
        ASSERT_TRUE(window->minimize().has_value());
        // This command answers a bare null without the envelope.
        EXPECT_EQ(world.call("reveal_main_window"), resolved("null"));
        // The state is read again after the call, so it shows what the command did to the window.
        const auto view = window->view();
        ASSERT_TRUE(view.has_value());
        EXPECT_TRUE(view->visible);
        EXPECT_FALSE(view->minimized);
        EXPECT_TRUE(view->focused);
    }
    // Built without a main window: the command has nothing to reveal and still gives the same
    // answer.
    CommandWorld windowless(false);
    EXPECT_EQ(windowless.call("reveal_main_window"), resolved("null"));
}

TEST(WindowCommandsTest, ARestartWhosePluginsDoNotStopAnswersTheFailureText) {
    CommandWorld world;
    world.runtime().lifecycle->finish_startup();
    // From here on stop_all returns an error, whose own text "plugin stuck" does not appear in the
    // answer.
    world.plugins().refuse = true;
    const auto cancelled = resolved(
        R"({"success":false,"data":null,"error":"Infrastructure error: Plugin processes did not stop; restart cancelled"})");
    EXPECT_EQ(world.call("restart_app"), cancelled);
    EXPECT_EQ(world.plugins().calls, 1);
    // A second restart answers the same at once: going on anyway is for quitting only.
    EXPECT_EQ(world.call("restart_app"), cancelled);
    // Still 1: the second restart reuses the earlier outcome and does not ask the plugins again.
    EXPECT_EQ(world.plugins().calls, 1);
}

TEST(WindowCommandsTest, ARestartAfterTheShutdownAnswersSuccess) {
    CommandWorld world;
    world.runtime().lifecycle->finish_startup();
    // refuse keeps its default of false, so the plugins stop and the restart can go on.
    EXPECT_EQ(world.call("restart_app"), resolved(R"({"success":true,"data":null,"error":null})"));
    EXPECT_TRUE(world.runtime().lifecycle->shutdown_requested());
}

}  // namespace
}  // namespace quorvane::desktop
