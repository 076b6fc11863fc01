/*
 * Runs the plugin runtime against real child processes on Linux and checks what a user or a later
 * start would see: statuses, log lines, revoked grants and which processes are still alive. World
 * joins a PluginRuntime to fakes and to a Gateway; a started plugin connects to the Gateway, which
 * looks up its token and reports its generation back as connected. Later tests cover the process
 * group records that let a new run end what a crashed one left. Hosts that must be killed, or need
 * their own PID namespace, are separate processes with a named role. Most effects arrive from
 * other processes or threads, so the tests poll for them.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include "kit/async/clock.hpp"
#include "kit/log/log.hpp"
#include "plugin/child_process.hpp"
#include "plugin/process_groups.hpp"
#include "plugin/runtime.hpp"
#include "support/application/fake_plugin_catalog.hpp"
#include "support/application/run_task.hpp"
#include "support/desktop/child_process.hpp"
#include "support/plugin/fake_grant_issuer.hpp"
#include "support/plugin/process_probe.hpp"
#include "support/plugin/status_watch.hpp"
#include "support/plugin/temp_folder.hpp"

namespace quorvane::plugin {
namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;
using application::PluginRuntimeStatus;
using testing::must;

// Derived from this source file's own path, two folders up and then into fixtures, so the source
// tree has to be present where the tests run.
const fs::path fixtures = fs::path(__FILE__).parent_path().parent_path() / "fixtures";

// Stands in for the gateway: accepts plugin connections on 127.0.0.1, checks the token each one
// sends and reports the grant's generation as connected.
class Gateway {
public:
    // Port 0 lets the kernel choose a free port, so several gateways can run side by side. The
    // grants are held by reference and must outlive the gateway.
    explicit Gateway(std::function<void(const testing::FakeGrantIssuer::Grant&)> on_authenticated,
                     const testing::FakeGrantIssuer& grants)
        : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}),
          on_authenticated_(std::move(on_authenticated)),
          grants_(grants) {
        // The thread starts in the body, when every member that serve uses has been constructed.
        thread_ = std::thread([this] { serve(); });
    }
    // The flag must be set before the waking connection. serve tests it right after accept; with
    // the order reversed it could take that connection for a plugin and wait for a token.
    ~Gateway() {
        // A blocking accept is woken by one last connection.
        stopping_.store(true);
        asio::io_context context;
        asio::ip::tcp::socket wake(context);
        boost::system::error_code ignored;
        wake.connect({asio::ip::make_address("127.0.0.1"), port()}, ignored);
        thread_.join();
    }
    // The configured port was 0, so the real number has to be asked of the bound socket.
    [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // Waits until the grant of this generation authenticated.
    bool wait_connected(std::uint64_t generation) {
        // The condition looks at the stored set, so a grant that authenticated before the call
        // counts at once. After 60 seconds without it the result is false.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return connected_.contains(generation); });
    }

private:
    // Connections are handled one after another on the gateway's thread. A peer that closes before
    // sending a whole line is dropped, and the loop goes on with the next.
    void serve() {
        while (true) {
            asio::ip::tcp::socket socket(context_);
            boost::system::error_code error;
            acceptor_.accept(socket, error);
            if (error || stopping_.load()) return;
            asio::streambuf buffer;
            asio::read_until(socket, buffer, '\n', error);
            if (error) continue;
            std::string token;
            // Reading a word leaves the line's newline out of the token.
            std::istream(&buffer) >> token;
            if (const auto grant = grants_.find_token(token)) {
                // The callback runs before the generation is stored and outside the lock. It waits
                // for mark_connected, so once wait_connected returns true the runtime has already
                // been told, and a test may expect Running without polling.
                on_authenticated_(*grant);
                std::lock_guard lock(mutex_);
                connected_.insert(grant->generation);
            }
            changed_.notify_all();
            // Keeping the socket keeps the connection open. If it were destroyed at the end of the
            // round, the plugin would see its connection close right after authenticating.
            sockets_.push_back(std::move(socket));
        }
    }

    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    std::function<void(const testing::FakeGrantIssuer::Grant&)> on_authenticated_;
    const testing::FakeGrantIssuer& grants_;
    std::vector<asio::ip::tcp::socket> sockets_;
    // Guards connected_ alone; sockets_ is touched by the serving thread only.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::uint64_t> connected_;
    // Written by the destroying thread and read by the serving one without the mutex, hence
    // atomic.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Polls until `done`; the guard only keeps a broken build from hanging.
template <typename Done>
bool eventually(Done done) {
    // 6000 rounds of 10 ms give about 60 seconds. The condition may run many times, so it must be
    // repeatable; several callers also use it to store the value they found.
    for (int round = 0; round < 6000; ++round) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
using ::quorvane::testing::process_gone;

// A file that cannot be opened gives no lines instead of an error, so polling may begin before a
// log exists. Callers that take front() need to know that the file has content.
std::vector<std::string> file_lines(const fs::path& path) {
    std::ifstream stream(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// One runtime with everything it talks to, and a temporary folder for its plugins and logs. The
// gateway's callback holds a pointer to this object, so a World must stay where it was
// constructed.
struct World {
    testing::TempFolder temp;
    testing::TaskRunner runner{4};
    std::shared_ptr<testing::FakeGrantIssuer> grants = std::make_shared<testing::FakeGrantIssuer>();
    std::shared_ptr<testing::StatusWatch> statuses = std::make_shared<testing::StatusWatch>();
    std::shared_ptr<testing::FakePluginCatalog> catalog = std::make_shared<testing::FakePluginCatalog>();
    std::unique_ptr<PluginRuntime> runtime;
    std::unique_ptr<Gateway> gateway;

    explicit World(std::chrono::steady_clock::duration handshake_limit = std::chrono::seconds(30),
                   std::function<Result<fs::path, std::string>()> resolve_program = {},
                   fs::path process_record_folder = {}) {
        // The gateway comes first because the configuration needs its port. Its callback uses the
        // runtime, which does not exist yet, but no plugin can connect before one has been
        // started.
        gateway = std::make_unique<Gateway>(
            [this](const testing::FakeGrantIssuer::Grant& grant) {
                (void)runner.run(runtime->mark_connected(grant.plugin_id, grant.generation));
            },
            *grants);
        PluginRuntimeConfig config{.plugins_folder = temp.path() / "plugins",
                                   .development_folder = temp.path() / "development-plugins",
                                   .built_in_log_folder = temp.path() / "plugin-logs",
                                   .server_port = gateway->port(),
                                   .handshake_limit = handshake_limit,
                                   .process_record_folder = std::move(process_record_folder),
                                   .resolve_program = std::move(resolve_program)};
        runtime = std::make_unique<PluginRuntime>(catalog, config, async::PoolExecutor(runner.executor()),
                                                  std::make_shared<async::SteadyClock>(), grants, statuses);
    }
    // The plugins are stopped while their gateway still answers. The gateway then goes before the
    // runtime, because joining its thread ensures that no callback still calls into the runtime.
    ~World() {
        (void)runner.run(runtime->stop_all());
        gateway.reset();
    }

    // An installed plugin whose main.js is the fixture.
    application::CatalogEntry plugin(const std::string& id, const std::string& fixture) {
        // copy_file throws when main.js already exists, so a test calls this once for an id and
        // reuses the returned entry to restart the plugin.
        fs::create_directories(temp.path() / "plugins" / id);
        fs::copy_file(fixtures / fixture, temp.path() / "plugins" / id / "main.js");
        return {.name = id,
                .folder = id,
                .main = "main.js",
                .api_version = 1,
                .origin = application::PluginOrigin::Installed};
    }
    // The log lies inside the plugin's own folder and therefore moves along when that folder is
    // renamed.
    fs::path log_of(const std::string& id) { return temp.path() / "plugins" / id / "logs" / (id + ".log"); }
    // -1 means that the runtime has no process for this id.
    int pid_of(const std::string& id) { return runner.run(runtime->process_id(id)).value_or(-1); }
};

// The text becomes part of a regular expression without escaping: callers can pass "helper \\d+",
// and the dots of a URL match any character. The whole line has to match, from the time stamp to
// the end.
bool has_line(const std::vector<std::string>& lines, const std::string& level, const std::string& text) {
    const std::regex pattern("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d " + level + " " + text);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return std::regex_match(line, pattern); });
}

// Output lines that are not UTF-8 are dropped. A log file that holds such bytes anyway (a plugin
// that writes its own lines into it) is read back converted at the next start instead of failing
// it, so one stray byte never keeps the plugin from starting again.
TEST(PluginRuntime, BytesThatAreNotUtf8NeverKeepThePluginFromStartingAgain) {
    World world;
    const auto entry = world.plugin("deck", "prints_broken_bytes.js");
    // A plain substring search, so a test can look for the lone byte \xff, which is not valid
    // UTF-8.
    const auto contains = [](const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    must(world.runner.run(world.runtime->start(entry)));
    // Both lines are needed before the stop: one shows that normal output still arrives, the other
    // that the plugin's own write has left a broken byte in the file.
    ASSERT_TRUE(eventually([&] {
        const auto lines = file_lines(world.log_of("deck"));
        return has_line(lines, "INFO", "run 1 ready") && contains(lines, "own 1 \xff line");
    }));
    EXPECT_FALSE(contains(file_lines(world.log_of("deck")), "run 1 \xff"));
    must(world.runner.run(world.runtime->stop("deck")));

    // This start finds the log of the first run, broken byte included, which is the situation
    // under test.
    must(world.runner.run(world.runtime->start(entry)));
    ASSERT_TRUE(eventually([&] { return has_line(file_lines(world.log_of("deck")), "INFO", "run 2 ready"); }))
        << world.runtime->status("deck").error_message.value_or("");
    EXPECT_NE(world.runtime->status("deck").status, PluginRuntimeStatus::Error);
    const auto lines = file_lines(world.log_of("deck"));
    // \xef\xbf\xbd is the replacement character U+FFFD in UTF-8. The line survives with the bad
    // byte exchanged, and the raw byte is gone from the file.
    EXPECT_TRUE(contains(lines, "own 1 \xef\xbf\xbd line"));
    EXPECT_FALSE(contains(lines, "own 1 \xff"));
    EXPECT_FALSE(contains(lines, " err"));
    must(world.runner.run(world.runtime->stop("deck")));
}

TEST(PluginRuntime, APluginThatAuthenticatesRunsAndStopLeavesNothingBehind) {
    log::CaptureSink capture;
    World world;
    must(world.runner.run(world.runtime->start(world.plugin("deck", "connects_back.js"))));
    ASSERT_TRUE(world.statuses->wait_for_status("deck", PluginRuntimeStatus::Running));
    // The first status ever published must be Starting, even though Running has been reached by
    // now.
    EXPECT_EQ(world.statuses->history("deck").front().status, PluginRuntimeStatus::Starting);
    // Output reaches the log on its own schedule, so Running does not mean that the line is
    // already there.
    ASSERT_TRUE(eventually([&] { return has_line(file_lines(world.log_of("deck")), "INFO", "ready"); }));
    const auto lines = file_lines(world.log_of("deck"));
    const std::string url = "ws://127.0.0.1:" + std::to_string(world.gateway->port()) + "/ws/plugin";
    EXPECT_TRUE(has_line(lines, "INFO", "env 1 " + url)) << lines.front();

    bool spawn_logged = false;
    for (const auto& event : capture.events()) {
        if (event.message == "Spawning Plugin process") {
            spawn_logged = true;
            // The length of the token may be logged, the token itself may not: a field of that
            // name must be absent, which field() reports as a null pointer.
            EXPECT_EQ(*event.field("token_len"), "64");
            EXPECT_EQ(*event.field("ws_url"), url);
            EXPECT_EQ(event.field("token"), nullptr);
        }
    }
    EXPECT_TRUE(spawn_logged);

    // Taken before the stop, because afterwards the runtime no longer knows the process.
    const int pid = world.pid_of("deck");
    ASSERT_GT(pid, 0);
    must(world.runner.run(world.runtime->stop("deck")));
    EXPECT_EQ(world.runtime->status("deck"),
              (application::PluginStatusEntry{PluginRuntimeStatus::Stopped, {}, {}}));
    // Checked without polling: when stop returns, the process must already be gone.
    EXPECT_TRUE(process_gone(pid));
    // The grant is revoked by plugin and generation; the first start has generation 1.
    EXPECT_TRUE(world.grants->called("revoke deck 1"));
}

TEST(PluginRuntime, TheTokenIsNeverLogged) {
    log::CaptureSink capture;
    World world;
    must(world.runner.run(world.runtime->start(world.plugin("deck", "connects_back.js"))));
    ASSERT_TRUE(world.statuses->wait_for_status("deck", PluginRuntimeStatus::Running));
    must(world.runner.run(world.runtime->stop("deck")));
    // The length check makes sure that the search below looks for a real token of 64 characters.
    const std::string issued = world.grants->token_of(1);
    ASSERT_EQ(issued.size(), 64u);
    // The token could leak through the text or through a structured value, so both are searched in
    // each event, those of the stop included.
    for (const auto& event : capture.events()) {
        EXPECT_EQ(event.message.find(issued), std::string::npos);
        for (const auto& field : event.fields)
            EXPECT_EQ(field.value.find(issued), std::string::npos) << field.name;
    }
}

// The limit of 300 ms keeps the test short and explains the message: in whole seconds it is 0,
// hence "within 0 seconds".
TEST(PluginRuntime, APluginThatNeverConnectsTimesOutAndIsKilled) {
    World world(std::chrono::milliseconds(300));
    must(world.runner.run(world.runtime->start(world.plugin("mute", "never_connects.js"))));
    // Read straight after the start, while the handshake limit still runs; after the time-out
    // there is no id to ask for.
    const int pid = world.pid_of("mute");
    ASSERT_TRUE(world.statuses->wait_for("mute", [](const auto& entry) {
        return entry.error_code == std::optional<std::string>("HANDSHAKE_TIMEOUT");
    }));
    EXPECT_EQ(world.runtime->status("mute").status, PluginRuntimeStatus::Error);
    EXPECT_EQ(world.runtime->status("mute").error_message,
              "Plugin did not complete its authenticated handshake within 0 seconds");
    // The error status may be visible before the revocation and the kill have finished, so both
    // are awaited.
    ASSERT_TRUE(eventually([&] { return world.grants->called("revoke mute 1"); }));
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
    EXPECT_EQ(world.pid_of("mute"), -1);
    // The time-out is final: the kill's own end publishes nothing over it.
    EXPECT_EQ(world.statuses->history("mute").back().error_code, "HANDSHAKE_TIMEOUT");
}

TEST(PluginRuntime, BothOutputStreamsReachTheLogAndStopKillsTheWholeProcessGroup) {
    World world;
    must(world.runner.run(world.runtime->start(world.plugin("mute", "never_connects.js"))));
    const int pid = world.pid_of("mute");
    std::vector<std::string> lines;
    // The two lines come from different streams: "oops" is logged as ERROR, the helper's id as
    // INFO.
    ASSERT_TRUE(eventually([&] {
        lines = file_lines(world.log_of("mute"));
        return has_line(lines, "ERROR", "oops") && has_line(lines, "INFO", "helper \\d+");
    }));
    std::string helper_line;
    for (const auto& line : lines) {
        if (line.find(" INFO helper ") != std::string::npos) helper_line = line;
    }
    // The match refers to characters of the searched string, so the line is kept in a variable
    // that outlives it.
    std::smatch helper;
    ASSERT_TRUE(std::regex_search(helper_line, helper, std::regex("helper (\\d+)")));
    const int helper_pid = std::stoi(helper[1]);
    // The helper must be alive now, or finding it gone after the stop would prove nothing.
    EXPECT_FALSE(process_gone(helper_pid));

    must(world.runner.run(world.runtime->stop("mute")));
    EXPECT_EQ(world.runtime->status("mute").status, PluginRuntimeStatus::Stopped);
    EXPECT_TRUE(process_gone(pid));
    // The plugin's own process has to be gone when stop returns, while its helper is given time to
    // disappear.
    EXPECT_TRUE(eventually([&] { return process_gone(helper_pid); }));
}

TEST(PluginRuntime, APluginThatExitsByItselfReportsItsExitCode) {
    World world;
    must(world.runner.run(world.runtime->start(world.plugin("quits", "exits_with_3.js"))));
    ASSERT_TRUE(world.statuses->wait_for_status("quits", PluginRuntimeStatus::Error));
    // The exit code 3 is part of the message, in exactly this wording, and PROCESS_EXITED tells an
    // unexpected end from a stop.
    EXPECT_EQ(world.runtime->status("quits"),
              (application::PluginStatusEntry{PluginRuntimeStatus::Error, "PROCESS_EXITED",
                                              "Plugin process exited unexpectedly (status: Some(3))"}));
    EXPECT_TRUE(has_line(file_lines(world.log_of("quits")), "INFO", "hello"));
    EXPECT_TRUE(eventually([&] { return world.grants->called("revoke quits 1"); }));
}

TEST(PluginRuntime, ARestartKeepsTheNewProcessStatusWhateverTheOldOneReportsLate) {
    log::CaptureSink capture;
    World world;
    const auto entry = world.plugin("deck", "connects_back.js");
    must(world.runner.run(world.runtime->start(entry)));
    ASSERT_TRUE(world.gateway->wait_connected(1));
    const int first = world.pid_of("deck");

    // Starting a plugin that already runs replaces its process, and the new one gets generation 2.
    must(world.runner.run(world.runtime->start(entry)));
    ASSERT_TRUE(world.gateway->wait_connected(2));
    // The first process is killed by the restart; wait until its supervision has finished.
    ASSERT_TRUE(eventually([&] {
        // The log is the one place where the old generation's end shows, since it must not publish
        // a status. Without this wait the checks below could pass before the late report had a
        // chance to do harm.
        return capture.contains(log::Level::Info, "plugin::runtime", "Plugin process ended",
                                {{"plugin", "deck"}, {"generation", "1"}});
    }));
    EXPECT_TRUE(process_gone(first));
    EXPECT_EQ(world.runtime->status("deck").status, PluginRuntimeStatus::Running);
    const auto history = world.statuses->history("deck");
    // The search skips the first entry, which is the Starting of the first process, and finds the
    // one of the restart.
    const auto restart = std::find_if(history.begin() + 1, history.end(), [](const auto& entry) {
        return entry.status == PluginRuntimeStatus::Starting;
    });
    ASSERT_NE(restart, history.end());
    // From the restart on, a Stopped or Error could come only from the old process, so neither may
    // appear.
    for (auto it = restart; it != history.end(); ++it) {
        EXPECT_TRUE(it->status == PluginRuntimeStatus::Starting || it->status == PluginRuntimeStatus::Running)
            << application::status_text(it->status);
    }
    // Reports about the old generation no longer reach the new process.
    const auto stale = world.runner.run(world.runtime->mark_disconnected("deck", 1));
    EXPECT_EQ(stale.error().text(), "Infrastructure error: Plugin process generation not found: deck (1)");
    // A failure reported for an old generation succeeds without effect, unlike mark_disconnected,
    // which returns an error for it.
    must(world.runner.run(world.runtime->stop_after_connection_failure("deck", 1, "AUTH", "old")));
    EXPECT_EQ(world.runtime->status("deck").status, PluginRuntimeStatus::Running);
    EXPECT_GT(world.pid_of("deck"), 0);
}

TEST(PluginRuntime, AConnectionFailureStopsTheProcessWithTheCallersError) {
    World world;
    must(world.runner.run(world.runtime->start(world.plugin("deck", "connects_back.js"))));
    ASSERT_TRUE(world.gateway->wait_connected(1));
    const int pid = world.pid_of("deck");
    must(world.runner.run(
        world.runtime->stop_after_connection_failure("deck", 1, "AUTH_FAILED", "bad token")));
    ASSERT_TRUE(eventually([&] { return process_gone(pid); }));
    // The caller's code and message must remain after the process has died; its end must not turn
    // them into PROCESS_EXITED.
    EXPECT_EQ(world.runtime->status("deck"),
              (application::PluginStatusEntry{PluginRuntimeStatus::Error, "AUTH_FAILED", "bad token"}));
    // The generation is forgotten with its process, so a later disconnect finds nothing to mark.
    EXPECT_FALSE(world.runner.run(world.runtime->mark_disconnected("deck", 1)).has_value());
}

TEST(PluginRuntime, StopAllEndsEveryProcessAndRevokesEveryGrant) {
    World world;
    // This plugin never connects, so stop_all meets one process still in its handshake and one
    // with a connection.
    must(world.runner.run(world.runtime->start(world.plugin("a", "never_connects.js"))));
    must(world.runner.run(world.runtime->start(world.plugin("b", "connects_back.js"))));
    const int a = world.pid_of("a");
    const int b = world.pid_of("b");
    must(world.runner.run(world.runtime->stop_all()));
    EXPECT_EQ(world.runtime->status("a").status, PluginRuntimeStatus::Stopped);
    EXPECT_EQ(world.runtime->status("b").status, PluginRuntimeStatus::Stopped);
    EXPECT_TRUE(process_gone(a));
    EXPECT_TRUE(process_gone(b));
    EXPECT_TRUE(world.grants->called("revoke all"));
    // An empty table: nothing to kill, one revocation of everything.
    must(world.runner.run(world.runtime->stop_all()));
}

TEST(PluginRuntime, StartsWithoutAProcessOrFailsToSpawnAsTheEntryAndMachineAllow) {
    // Each case gives the status to expect and how many calls the grant issuer may have received.
    struct Case {
        const char* title;
        bool has_main;
        bool program_found;
        application::PluginStatusEntry status;
        std::size_t grant_calls;
    };
    // In neither case may a grant be issued. An entry without a main file needs no process and is
    // simply Available; a missing program is found before a token is created for it.
    const std::vector<Case> cases = {
        {"no main", false, true, {PluginRuntimeStatus::Available, {}, {}}, 0},
        {"no node",
         true,
         false,
         {PluginRuntimeStatus::Error, "SPAWN_FAILED", "Could not prepare the Plugin process: no node here"},
         0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.title);
        // The resolver stands in for the search for the program. /bin/false is only a valid path
        // to return, since the case that gets it starts no process.
        World world(std::chrono::seconds(30), [&]() -> Result<fs::path, std::string> {
            if (!test.program_found) return fail(std::string("no node here"));
            return fs::path("/bin/false");
        });
        auto entry = world.plugin("p", "exits_with_3.js");
        if (!test.has_main) entry.main.reset();
        const auto started = world.runner.run(world.runtime->start(entry));
        EXPECT_EQ(started.has_value(), test.program_found);
        EXPECT_EQ(world.runtime->status("p"), test.status);
        // Counted while the World still exists, because its destructor calls stop_all, which makes
        // calls of its own.
        EXPECT_EQ(world.grants->calls().size(), test.grant_calls);
    }
}

// Stopping an unknown plugin succeeds and revokes by name alone, as there is no generation to
// give. A plugin that was neither started nor stopped reads as Available.
TEST(PluginRuntime, StoppingAPluginWithoutAProcessRevokesItsGrantAndMarksItStopped) {
    World world;
    must(world.runner.run(world.runtime->stop("ghost")));
    EXPECT_TRUE(world.grants->called("revoke ghost"));
    EXPECT_EQ(world.runtime->status("ghost").status, PluginRuntimeStatus::Stopped);
    EXPECT_EQ(world.runner.run(world.runtime->mark_connected("a", 7)).error().text(),
              "Infrastructure error: Plugin process generation not found: a (7)");
    EXPECT_EQ(world.runtime->status("never").status, PluginRuntimeStatus::Available);
}

TEST(PluginRuntime, StartAllStartsEveryCatalogEntryAndGoesOnAfterAFailure) {
    World world;
    world.catalog = std::make_shared<testing::FakePluginCatalog>(std::vector<application::CatalogEntry>{
        {.name = "bad/id", .folder = "x", .main = "main.js", .api_version = 1},
        world.plugin("quits", "exits_with_3.js")});
    // The first runtime keeps the catalog it was constructed with, so changing world.catalog is
    // not enough and a new runtime is needed. The gateway's callback goes through World and
    // therefore reaches the new one.
    world.runtime = std::make_unique<PluginRuntime>(
        world.catalog,
        PluginRuntimeConfig{.plugins_folder = world.temp.path() / "plugins",
                            .development_folder = world.temp.path() / "development-plugins",
                            .built_in_log_folder = world.temp.path() / "plugin-logs",
                            .server_port = world.gateway->port()},
        async::PoolExecutor(world.runner.executor()), std::make_shared<async::SteadyClock>(), world.grants,
        world.statuses);
    // start_all itself succeeds although the first entry cannot start; the failure shows in that
    // entry's status only.
    must(world.runner.run(world.runtime->start_all()));
    EXPECT_EQ(world.runtime->status("bad/id").error_code, "SPAWN_FAILED");
    ASSERT_TRUE(world.statuses->wait_for_status("quits", PluginRuntimeStatus::Error));
    EXPECT_EQ(world.runtime->status("quits").error_code, "PROCESS_EXITED");
}

// Returns the first helper id in the log, or -1 while none is there, so it can be polled. The
// pattern is anchored at the end of the line so that a longer text does not match.
int helper_pid_in(const std::vector<std::string>& lines) {
    std::smatch helper;
    for (const auto& line : lines) {
        if (std::regex_search(line, helper, std::regex(" INFO helper (\\d+)$"))) return std::stoi(helper[1]);
    }
    return -1;
}

// The target of a descriptor of process `pid` ("pipe:[123]"), empty when there is none.
std::string descriptor_target(const std::string& pid, int descriptor) {
    std::error_code error;
    const auto target = fs::read_symlink("/proc/" + pid + "/fd/" + std::to_string(descriptor), error);
    return error ? std::string() : target.string();
}

// A pipe has the same "pipe:[number]" name in every process that holds an end of it, so the name
// read from the helper can be searched for among this process's own descriptors.
bool this_process_holds(const std::string& target) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code read_error;
        // A descriptor can close between being listed and being read, for instance the one used
        // for the listing, so a failed read does not count as a match.
        if (fs::read_symlink(entry.path(), read_error).string() == target && !read_error) return true;
    }
    return false;
}

// The helper leaves the plugin's group, so ending the group does not reach it, yet it keeps the
// write end of the output pipe open. The host must neither kill it nor wait for the pipe to end.
TEST(PluginRuntime, AProgramThatLeftThePluginsGroupOutlivesItsEndAndNoLongerHoldsTheHost) {
    struct Case {
        const char* title;
        bool time_out;
    };
    for (const Case test : {Case{"stop", false}, Case{"handshake time-out", true}}) {
        SCOPED_TRACE(test.title);
        // 1500 ms gives the plugin time to start its helper and log its id before the time-out
        // kills it.
        World world(test.time_out ? std::chrono::milliseconds(1500) : std::chrono::seconds(30));
        must(world.runner.run(world.runtime->start(world.plugin("holder", "leaves_detached_helper.js"))));
        const int pid = world.pid_of("holder");
        int helper = -1;
        ASSERT_TRUE(
            eventually([&] { return (helper = helper_pid_in(file_lines(world.log_of("holder")))) > 0; }));
        ASSERT_FALSE(process_gone(helper));
        // The helper writes into the plugin's own output pipe, which the host reads.
        const std::string pipe = descriptor_target(std::to_string(helper), 1);
        ASSERT_TRUE(pipe.starts_with("pipe:")) << pipe;
        ASSERT_TRUE(this_process_holds(pipe));
        const auto began = std::chrono::steady_clock::now();
        if (test.time_out) {
            ASSERT_TRUE(world.statuses->wait_for("holder", [](const auto& entry) {
                return entry.error_code == std::optional<std::string>("HANDSHAKE_TIMEOUT");
            }));
        } else {
            must(world.runner.run(world.runtime->stop("holder")));
            EXPECT_EQ(world.runtime->status("holder").status, PluginRuntimeStatus::Stopped);
            // Waiting for the end of the pipe would last as long as the helper lives, so a stop
            // within 4 seconds shows that the drain has a limit.
            EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
        }
        EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
        // The pipes are closed after the bounded drain, while the program goes on.
        EXPECT_TRUE(eventually([&] { return !this_process_holds(pipe); }));
        EXPECT_FALSE(process_gone(helper));
        // The runtime is free of it: a shutdown waits for nothing.
        must(world.runner.run(world.runtime->stop_all()));
        // The helper has to survive the stop, the drain and the shutdown. No other code here ends
        // it, so the test kills it afterwards.
        EXPECT_FALSE(process_gone(helper));
        ::kill(helper, SIGKILL);
    }
}

// "member <pid> detached <pid>" from the plugin's log.
std::pair<int, int> group_helpers_in(const std::vector<std::string>& lines) {
    std::smatch found;
    for (const auto& line : lines) {
        if (std::regex_search(line, found, std::regex(" INFO member (\\d+) detached (\\d+)$")))
            return {std::stoi(found[1]), std::stoi(found[2])};
    }
    // Callers poll until the first id is above 0, so this pair means that the line has not been
    // logged yet.
    return {-1, -1};
}

// A process that has gone has no stat file, which gives no lines and so no identity. A zombie
// still has one and is marked as such.
std::optional<ProcessIdentity> identity_of(pid_t pid) {
    const auto lines = file_lines("/proc/" + std::to_string(pid) + "/stat");
    return lines.empty() ? std::nullopt : parse_process_stat(lines.front());
}

// True once the record says its run was alive after `pid` started.
bool renewed_after(const fs::path& record_path, pid_t pid) {
    // The comparison is strict because times are whole ticks: when both fall into the same tick,
    // nothing says which came first. A missing or damaged record counts as not renewed yet.
    const auto lines = file_lines(record_path);
    const auto record = lines.empty() ? std::nullopt : parse_group_record(lines.front());
    const auto identity = identity_of(pid);
    return record && identity && record->alive && *record->alive > identity->start_ticks;
}

// A host that starts one plugin whose helpers stay in its group or leave it, records the group,
// says the ids and waits to be killed.
[[noreturn]] void run_crashing_host() {
    World world(std::chrono::seconds(30), {}, fs::path(std::getenv("PLUGIN_RECORDS")));
    must(world.runner.run(world.runtime->start(world.plugin("deck", "leaves_group_members.js"))));
    std::pair<int, int> helpers{-1, -1};
    // _Exit leaves at once with a code of its own, without running the World's destructor.
    if (!eventually([&] { return (helpers = group_helpers_in(file_lines(world.log_of("deck")))).first > 0; }))
        std::_Exit(3);
    // Written last, so a reader that gets all three ids knows that the helpers run. The stream is
    // a temporary and closes at the end of the statement, which puts the text into the file before
    // the endless wait.
    std::ofstream(std::getenv("PLUGIN_PID_FILE"))
        << world.pid_of("deck") << " " << helpers.first << " " << helpers.second << "\n";
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The name has to equal the one that the crash test passes to ChildProcess.
const quorvane::testing::ChildRole crashing_host_role("crashing-host", []() -> int { run_crashing_host(); });

// The application's start: it ends what the records name, then says it runs and waits.
[[noreturn]] void run_starting_host() {
    World world(std::chrono::seconds(30), {}, fs::path(std::getenv("PLUGIN_RECORDS")));
    // This comes before the pid file is written, so the file's existence shows that the clean-up
    // is over and that this process survived it.
    world.runtime->end_left_over_processes();
    std::ofstream(std::getenv("PLUGIN_PID_FILE")) << ::getpid() << "\n";
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Started by run_in_fresh_pid_namespace, which passes this name through the environment.
const quorvane::testing::ChildRole starting_host_role("starting-host", []() -> int { run_starting_host(); });

// Declared here because the role below calls it, while its body needs helpers defined further
// down.
void run_in_fresh_pid_namespace();

// Its checks are GoogleTest's, outside any test: a failed one marks the ad hoc result.
const quorvane::testing::ChildRole pid_namespace_role("pid-namespace", []() -> int {
    // The parent test reads this line as proof that the namespace exists. It is flushed at once,
    // so it arrives even when a later step ends the process.
    std::printf("in a PID namespace of its own\n");
    std::fflush(stdout);
    run_in_fresh_pid_namespace();
    std::fflush(stdout);
    // The exit code carries the outcome to the parent test, since a failed check in this process
    // is not visible there.
    return ::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed() ? 1 : 0;
});

// A host that starts one plugin, says its process id and waits to be killed.
const quorvane::testing::ChildRole plugin_host_role("plugin-host", []() -> int {
    testing::TaskRunner runner{2};
    // Needs Node on the machine. The repeating timer keeps the program running until it is killed.
    SpawnRequest request{.program = *resolve_node_program(),
                         .arguments = {"-e", "setInterval(() => {}, 1000)"}};
    auto child = ChildProcess::spawn(runner.executor(), request);
    if (!child) return 2;
    std::ofstream(std::getenv("PLUGIN_PID_FILE")) << (*child)->pid() << "\n";
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
});

TEST(PluginRuntime, APluginProcessDoesNotOutliveAKilledApplication) {
    testing::TempFolder temp;
    const fs::path pid_file = temp.path() / "plugin.pid";
    testing::ChildProcess host("plugin-host", {{"PLUGIN_PID_FILE", pid_file.string()}});
    int plugin = -1;
    // The host creates the file before its text is complete, so a missing or empty line means
    // trying again.
    ASSERT_TRUE(eventually([&] {
        std::ifstream stream(pid_file);
        std::string line;
        if (!std::getline(stream, line) || line.empty()) return false;
        plugin = std::stoi(line);
        return true;
    }));
    ASSERT_FALSE(process_gone(plugin));
    // SIGKILL cannot be caught, so the host runs no destructor and no handler. Whatever ends the
    // plugin now must work without the host's help.
    ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
    (void)host.wait();
    EXPECT_TRUE(eventually([&] { return process_gone(plugin); }));
    // Cleans up when the expectation has failed, so that the plugin does not stay behind after the
    // test.
    if (!process_gone(plugin)) ::kill(plugin, SIGKILL);
}

TEST(PluginRuntime, AStartAfterItsFolderWasReplacedLogsIntoTheNewFolder) {
    World world;
    const auto entry = world.plugin("deck", "prints_on_stderr.js");
    const fs::path folder = world.temp.path() / "plugins" / "deck";
    // The fixture's output follows this file, which lets the log lines tell the old folder from
    // the new one.
    std::ofstream(folder / "version.json") << R"({"version":"1"})";
    must(world.runner.run(world.runtime->start(entry)));
    ASSERT_TRUE(eventually([&] { return has_line(file_lines(world.log_of("deck")), "ERROR", "version 1"); }));

    // An update: the old folder moves aside while its process still runs, a new one takes its place.
    const fs::path displaced = world.temp.path() / "displaced";
    // A rename does not disturb open files: a log that the first process holds open is now the one
    // under displaced. The restart must therefore open the log by its path again, or "version 2"
    // would land in the old folder.
    fs::rename(folder, displaced);
    fs::create_directories(folder);
    fs::copy_file(fixtures / "prints_on_stderr.js", folder / "main.js");
    std::ofstream(folder / "version.json") << R"({"version":"2"})";
    must(world.runner.run(world.runtime->start(entry)));
    EXPECT_TRUE(eventually([&] { return has_line(file_lines(world.log_of("deck")), "ERROR", "version 2"); }));
    EXPECT_FALSE(has_line(file_lines(displaced / "logs" / "deck.log"), "ERROR", "version 2"));
}

TEST(PluginRuntime, APluginsProcessGroupIsRecordedWhileItRunsAndForgottenOnceItEnds) {
    testing::TempFolder records;
    World world(std::chrono::seconds(30), {}, records.path() / "plugin-processes");
    must(world.runner.run(world.runtime->start(world.plugin("deck", "connects_back.js"))));
    const int pid = world.pid_of("deck");
    // The record is named after the group id, which equals the plugin's process id because the
    // plugin leads its group.
    const fs::path record = records.path() / "plugin-processes" / (std::to_string(pid) + ".json");
    // The record must exist as soon as start returns; a crash right afterwards would otherwise
    // leave a group that nobody knows of.
    ASSERT_TRUE(fs::exists(record));
    const auto parsed = parse_group_record(file_lines(record).front());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->plugin, "deck");
    EXPECT_EQ(parsed->group, pid);
    // Readable and writable by the owner and nobody else, mode 0600.
    EXPECT_EQ(fs::status(record).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    must(world.runner.run(world.runtime->stop("deck")));
    EXPECT_TRUE(eventually([&] { return !fs::exists(record); }));
}

TEST(PluginRuntime, TheNextStartEndsWhatACrashedRunLeftInAPluginsGroupButNotWhatLeftIt) {
    testing::TempFolder temp;
    const fs::path pid_file = temp.path() / "pids";
    const fs::path folder = temp.path() / "plugin-processes";
    // Both paths travel in the environment. The records folder belongs to this test, so it
    // outlives the host and can be handed to the next runtime.
    testing::ChildProcess host("crashing-host",
                               {{"PLUGIN_PID_FILE", pid_file.string()}, {"PLUGIN_RECORDS", folder.string()}});
    int plugin = -1;
    int member = -1;
    int detached = -1;
    ASSERT_TRUE(eventually([&] {
        std::ifstream stream(pid_file);
        return static_cast<bool>(stream >> plugin >> member >> detached);
    }));
    // The crash comes once the running host has said it was alive after the member started.
    ASSERT_TRUE(eventually([&] { return renewed_after(folder / (std::to_string(plugin) + ".json"), member); }));
    // Killed any earlier, the host might leave a record whose last sign of life is older than the
    // member. Such a member is spared, because it could belong to a later program.
    ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
    (void)host.wait();
    // The plugin goes with the application; its group's other member stays, as does the helper
    // in a session of its own.
    ASSERT_TRUE(eventually([&] { return process_gone(plugin); }));
    // Gives both helpers time to go if the host's death took them along, so that the next checks
    // mean something.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_FALSE(process_gone(member));
    ASSERT_FALSE(process_gone(detached));

    log::CaptureSink capture;
    // This World stands for the next start: a new runtime that shares nothing with the crashed one
    // but the records folder.
    World next(std::chrono::seconds(30), {}, folder);
    next.runtime->end_left_over_processes();
    EXPECT_TRUE(eventually([&] { return process_gone(member); }));
    EXPECT_FALSE(process_gone(detached));
    // The warning lists just the processes it ended: the member, but neither the plugin, which was
    // gone already, nor the detached helper.
    EXPECT_TRUE(capture.contains(log::Level::Warn, "plugin::runtime",
                                 "Ended processes left over by a Plugin of an earlier run",
                                 {{"plugin", "deck"}, {"group", std::to_string(plugin)},
                                  {"processes", std::to_string(member)}}));
    EXPECT_TRUE(fs::is_empty(folder));
    // A second start finds nothing left to end.
    log::CaptureSink again;
    // With its record removed, the group is not looked at again, and a fresh sink shows that
    // nothing is logged.
    next.runtime->end_left_over_processes();
    EXPECT_TRUE(again.events().empty());
    ::kill(detached, SIGKILL);
    if (!process_gone(member)) ::kill(member, SIGKILL);
}

// A process of this test in a group of its own that only a kill ends.
struct GroupLeader {
    // Parent and child both call setpgid because either may run first after the fork. Whichever is
    // first sets the group, so neither goes on while the child is still in the test's own group.
    GroupLeader() {
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::pause();
            // If pause ever returns, the child must leave here instead of running on in a copy of
            // the test.
            std::_Exit(0);
        }
        ::setpgid(pid, pid);
    }
    ~GroupLeader() {
        // A test that has already reaped the child sets pid to -1. Passing that on to kill would
        // signal every process this one may signal, and 0 would signal its own group.
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
};

// The kernel makes this id anew at each boot. Process ids and start ticks begin again then, so a
// record means something only within the boot that wrote it.
std::string boot_id() {
    std::ifstream stream("/proc/sys/kernel/random/boot_id");
    std::string text;
    stream >> text;
    return text;
}

// Each case alters one detail of a true record about a living group. Only the unaltered one may
// lead to a kill, since a wrong match would end another program's processes.
TEST(PluginRuntime, ALeftOverRecordEndsOnlyTheGroupItProvablyNames) {
    struct Case {
        const char* title;
        // Changes the true record of the live group.
        std::function<std::string(GroupRecord)> record;
        bool ended;
    };
    const std::vector<Case> cases = {
        {"the group it recorded", [](GroupRecord record) { return format_group_record(record); }, true},
        {"its id now names another process",
         [](GroupRecord record) {
             record.leader_start -= 1;
             return format_group_record(record);
         },
         false},
        {"recorded in another boot",
         [](GroupRecord record) {
             record.boot = "00000000-0000-0000-0000-000000000000";
             return format_group_record(record);
         },
         false},
        {"another session",
         [](GroupRecord record) {
             record.session += 1;
             return format_group_record(record);
         },
         false},
        {"a damaged record", [](GroupRecord) { return std::string("{\"plugin\":\"deck\",\"group\":"); }, false},
        {"an older record that does not say when its run was alive",
         [](GroupRecord record) {
             // Without this value nothing shows that the members already existed during the
             // recorded run, so they are left alone.
             record.alive.reset();
             return format_group_record(record);
         },
         false},
        {"every member started after its run was last alive",
         [](GroupRecord record) {
             // Equal ticks are not enough: the run must have been alive in a later tick than the
             // one in which the member started.
             record.alive = record.leader_start;
             return format_group_record(record);
         },
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.title);
        testing::TempFolder temp;
        GroupLeader leader;
        std::optional<ProcessIdentity> identity;
        // The child may not have joined its own group yet, so the identity is read again until the
        // group is its own id. Its stat file is there throughout, because the child has not been
        // reaped.
        ASSERT_TRUE(eventually([&] {
            identity = parse_process_stat(file_lines("/proc/" + std::to_string(leader.pid) + "/stat").front());
            return identity && identity->group == leader.pid;
        }));
        // A run alive after the leader started (ticks are whole: the next one).
        ASSERT_TRUE(eventually([&] { return ticks_now() > identity->start_ticks; }));
        const GroupRecord truth{.plugin = "deck",
                                .group = leader.pid,
                                .session = identity->session,
                                .leader_start = identity->start_ticks,
                                .boot = boot_id(),
                                .alive = ticks_now()};
        fs::create_directories(temp.path() / "records");
        std::ofstream(temp.path() / "records" / (std::to_string(leader.pid) + ".json")) << test.record(truth);
        const auto ended = ProcessGroupRecords(temp.path() / "records").end_left_over();
        // The result has one element for each group that was ended, so a spared group gives an
        // empty list.
        EXPECT_EQ(ended.size(), test.ended ? 1u : 0u);
        int status = 0;
        // Where a kill is expected, this waits for the child's end. Otherwise WNOHANG returns 0
        // for a child that still lives, so the test does not hang on it.
        const bool killed = ::waitpid(leader.pid, &status, test.ended ? 0 : WNOHANG) == leader.pid;
        EXPECT_EQ(killed, test.ended);
        if (killed) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            // After waitpid the id is free for another process, so the destructor must not signal
            // it.
            leader.pid = -1;
        }
        // The record goes in every case, also when it is damaged or its group was spared.
        EXPECT_TRUE(fs::is_empty(temp.path() / "records"));
    }
}

// In a PID namespace of this test's own, the next process gets the id `pid`: `body` runs in it.
pid_t fork_with_id(pid_t pid, const std::function<void()>& body) {
    {
        // The kernel hands out the number after the last one used, so writing 299 makes the next
        // process 300. The inner block closes the file, and so writes the number, before the fork.
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        last << (pid - 1);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Another process may have taken the id in between, or the number was not accepted; the
        // child then leaves with 90 without running its body. Callers compare the returned id as
        // well.
        if (::getpid() != pid) std::_Exit(90);
        body();
        std::_Exit(0);
    }
    return child;
}

// The live (not zombie) processes whose group is `group`.
std::vector<pid_t> live_members_of(pid_t group) {
    std::vector<pid_t> members;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the folders with purely numeric names are processes; /proc has many other entries.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto identity = identity_of(std::stoi(name));
        // A process can end between the listing and this read and then has no identity. Zombies
        // are left out because they have ended and merely await their parent.
        if (identity && identity->group == group && !identity->zombie) members.push_back(std::stoi(name));
    }
    return members;
}

void start_sleep() {
    // The new process inherits its caller's group, which is how the wrapper fills a group before
    // it exits. The exit after the exec matters only when sleep cannot be run.
    if (::fork() == 0) {
        ::execlp("sleep", "sleep", "1000", nullptr);
        std::_Exit(91);
    }
}

// A run that recorded the group of a leader with the id `group`, and whose leader has since gone:
// `before_its_end` runs while the leader is alive, and may start members in its group.
void record_a_run_that_ended(const fs::path& folder, pid_t group,
                             const std::function<void(const ProcessGroupRecords&)>& before_its_end) {
    const pid_t leader = fork_with_id(group, [] {
        ::setpgid(0, 0);
        while (true) ::pause();
    });
    ASSERT_EQ(leader, group);
    ::setpgid(leader, leader);
    // As a failed check here only leaves this function, a caller may go on without a record.
    ASSERT_TRUE(eventually([&] { return identity_of(leader) && identity_of(leader)->group == leader; }));
    {
        // The object's scope ends while the leader still lives, so the record stays on disk as it
        // would after a crash.
        ProcessGroupRecords records(folder, std::chrono::hours(1));
        ASSERT_TRUE(records.record("deck", leader));
        before_its_end(records);
    }
    ::kill(leader, SIGKILL);
    ::waitpid(leader, nullptr, 0);
    // The ids that come next start in a later tick than the run's last sign of life.
    const auto ended = ticks_now();
    // The wait keeps the two times apart. In the same tick, a later process with the same id could
    // not be told from one of the recorded run.
    ASSERT_TRUE(eventually([&] { return ticks_now() > ended; }));
}

// All are signalled before any is waited for. The waiting works for orphans too, because this runs
// as process 1 of its namespace, which becomes their parent.
void end_all(const std::vector<pid_t>& processes) {
    for (const pid_t pid : processes) ::kill(pid, SIGKILL);
    for (const pid_t pid : processes) ::waitpid(pid, nullptr, 0);
}

// Runs as process 1 of a PID namespace of its own, with its own /proc, where it chooses the ids.
void run_in_fresh_pid_namespace() {
    // Choosing ids and adopting orphans both depend on being process 1 here, so nothing else is
    // tried without it.
    ASSERT_EQ(::getpid(), 1);
    const fs::path folder = fs::path(std::getenv("PLUGIN_RECORDS"));
    {
        SCOPED_TRACE("a group id brought back for two programs whose first process has ended");
        // The callback is empty: this run leaves nothing in group 300 except a record that names
        // it.
        record_a_run_that_ended(folder / "reused", 300, [](const ProcessGroupRecords&) {});
        // The wrapper takes id 300 again, makes itself a group leader, starts two sleeps in that
        // group and exits. What remains is a group with the recorded id, no leader and two
        // unrelated members.
        const pid_t wrapper = fork_with_id(300, [] {
            ::setpgid(0, 0);
            start_sleep();
            start_sleep();
        });
        ASSERT_EQ(wrapper, 300);
        ::waitpid(wrapper, nullptr, 0);
        std::vector<pid_t> sleeps;
        ASSERT_TRUE(eventually([&] { return (sleeps = live_members_of(300)).size() == 2; }));
        // Both sleeps started after the record's last sign of life, so neither can belong to the
        // recorded run and nothing is ended.
        EXPECT_TRUE(ProcessGroupRecords(folder / "reused").end_left_over().empty());
        // A kill takes effect a little later, so the members are compared again after a pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(live_members_of(300), sleeps);
        EXPECT_TRUE(fs::is_empty(folder / "reused"));
        end_all(sleeps);
    }
    {
        SCOPED_TRACE("what a crashed run left in its plugin's group");
        pid_t member = -1;
        // The member is forked by this process, not by the leader, and then moved into group 400.
        // That is why its end can be awaited here with waitpid.
        record_a_run_that_ended(folder / "crashed", 400, [&](const ProcessGroupRecords& records) {
            // The leader's child, in its group.
            member = fork_with_id(420, [] {
                ::setpgid(0, 400);
                ::execlp("sleep", "sleep", "1000", nullptr);
            });
            ::setpgid(member, 400);
            ASSERT_TRUE(eventually([&] { return identity_of(member) && identity_of(member)->group == 400; }));
            // The running application says once more that it is alive.
            const auto started = identity_of(member)->start_ticks;
            ASSERT_TRUE(eventually([&] { return ticks_now() > started; }));
            // This moves the record's last sign of life past the member's start. Without it the
            // member would look like a later program, as in the block above.
            records.renew();
        });
        const auto ended = ProcessGroupRecords(folder / "crashed").end_left_over();
        ASSERT_EQ(ended.size(), 1u);
        // The leader has been killed and reaped by then, so the member is the one process
        // reported.
        EXPECT_EQ(ended.front().processes, std::vector<pid_t>{member});
        int status = 0;
        EXPECT_EQ(::waitpid(member, &status, 0), member);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    struct Start {
        const char* title;
        pid_t group;
        // Makes the record say its run was alive after the application started, so that only the
        // rule of never ending its own group keeps it.
        bool alive_later;
    };
    // In the first case the start time alone protects the application, which began after the
    // recorded run was last alive. The second takes that protection away.
    for (const Start& start : {Start{"the application started into a group of a recorded id", 500, false},
                               Start{"... whose record seems to name it", 600, true}}) {
        SCOPED_TRACE(start.title);
        const fs::path records = folder / std::to_string(start.group);
        record_a_run_that_ended(records, start.group, [](const ProcessGroupRecords&) {});
        const fs::path record_path = records / (std::to_string(start.group) + ".json");
        if (start.alive_later) {
            auto record = parse_group_record(file_lines(record_path).front());
            ASSERT_TRUE(record);
            // Lies far beyond the start of the application, so the time comparison would count it
            // as a member of the recorded run.
            record->alive = ticks_now() + 100000;
            std::ofstream(record_path) << format_group_record(*record);
        }
        const fs::path pid_file = folder / ("application-" + std::to_string(start.group));
        // A wrapper that puts the application in the background, in the wrapper's group, and ends.
        const pid_t wrapper = fork_with_id(start.group, [&] {
            ::setpgid(0, 0);
            ::setenv(testing::child_role_variable, "starting-host", 1);
            ::setenv("PLUGIN_RECORDS", records.c_str(), 1);
            ::setenv("PLUGIN_PID_FILE", pid_file.c_str(), 1);
            // The second fork gives the application an id other than the group's, while it stays
            // in the group. When the wrapper exits, the group has lost its leader, as after a
            // start from a shell script.
            if (::fork() == 0) {
                ::execl("/proc/self/exe", "/proc/self/exe", nullptr);
                std::_Exit(92);
            }
        });
        ASSERT_EQ(wrapper, start.group);
        ::waitpid(wrapper, nullptr, 0);
        pid_t application = -1;
        // The starting host writes this file after its clean-up, so reading an id from it shows
        // that the application did not end itself.
        const bool started = eventually([&] {
            std::ifstream stream(pid_file);
            return static_cast<bool>(stream >> application);
        });
        const auto members = live_members_of(start.group);
        EXPECT_TRUE(started);
        // Exactly one process may be left in the group, the application; its absence would mean
        // that it was killed as a leftover.
        ASSERT_EQ(members.size(), 1u);
        EXPECT_TRUE(!started || members.front() == application);
        // The record is dropped even though its group was spared, so later starts do not weigh it
        // again.
        EXPECT_TRUE(fs::is_empty(records));
        end_all(members);
    }
}

// The group ids of another program are taken for a plugin's only where ids come back: in a
// PID namespace of the test's own, the test chooses them.
TEST(PluginRuntime, AGroupIdBroughtBackForOtherProgramsIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace of the test's own needs root";
    testing::TempFolder temp;
    // unshare forks so that the test program becomes process 1 of the new namespace, and mounts a
    // /proc that shows the ids valid inside it.
    testing::ChildProcess inside("pid-namespace", {{"PLUGIN_RECORDS", temp.path().string()}},
                                 {"unshare", "--pid", "--fork", "--mount-proc"});
    // Read to its end before asking for the exit code, so the child cannot block on a full pipe.
    const std::string output = inside.read_output();
    const int code = inside.exit_code();
    // Nothing said at all: the namespace could not be made (unshare says why on standard error).
    if (code != 0 && output.empty()) GTEST_SKIP() << "no PID namespace could be made";
    EXPECT_EQ(code, 0) << output;
    // An exit code of 0 alone would also fit a child that never took its role; the line shows that
    // the checks ran.
    EXPECT_NE(output.find("in a PID namespace of its own"), std::string::npos) << output;
}

TEST(PluginRuntime, AProcessStatusLineIsReadPastACommandNameOfAnyShape) {
    struct Case {
        std::string line;
        std::optional<ProcessIdentity> identity;
    };
    // Fields 7 to 21, the start time (field 22), then two more.
    const std::string tail = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 987654 17 18\n";
    // After the name come the state, the parent, the group and the session, so "S 1 42 7" means
    // group 42 in session 7. A command name may contain spaces and brackets: in "(a) b) (c) Z" it
    // ends at the last closing bracket, and Z marks a zombie. Lines that stop before the start
    // time, lack the brackets or have no number for the group give nothing.
    const std::vector<Case> cases = {
        {"42 (node) S 1 42 7" + tail, ProcessIdentity{.group = 42, .session = 7, .start_ticks = 987654}},
        {"42 (a) b) (c) Z 1 42 7" + tail,
         ProcessIdentity{.group = 42, .session = 7, .start_ticks = 987654, .zombie = true}},
        {"42 (node) S 1 42 7 1 2 3\n", std::nullopt},
        {"42 node S 1 42 7" + tail, std::nullopt},
        {"42 (node) S 1 -x 7" + tail, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        const auto identity = parse_process_stat(test.line);
        // A mismatch ends the test here, so both sides hold a value when they are compared below.
        ASSERT_EQ(identity.has_value(), test.identity.has_value());
        if (!identity) continue;
        EXPECT_EQ(identity->group, test.identity->group);
        EXPECT_EQ(identity->session, test.identity->session);
        EXPECT_EQ(identity->start_ticks, test.identity->start_ticks);
        EXPECT_EQ(identity->zombie, test.identity->zombie);
    }
}

// A program started without a session of its own (under an init that never called setsid) runs
// in session 0, and its plugins' records must still be read back.
TEST(PluginRuntime, AGroupRecordIsReadBackInAnySessionButNamesNoImpossibleGroup) {
    // The arguments are pasted in as JSON text, so a case can give the boot as a number instead of
    // a string. The optional time of last life is missing, and the record must still be readable.
    const auto record_text = [](std::string group, std::string session, std::string boot = "\"b\"") {
        return "{\"plugin\":\"deck\",\"group\":" + group + ",\"session\":" + session +
               ",\"started\":12,\"boot\":" + boot + "}";
    };
    struct Case {
        std::string text;
        bool read;
    };
    // Group ids run from 2 to 4194304, which is Linux's upper limit for process ids. 0 and 1 are
    // refused because signalling such a group would hit the caller's own group or every process.
    // Session 0 is accepted but a negative one is not, and the boot must be a string with content.
    const std::vector<Case> cases = {
        {record_text("4242", "0"), true},         {record_text("4242", "1"), true},
        {record_text("4242", "4242"), true},      {record_text("4194304", "7"), true},
        {record_text("1", "0"), false},           {record_text("0", "0"), false},
        {record_text("4242", "-1"), false},       {record_text("4194305", "7"), false},
        {record_text("4242", "7", "\"\""), false}, {record_text("4242", "7", "3"), false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        const auto record = parse_group_record(test.text);
        ASSERT_EQ(record.has_value(), test.read);
        if (!record) continue;
        // Writing a record and reading it again must keep its values, session 0 included, since
        // the next run knows nothing but the file.
        const auto again = parse_group_record(format_group_record(*record));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->group, record->group);
        EXPECT_EQ(again->session, record->session);
        EXPECT_EQ(again->leader_start, 12u);
    }
}

}  // namespace
}  // namespace quorvane::plugin
