/*
 * Runs the application's start-up end to end and checks what it leaves behind: log messages, the
 * control file, the plugin log, the recorded port and whether that port can be bound. A DataHome
 * builds a throwaway data folder with settings and one plugin. The in-process tests point
 * XDG_DATA_HOME at it and call bootstrap_setup, while the process tests hand it to a child that
 * runs the whole application body. Start-up and plugins make progress on their own time, so tests
 * poll with eventually before they assert. The data folder has to be complete before the
 * application starts, and it has to outlive it.
 */
#include "desktop/startup.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "application/services/plugin_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/bootstrap.hpp"
#include "desktop/commands/invoke.hpp"
#include "desktop/lib.hpp"
#include "desktop/lifecycle/lifecycle.hpp"
#include "desktop/window/window_layer.hpp"
#include "kit/log/log.hpp"
#include "server/plugin_auth.hpp"
#include "tests/desktop/editor_ipc/loopback_editor.hpp"
#include "tests/support/desktop/child_process.hpp"
#include "tests/support/desktop/listener.hpp"

namespace quorvane::desktop {
namespace {

using quorvane::testing::Listener;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Three parent_path steps climb from tests/desktop/startup/startup_test.cpp to tests, which gives
// tests/plugin/fixtures. Moving this file to another depth changes how many steps are needed.
const fs::path fixtures =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "plugin" / "fixtures";

// Evaluates the condition on the calling thread, roughly every 20 ms, until it holds or the limit
// has passed. The condition may run many times, so it should only observe state, or overwrite what
// it captured as the log readers below do.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline counts a condition that became true during the final sleep.
    return condition();
}

std::uint16_t free_port() { return quorvane::testing::unused_port(); }

// A fresh XDG_DATA_HOME with the settings' port and one installed plugin that starts and waits.
class DataHome {
public:
    // Writes everything start-up reads before the application exists. A port of 8123 gives the
    // settings {"settings":{"tray":false,"port":8123}}; zero is written the same way and leaves
    // the choice of port to the system.
    explicit DataHome(std::uint16_t port) : port_(port) {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // path is taken from that string afterwards.
        std::string pattern = (fs::temp_directory_path() / "quorvane-startup-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        // The output streams below create files but not folders, so the whole path down to the
        // plugin has to exist first.
        fs::create_directories(app_data() / "plugins" / plugin_id);
        // Each stream is a temporary that closes at the end of its statement, so the file is
        // complete on disk before the constructor returns.
        std::ofstream(app_data() / "store.json") << R"({"settings":{"tray":false,"port":)" << port << R"(}})";
        std::ofstream(app_data() / "plugins" / plugin_id / "manifest.json")
            << R"({"name":")" << plugin_id
            << R"(","title":"W","version":"1.0.0","description":"D","actions":[],"apiVersion":1,"main":"main.js"})";
        fs::copy_file(fixtures / "never_connects.js", app_data() / "plugins" / plugin_id / "main.js");
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor. Tests
    // declare their DataHome before the application or child process, so the folder goes last.
    ~DataHome() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

    // Serves as both the plugin's folder name and the name in its manifest. plugin_log spells the
    // same id out in the log's file name, so the two change together.
    static constexpr const char* plugin_id = "waiting.plugin";
    [[nodiscard]] const fs::path& root() const { return root_; }
    [[nodiscard]] fs::path app_data() const { return root_ / "quorvane"; }
    [[nodiscard]] fs::path control_file() const { return app_data() / "quorvane-control.json"; }
    [[nodiscard]] fs::path plugin_log() const {
        return app_data() / "plugins" / plugin_id / "logs" / "waiting.plugin.log";
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    // NO_COLOR asks for plain output, which keeps colour codes out of the text the tests search.
    // The map is returned by value, so a test can alter its own copy, as the restart test does
    // with PATH and DISPLAY.
    [[nodiscard]] std::map<std::string, std::string> environment() const {
        // No display: a start opens no browser unless a test asks for it.
        return {
            {"XDG_DATA_HOME", root_.string()}, {"NO_COLOR", "1"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    }

private:
    fs::path root_;
    std::uint16_t port_;
};

// Accepts the message at either level, so a negative check also rules out the step being reported
// as an error. Other levels are not looked at.
bool logged(const log::CaptureSink& capture, std::string_view target, std::string_view message) {
    return capture.contains(log::Level::Info, target, message) ||
           capture.contains(log::Level::Error, target, message);
}

// The messages in the order they were logged, for the given targets.
std::vector<std::string> messages(const log::CaptureSink& capture, const std::vector<std::string>& targets) {
    // Repeated messages are kept, so comparing the result with a full list also catches a step
    // that was logged twice.
    std::vector<std::string> found;
    for (const auto& event : capture.events()) {
        if (std::find(targets.begin(), targets.end(), event.target) != targets.end())
            found.push_back(event.message);
    }
    return found;
}

// True when `expected` appear in `text` in this order.
bool in_order(const std::string& text, const std::vector<std::string>& expected) {
    // The search resumes after the end of each match, so a part listed twice needs two
    // occurrences. With the text "a b" and the parts "b", "a", the first match ends at 3 and "a"
    // is no longer found, which gives false.
    std::size_t from = 0;
    for (const auto& part : expected) {
        const auto at = text.find(part, from);
        if (at == std::string::npos) return false;
        from = at + part.size();
    }
    return true;
}

// The variable set here belongs to the whole process and stays set after the test, so each test
// calls use with its own folder before bootstrap_setup. The final argument of 1 overwrites the
// value an earlier test left.
class StartupTest : public ::testing::Test {
protected:
    void use(const DataHome& home) { ::setenv("XDG_DATA_HOME", home.root().c_str(), 1); }
};

TEST_F(StartupTest, AFreshDataFolderLogsEveryStepInOrderAndDroppingStopsEverything) {
    DataHome home(free_port());
    use(home);
    // Created before bootstrap_setup so that the very first message, "setup started", is captured
    // too.
    log::CaptureSink capture;
    // Passed to bootstrap_setup by reference and declared before the application, so it is
    // destroyed after it.
    WindowLayer window_layer;
    auto application = bootstrap_setup(window_layer);
    ASSERT_NE(application, nullptr);
    ASSERT_TRUE(eventually([&] { return logged(capture, "desktop_lib::startup", "setup complete"); }));

    const std::vector<std::string> expected = {"setup started",  "Folders resolved",  "Database ready",
                                               "Services ready", "Plugin host ready", "setup complete"};
    // Compares the complete list across both targets, so a missing, extra or reordered step fails,
    // not just an absent one.
    EXPECT_EQ(messages(capture, {"desktop_lib::bootstrap", "desktop_lib::startup"}), expected);

    const ServerConfig& config = server_config(*application);
    EXPECT_EQ(config.control_file, home.control_file());
    EXPECT_EQ(config.http_port, home.port());
    EXPECT_EQ(config.client_folder.filename(), "client");
    // The client folder and the built-in plugins are expected side by side in one parent folder,
    // wherever that is on the machine.
    EXPECT_EQ(config.builtin_plugins.parent_path(), config.client_folder.parent_path());
    EXPECT_EQ(config.development_plugins, home.app_data() / "development-plugins");

    // Kept in a variable because the port is read through it again after the application has been
    // reset.
    const auto context = command_context(*application);
    EXPECT_EQ(context.runtime->http_port->get(), home.port());
    EXPECT_EQ(context.runtime->server_start_error->get(), std::nullopt);
    EXPECT_TRUE(fs::exists(home.control_file()));
    // The plugin's log is awaited separately, since "setup complete" does not promise that the
    // plugin has produced its log yet.
    EXPECT_TRUE(eventually([&] { return fs::exists(home.plugin_log()); }));

    // The checks that follow do not poll, so the shutdown has to be finished by the time reset
    // returns: control file removed, recorded port cleared, listener closed.
    application.reset();
    EXPECT_FALSE(fs::exists(home.control_file()));
    EXPECT_EQ(context.runtime->http_port->get(), std::nullopt);
    // The port is free again.
    EXPECT_NO_THROW((Listener{home.port(), Listener::On::AnyAddress}));
}

TEST_F(StartupTest, AnUnopenableDatabaseEndsStartUpBeforeAnyServerOrPlugin) {
    DataHome home(free_port());
    use(home);
    // 4096 bytes of 'x' lack the header SQLite expects, so the file exists but cannot be used as a
    // database.
    std::ofstream(home.app_data() / "db.sqlite") << std::string(4096, 'x');
    log::CaptureSink capture;
    WindowLayer window_layer;
    // Failure shows as a null result from the call itself, so the negative checks below need no
    // waiting.
    EXPECT_EQ(bootstrap_setup(window_layer), nullptr);
    EXPECT_TRUE(capture.contains(log::Level::Error, "desktop_lib::bootstrap", "Database setup failed"));
    EXPECT_FALSE(logged(capture, "desktop_lib::bootstrap", "Services ready"));
    EXPECT_FALSE(logged(capture, "desktop_lib::startup", "setup complete"));
    EXPECT_FALSE(fs::exists(home.control_file()));
    EXPECT_FALSE(fs::exists(home.plugin_log()));
    // Being able to bind the configured port shows that no server was left holding it.
    EXPECT_NO_THROW((Listener{home.port(), Listener::On::AnyAddress}));
}

TEST_F(StartupTest, ATakenPortIsReportedAndNoPluginStarts) {
    // Port 0 makes the system pick a port, which is then written to the settings. The listener
    // lives until the end of the test, so the application cannot bind that port at any time.
    Listener taken(0, Listener::On::AnyAddress);
    DataHome home(taken.port());
    use(home);
    log::CaptureSink capture;
    WindowLayer window_layer;
    auto application = bootstrap_setup(window_layer);
    // A failed bind does not end start-up: the application is still returned and "setup complete"
    // is still logged. Only a failure such as the unusable database gives null.
    ASSERT_NE(application, nullptr);
    ASSERT_TRUE(eventually([&] { return logged(capture, "desktop_lib::startup", "setup complete"); }));

    const std::string prefix = "could not bind server to port " + std::to_string(taken.port()) + ": ";
    const auto text = command_context(*application).runtime->server_start_error->get();
    ASSERT_TRUE(text.has_value());
    // rfind with position 0 matches only at the very start. The rest of the text is the system's
    // own wording, so just the prefix is fixed here, and the log entry must carry the identical
    // text.
    EXPECT_EQ(text->rfind(prefix, 0), 0u) << *text;
    EXPECT_TRUE(capture.contains(log::Level::Error, "desktop_lib::startup", "Server failed to start",
                                 {{"message", *text}}));
    EXPECT_FALSE(fs::exists(home.control_file()));
    EXPECT_FALSE(fs::exists(home.plugin_log()));
    // The message is ruled out under both targets, so the check does not depend on which of them
    // would have logged it.
    EXPECT_FALSE(logged(capture, "desktop_lib::startup", "Plugin host ready"));
    EXPECT_FALSE(logged(capture, "desktop_lib::bootstrap", "Plugin host ready"));
    EXPECT_EQ(command_context(*application).runtime->http_port->get(), std::nullopt);
}

TEST_F(StartupTest, APluginPresentingAnotherApiVersionIsStoppedWithItsGrantAndAnErrorStatus) {
    DataHome home(free_port());
    // The manifest declares apiVersion 1 like that of the waiting plugin, so the mismatch comes
    // from what the running script presents and not from the manifest.
    const std::string id = "wrong.version";
    const fs::path folder = home.app_data() / "plugins" / id;
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.json")
        << R"({"name":")" << id
        << R"(","title":"V","version":"1.0.0","description":"D","actions":[],"apiVersion":1,"main":"main.js"})";
    fs::copy_file(fixtures / "presents_version_2.js", folder / "main.js");
    use(home);
    WindowLayer window_layer;
    auto application = bootstrap_setup(window_layer);
    ASSERT_NE(application, nullptr);
    const auto context = command_context(*application);
    const auto& plugins = context.runtime->plugin_service;

    const std::string message = "Plugin presented an unsupported API version (expected 1)";
    // Before the plugin has connected there may be no status, or one without this code, so both
    // cases count as "not yet".
    ASSERT_TRUE(eventually([&] {
        const auto status = plugins->plugin_status(id);
        return status && status->error_code == std::optional<std::string>("VERSION_MISMATCH");
    }));
    EXPECT_EQ(*plugins->plugin_status(id),
              (application::PluginStatusEntry{application::PluginRuntimeStatus::Error, "VERSION_MISMATCH",
                                              message}));

    std::string log_text;
    ASSERT_TRUE(eventually([&] {
        // The file is opened afresh on each poll, and assign replaces the earlier text, so the
        // last read holds the whole log so far.
        std::ifstream log(folder / "logs" / (id + ".log"));
        log_text.assign(std::istreambuf_iterator<char>(log), {});
        return log_text.find(" INFO pid ") != std::string::npos;
    }));
    // The marker " INFO pid " is 10 characters long, so the substring starts at the number, and
    // stoi stops at the first character that is not a digit.
    const int pid = std::stoi(log_text.substr(log_text.find(" INFO pid ") + 10));
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for still exists, so this also needs the process to be reaped.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));

    std::ifstream token_file(folder / "token.txt");
    const std::string token((std::istreambuf_iterator<char>(token_file)), {});
    // Without this length check, a missing or empty token file would make the lookup below find no
    // grant for the wrong reason.
    ASSERT_EQ(token.size(), 64u);
    // The lookup is a coroutine, so it is spawned on the application's own executor and the test
    // thread blocks on the future. The application has to be alive for it to finish.
    auto grant = boost::asio::co_spawn(context.tasks.get(), context.runtime->plugin_auth->grant_for_token(token),
                                       boost::asio::use_future);
    EXPECT_FALSE(grant.get().has_value());
}

TEST_F(StartupTest, AStoredPortOfZeroHandsOutThePortTheSystemChose) {
    DataHome home(0);
    const std::string id = "tells.url";
    const fs::path folder = home.app_data() / "plugins" / id;
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.json")
        << R"({"name":")" << id
        << R"(","title":"U","version":"1.0.0","description":"D","actions":[],"apiVersion":1,"main":"main.js"})";
    // The trailing " end" marks a line that has been written completely, and the timer keeps the
    // plugin's process running after it has printed.
    std::ofstream(folder / "main.js") << "console.log('url ' + process.env.QUORVANE_WS_URL + ' end');\n"
                                         "setInterval(() => {}, 1000);\n";
    use(home);
    log::CaptureSink capture;
    WindowLayer window_layer;
    auto application = bootstrap_setup(window_layer);
    ASSERT_NE(application, nullptr);
    ASSERT_TRUE(eventually([&] { return logged(capture, "desktop_lib::startup", "setup complete"); }));

    const auto port = command_context(*application).runtime->http_port->get();
    ASSERT_TRUE(port.has_value());
    // Zero is only the request to choose; the runtime has to record the port that was really
    // bound.
    ASSERT_NE(*port, 0);
    // Something listens there: the port taken is the one recorded.
    EXPECT_THROW((Listener{*port, Listener::On::AnyAddress}), std::exception);

    const std::string url = "url ws://127.0.0.1:" + std::to_string(*port) + "/ws/plugin end";
    std::string log_text;
    // Waits for the end marker and not for the expected address, so a wrong address fails at once
    // below with the log shown, instead of using up the time limit.
    EXPECT_TRUE(eventually([&] {
        std::ifstream log(folder / "logs" / (id + ".log"));
        log_text.assign(std::istreambuf_iterator<char>(log), {});
        return log_text.find(" end") != std::string::npos;
    }));
    EXPECT_NE(log_text.find(url), std::string::npos) << log_text;
}

// The child side of the process tests: the whole application body.
const quorvane::testing::ChildRole app_role("app", [] { return desktop_lib::run(); });

TEST(Executable, TerminationShutsDownInOrderAndExitsWithZero) {
    DataHome home(free_port());
    quorvane::testing::ChildProcess app("app", home.environment());
    // The signal must not arrive half-way through start-up, so both the server's control file and
    // the plugin's log are awaited first.
    ASSERT_TRUE(eventually([&] { return fs::exists(home.control_file()) && fs::exists(home.plugin_log()); }));
    // The plugin has printed, so its process is running.
    ASSERT_TRUE(eventually([&] {
        std::ifstream log(home.plugin_log());
        std::string text((std::istreambuf_iterator<char>(log)), {});
        return text.find("helper") != std::string::npos;
    }));
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    const std::string output = app.read_output();
    EXPECT_EQ(app.exit_code(), 0) << output;
    EXPECT_TRUE(in_order(
        output, {"setup started", "setup complete", "Exit requested by signal", "Application exiting"}))
        << output;
    // in_order cannot notice a repeated message, so the occurrences are counted: shutdown has to
    // revoke the grants exactly once.
    std::size_t revocations = 0;
    for (auto at = output.find("All plugin grants revoked"); at != std::string::npos;
         at = output.find("All plugin grants revoked", at + 1)) {
        ++revocations;
    }
    EXPECT_EQ(revocations, 1u) << output;
    EXPECT_FALSE(fs::exists(home.control_file()));
    EXPECT_NO_THROW((Listener{home.port(), Listener::On::AnyAddress}));
}

TEST(Executable, ASecondLaunchExitsAtOnceAndRevealsTheFirst) {
    DataHome home(free_port());
    quorvane::testing::ChildProcess first("app", home.environment());
    // The control file is written before start-up ends; the second launch waits for the end, so
    // that the reveal it causes is logged after "setup complete".
    ASSERT_TRUE(eventually([&] {
        if (!fs::exists(home.control_file())) return false;
        // The logs folder may not exist yet. With the error_code overload the loop then sees an
        // empty range and the poll goes on, where the other overload would throw.
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(home.app_data() / "logs", missing)) {
            std::ifstream log(entry.path());
            const std::string text((std::istreambuf_iterator<char>(log)), {});
            if (text.find("setup complete") != std::string::npos) return true;
        }
        return false;
    }));

    quorvane::testing::ChildProcess second("app", home.environment());
    const std::string second_output = second.read_output();
    EXPECT_EQ(second.exit_code(), 0);
    // The second launch has to leave before bootstrap begins, so not even its first message may
    // appear.
    EXPECT_EQ(second_output.find("setup started"), std::string::npos) << second_output;
    // The control file belongs to the first process, and the second one's exit must not remove it.
    EXPECT_TRUE(fs::exists(home.control_file()));

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    const std::string first_output = first.read_output();
    EXPECT_EQ(first.exit_code(), 0);
    EXPECT_TRUE(in_order(first_output, {"setup complete", "Revealing the main window for a second launch",
                                        "Application exiting"}))
        << first_output;
}

// With a display, the editor opens at every start, and a restart's new address opens too.
TEST(Executable, OpensTheEditorAtStartAndAgainAfterARestart) {
    DataHome home(free_port());
    const fs::path bin = home.root() / "bin";
    const fs::path record = home.root() / "opened.txt";
    fs::create_directories(bin);
    {
        // The inner scope closes the script before it can be run; Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream script(bin / "xdg-open");
        // Stands in for the browser opener: each call appends its first argument as one line, so
        // the number of lines equals the number of openings.
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    auto environment = home.environment();
    // The folder goes first so that the fake xdg-open is found before a real one, and the previous
    // PATH stays behind it for the other programs.
    environment["PATH"] =
        bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    environment["DISPLAY"] = ":97";
    // A record file that does not exist yet gives an empty list, so this can be polled before the
    // first opening.
    const auto opened = [&] {
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    const auto address = [&] {
        std::ifstream in(home.app_data() / "editor.url");
        std::string line;
        std::getline(in, line);
        return line;
    };
    const fs::path forward = home.app_data() / "editor-open.html";
    // The closing quote is part of the search, so a page leading to a longer address that merely
    // begins with the target does not match.
    const auto leads_to = [&](const std::string& target) {
        std::ifstream in(forward);
        const std::string page((std::istreambuf_iterator<char>(in)), {});
        return page.find("url=" + target + "\"") != std::string::npos;
    };

    quorvane::testing::ChildProcess app("app", environment);
    ASSERT_TRUE(eventually([&] { return opened().size() == 1; }));
    const std::string first = address();
    EXPECT_EQ(opened()[0], forward.string());
    EXPECT_TRUE(leads_to(first));

    // restart_app over the page's own socket: the same process starts again, with a new address.
    ASSERT_TRUE(eventually([&] { return fs::exists(home.control_file()); }));
    {
        const auto host_at = first.find("://") + 3;
        const std::string host = first.substr(host_at, first.find('/', host_at) - host_at);
        const auto port = static_cast<std::uint16_t>(std::stoi(host.substr(host.rfind(':') + 1)));
        desktop::testing::EditorPage page(port, host, first.substr(first.find("#token=") + 7));
        page.send_call(1, "restart_app", "{}");
        try {
            (void)page.read();
        } catch (const std::exception&) {
            // The restart may close the socket before the answer is read.
        }
    }
    ASSERT_TRUE(eventually([&] { return opened().size() == 2; }));
    // During the restart the address file may be missing or still hold the old line, so the new
    // address counts only once it is neither empty nor equal to the first.
    ASSERT_TRUE(eventually([&] { return !address().empty() && address() != first; }));
    const std::string second = address();
    EXPECT_EQ(opened()[1], forward.string());
    EXPECT_TRUE(leads_to(second));

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    const std::string output = app.read_output();
    EXPECT_EQ(app.exit_code(), 0) << output;
    // "setup complete" is listed twice, and the second one has to follow "Restarting", which shows
    // that start-up ran again within one output stream.
    EXPECT_TRUE(in_order(output, {"setup complete", "Application exiting code=0 restart=true", "Restarting",
                                  "setup complete", "Application exiting code=0 restart=false"}))
        << output;
    // The restart marker is no exit code and is never logged as one.
    EXPECT_EQ(output.find("2147483647"), std::string::npos) << output;
}

}  // namespace
}  // namespace quorvane::desktop
