/*
 * Drives Lifecycle through start-up, exit and restart with fake plugins, grants and servers, and
 * checks what is stopped, in which order and how often. The recording fakes write into a shared
 * Journal from coroutines on the fixture's pool, and the test thread reads it. A Gate holds a fake
 * stop half way, so that another request or a time limit meets a shutdown still running.
 * finish_startup has to come before a shutdown can end, because an earlier request waits for it.
 * The last test starts this program as a child, since a run out bound ends its process.
 */
#include "desktop/lifecycle/lifecycle.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/lifecycle/shutdown_bound.hpp"
#include "desktop/window/window_layer.hpp"
#include "server/control/control_file.hpp"
#include "kit/async/one_shot.hpp"
#include "kit/log/log.hpp"
#include "tests/support/server/test_server.hpp"

// POSIX leaves this declaration to the program. The last test passes it to posix_spawn, so the
// child inherits the mark variable set just before.
extern char** environ;

namespace quorvane::desktop {
namespace {

// The process that a run out shutdown bound started again: it leaves a mark and ends at once,
// before any test runs.
constexpr const char* restarted_variable = "QUORVANE_TEST_RESTARTED_MARK";
// Runs during static initialisation, ahead of main. Both variables are needed: the child of the
// last test has the mark but is not armed yet, so it goes on to run its test. That test arms the
// environment, and the copy started by the bound then finds both. With the mark alone, the first
// child would write the file itself and nothing would be proved.
const bool restarted_run = [] {
    const char* mark = std::getenv(restarted_variable);
    if (mark == nullptr || std::getenv("QUORVANE_TEST_RESTART_ARMED") == nullptr) return false;
    std::ofstream(mark) << "started again";
    // _Exit runs no destructors, but the temporary stream above is already destroyed at the end of
    // its statement, so the mark is on disk by now.
    std::_Exit(0);
}();

namespace fs = std::filesystem;
using testing::block_on;
using testing::safety_limit;

// The order in which the parts were stopped.
class Journal {
public:
    // Called from coroutines on the pool's threads while the test thread may be reading, hence the
    // lock.
    void add(std::string step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    // Returns a copy made under the lock, so a comparison is not disturbed by a step added
    // meanwhile.
    [[nodiscard]] std::vector<std::string> steps() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
};

// Opened from the test's thread; awaited on the pool.
class Gate {
public:
    // The two halves are kept in optionals so that open can destroy the sender on its own while
    // the receiver stays in place for pass.
    Gate() {
        auto [sender, receiver] = async::OneShot<std::monostate>::make();
        sender_.emplace(std::move(sender));
        receiver_.emplace(std::move(receiver));
    }
    // No value is ever sent through the gate. The wait ends because the sender is gone, so what
    // receive yields says nothing and is dropped.
    boost::asio::awaitable<void> pass() { (void)co_await receiver_->receive(); }
    // Resetting an empty optional does nothing, so opening the gate a second time is harmless.
    void open() { sender_.reset(); }

private:
    std::optional<async::OneShot<std::monostate>::Sender> sender_;
    std::optional<async::OneShot<std::monostate>::Receiver> receiver_;
};

class FakePlugins final : public PluginStopper {
public:
    explicit FakePlugins(Journal& journal) : journal_(journal) {}
    // Counts the call and signals entered before it waits at the gate, so a test can tell that a
    // stop is in progress. The journal entry comes after the gate but before the throw or the
    // failure: a stop that goes wrong is still recorded as "plugins".
    boost::asio::awaitable<Result<void, domain::DomainError>> stop_all() override {
        ++calls;
        entered.set_value_once();
        if (gate) co_await gate->pass();
        journal_.add("plugins");
        if (throws) throw std::runtime_error("stop exploded");
        // fetch_sub gives the value from before the subtraction. With failures = 1 the first call
        // sees 1 and fails, a second would see 0 and succeed; with the default 0 the first call
        // already succeeds.
        if (failures.fetch_sub(1) > 0) co_return fail(domain::DomainError(domain::DomainError::PluginNotFound{"slow"}));
        co_return Result<void, domain::DomainError>{};
    }

    // A promise throws when its value is set twice, so the once_flag lets stop_all signal on every
    // call while only the first one counts.
    struct Entered {
        std::promise<void> promise;
        std::once_flag once;
        void set_value_once() {
            std::call_once(once, [this] { promise.set_value(); });
        }
    } entered;
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    bool throws = false;
    // Not owned; null means that the stop does not wait. The test that sets it keeps the gate on
    // its own stack.
    Gate* gate = nullptr;

private:
    Journal& journal_;
};

class FakeGrants final : public GrantRevoker {
public:
    explicit FakeGrants(Journal& journal) : journal_(journal) {}
    boost::asio::awaitable<void> revoke_all() override {
        journal_.add("grants");
        co_return;
    }

private:
    Journal& journal_;
};

class FakeServers final : public RunningServers {
public:
    explicit FakeServers(Journal& journal) : journal_(journal) {}
    boost::asio::awaitable<void> stop() override {
        ++stops;
        journal_.add("servers");
        co_return;
    }
    // Written on a pool thread and read by the test, hence atomic.
    std::atomic<int> stops{0};

private:
    Journal& journal_;
};

// Servers whose stop does not return until the gate opens.
class StuckServers final : public RunningServers {
public:
    explicit StuckServers(Gate& gate) : gate_(gate) {}
    boost::asio::awaitable<void> stop() override { co_await gate_.pass(); }

private:
    Gate& gate_;
};

// Tries one real TCP connection to the loopback address and closes it again. True means something
// is listening on the port at this moment; a refused connection gives false.
bool accepts_connections(std::uint16_t port) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(descriptor);
    return connected;
}

// The developer control channel as the real server stops it: after the HTTP server, deleting the
// control file.
class RecordingControlChannel final : public server::ControlChannelHandle {
public:
    // The port comes as a pointer because the channel is handed to the server before the server
    // has bound. The test fills the variable in after start, and stop reads it only then.
    RecordingControlChannel(Journal& journal, fs::path control_file, std::uint16_t* http_port)
        : journal_(journal), control_file_(std::move(control_file)), http_port_(http_port) {}
    boost::asio::awaitable<void> stop() override {
        // Folds the order check into the journal text: the entry itself tells whether the HTTP
        // port was still open when the control channel was stopped.
        journal_.add(accepts_connections(*http_port_) ? "control channel (http still open)"
                                                      : "control channel (http closed)");
        server::remove_control_file(control_file_);
        co_return;
    }

private:
    Journal& journal_;
    fs::path control_file_;
    std::uint16_t* http_port_;
};

class LifecycleTest : public ::testing::Test {
protected:
    LifecycleTest() : pool_(4) { pool_.start(); }
    // The pool is stopped and joined in the destructor's body, ahead of the members. The fakes and
    // the journal are declared after the pool and so are destroyed before it; a coroutine still
    // running then would use them after their end.
    ~LifecycleTest() override {
        pool_.stop();
        pool_.join();
    }

    // Each lifecycle gets a fresh port record but shares the fixture's fakes, so their counters
    // and the journal add up across lifecycles made in one test.
    std::shared_ptr<Lifecycle> make_lifecycle(std::shared_ptr<ShutdownBound> bound = nullptr) {
        return std::make_shared<Lifecycle>(async::PoolExecutor(pool_.executor()), plugins_, std::make_shared<HttpPortRecord>(), grants_,
                                           std::move(bound));
    }
    // Runs the coroutine on the pool and blocks the test's thread for the result.
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return block_on(pool_.executor(), std::move(task));
    }
    // Spawns without waiting, for requests that have to overlap. The future delivers the result,
    // or rethrows what the coroutine threw.
    template <typename T>
    std::future<T> start(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(pool_.executor(), std::move(task), boost::asio::use_future);
    }

    async::TaskPool pool_;
    // Has to stay above the two fakes: their initialisers below take a reference to it.
    Journal journal_;
    std::shared_ptr<FakePlugins> plugins_ = std::make_shared<FakePlugins>(journal_);
    std::shared_ptr<FakeGrants> grants_ = std::make_shared<FakeGrants>(journal_);
};

TEST_F(LifecycleTest, StopsPluginsThenTheHttpServerThenTheControlChannelOnce) {
    testing::TestServer server;
    const fs::path control_file = server.root().path() / std::string(server::control_file_name);
    std::uint16_t http_port = 0;
    server.start(std::make_shared<RecordingControlChannel>(journal_, control_file, &http_port));
    // Known only now that the server has bound; the control channel reads it through its pointer
    // during the shutdown.
    http_port = server.port();
    ASSERT_TRUE(server::write_control_file(control_file, 4321, "0.1.0").has_value());
    // Shows that the port is open beforehand, so that "http closed" in the journal is an effect of
    // the shutdown.
    ASSERT_TRUE(accepts_connections(http_port));

    auto lifecycle = make_lifecycle();
    EXPECT_TRUE(run(lifecycle->attach_servers(running_http_servers(server.handle()))));
    lifecycle->set_http_port(http_port);
    lifecycle->finish_startup();
    EXPECT_FALSE(lifecycle->shutdown_requested());

    EXPECT_TRUE(run(lifecycle->request_shutdown()));
    EXPECT_EQ(journal_.steps(), (std::vector<std::string>{"plugins", "grants", "control channel (http closed)"}));
    EXPECT_FALSE(lifecycle->http_port()->get().has_value());
    EXPECT_FALSE(fs::exists(control_file));
    EXPECT_TRUE(lifecycle->shutdown_requested());

    // The outcome is final: a later request stops nothing again.
    EXPECT_TRUE(run(lifecycle->request_shutdown()));
    EXPECT_EQ(plugins_->calls.load(), 1);
    EXPECT_EQ(journal_.steps().size(), 3u);
}

TEST_F(LifecycleTest, AFailedPluginStopKeepsTheServersAndTheNextRequestFinishesTheShutdown) {
    // Only the first stop_all would fail, so a second attempt would succeed. The counts of 1
    // further down therefore show that the plugin stop is not repeated.
    plugins_->failures = 1;
    auto servers = std::make_shared<FakeServers>(journal_);
    auto lifecycle = make_lifecycle();
    EXPECT_TRUE(run(lifecycle->attach_servers(servers)));
    lifecycle->set_http_port(8723);
    lifecycle->finish_startup();

    log::CaptureSink capture;
    EXPECT_FALSE(run(lifecycle->request_shutdown()));
    EXPECT_TRUE(capture.contains(log::Level::Error, "desktop_lib::lifecycle", "Failed to stop all Plugin processes",
                                 {{"error", domain::DomainError(domain::DomainError::PluginNotFound{"slow"}).text()}}));
    // The failure stops the sequence between the grants and the servers: the grants are revoked,
    // while the servers and the recorded port stay.
    EXPECT_EQ(servers->stops.load(), 0);
    EXPECT_EQ(lifecycle->http_port()->get(), std::optional<std::uint16_t>(8723));
    EXPECT_EQ(journal_.steps(), (std::vector<std::string>{"plugins", "grants"}));

    // A restart gets the kept failure: the servers stay up and nothing is tried again.
    EXPECT_FALSE(run(lifecycle->request_shutdown(Lifecycle::Purpose::Restart)));
    EXPECT_EQ(plugins_->calls.load(), 1);
    EXPECT_EQ(servers->stops.load(), 0);
    EXPECT_EQ(lifecycle->http_port()->get(), std::optional<std::uint16_t>(8723));

    // The plugins were killed and their grants revoked: the next exit request exits anyway.
    EXPECT_TRUE(run(lifecycle->request_shutdown()));
    EXPECT_EQ(plugins_->calls.load(), 1);
    EXPECT_EQ(servers->stops.load(), 1);
    EXPECT_FALSE(lifecycle->http_port()->get().has_value());
    EXPECT_TRUE(capture.contains(log::Level::Warn, "desktop_lib::lifecycle",
                                 "Exiting although Plugin processes did not stop"));
    EXPECT_TRUE(run(lifecycle->request_shutdown()));
    EXPECT_EQ(servers->stops.load(), 1);
}

TEST_F(LifecycleTest, APluginStopThatThrowsCountsAsFailedInsteadOfHangingTheWaiters) {
    plugins_->throws = true;
    auto lifecycle = make_lifecycle();
    lifecycle->finish_startup();
    log::CaptureSink capture;
    EXPECT_FALSE(run(lifecycle->request_shutdown()));
    // Kept in a variable so that both iterators, and the event used below, belong to the same
    // list.
    const auto events = capture.events();
    const auto failed = std::find_if(events.begin(), events.end(), [](const log::Event& event) {
        return event.message == "Failed to stop all Plugin processes";
    });
    ASSERT_NE(failed, events.end());
    EXPECT_NE(failed->field("error")->find("stop exploded"), std::string::npos);
}

TEST_F(LifecycleTest, RequestsWhileTheShutdownRunsWaitForTheSameOutcome) {
    Gate gate;
    plugins_->gate = &gate;
    auto lifecycle = make_lifecycle();
    lifecycle->finish_startup();
    auto first = start(lifecycle->request_shutdown());
    // Waits until the first request is inside the plugin stop, which the gate holds there, before
    // the others are sent.
    ASSERT_EQ(plugins_->entered.promise.get_future().wait_for(safety_limit), std::future_status::ready);
    auto second = start(lifecycle->request_shutdown());
    auto third = start(lifecycle->request_shutdown());
    gate.open();
    // The later two may have joined the running shutdown or arrived after it ended. Both ways they
    // get the same outcome, and the plugins are stopped once.
    for (auto* outcome : {&first, &second, &third}) {
        ASSERT_EQ(outcome->wait_for(safety_limit), std::future_status::ready);
        EXPECT_TRUE(outcome->get());
    }
    EXPECT_EQ(plugins_->calls.load(), 1);
}

// An exit while start-up still binds: the shutdown waits, start-up stops its own fresh servers,
// and the shutdown then only stops the plugins.
TEST_F(LifecycleTest, AShutdownRequestedDuringStartUpWaitsAndStartUpStopsItsServers) {
    auto lifecycle = make_lifecycle();
    auto outcome = start(lifecycle->request_shutdown());
    // The request runs on the pool, so the test waits until it is registered. If attach_servers
    // came first, it would accept the servers and return true.
    ASSERT_TRUE(testing::eventually([&] { return lifecycle->shutdown_requested(); }));

    auto servers = std::make_shared<FakeServers>(journal_);
    // False tells start-up that its servers were not taken over; attach_servers has already
    // stopped them itself, as the count shows.
    EXPECT_FALSE(run(lifecycle->attach_servers(servers)));
    EXPECT_EQ(servers->stops.load(), 1);
    // Nothing is stopped while start-up is still working.
    EXPECT_EQ(plugins_->calls.load(), 0);

    lifecycle->finish_startup();
    ASSERT_EQ(outcome.wait_for(safety_limit), std::future_status::ready);
    EXPECT_TRUE(outcome.get());
    EXPECT_EQ(servers->stops.load(), 1);
    EXPECT_EQ(journal_.steps(), (std::vector<std::string>{"servers", "plugins", "grants"}));
}

TEST_F(LifecycleTest, WaitingForStartUpEndsOnceItFinishedAndAtOnceAfterwards) {
    auto lifecycle = make_lifecycle();
    auto waiting = start(lifecycle->wait_for_startup_outcome());
    auto waiting_too = start(lifecycle->wait_for_startup_outcome());
    lifecycle->finish_startup();
    ASSERT_EQ(waiting.wait_for(safety_limit), std::future_status::ready);
    ASSERT_EQ(waiting_too.wait_for(safety_limit), std::future_status::ready);
    // Start-up is over here, so this wait has to return without another finish_startup.
    run(lifecycle->wait_for_startup_outcome());
}

TEST_F(LifecycleTest, AServerStopPastTheBoundEndsWithTheCodeOfWhatWasAsked) {
    struct Case {
        const char* title;
        Lifecycle::Purpose purpose;
        int code;
    };
    for (const Case test : {Case{"an exit", Lifecycle::Purpose::Exit, 0},
                            Case{"a restart", Lifecycle::Purpose::Restart, restart_exit_code}}) {
        SCOPED_TRACE(test.title);
        log::CaptureSink capture;
        std::promise<int> ended;
        // The callback takes the place of ending the process and hands the exit code to the test.
        auto bound = std::make_shared<ShutdownBound>(std::chrono::milliseconds(50),
                                                     [&](int code) { ended.set_value(code); });
        Gate gate;
        auto lifecycle = make_lifecycle(bound);
        EXPECT_TRUE(run(lifecycle->attach_servers(std::make_shared<StuckServers>(gate))));
        lifecycle->finish_startup();
        auto outcome = start(lifecycle->request_shutdown(test.purpose));
        auto code = ended.get_future();
        ASSERT_EQ(code.wait_for(safety_limit), std::future_status::ready);
        EXPECT_EQ(code.get(), test.code);
        // Lets the stuck server stop return. The shutdown then completes normally, even though its
        // limit had already passed.
        gate.open();
        ASSERT_EQ(outcome.wait_for(safety_limit), std::future_status::ready);
        EXPECT_TRUE(outcome.get());
        // The callback refers to the promise of this round, so the bound is disarmed before the
        // round's variables go.
        bound->disarm();
    }
}

// A restart whose bound runs out still starts the application again; the restarted copy of this
// test program leaves a mark. Run in a process of its own by the test below.
TEST_F(LifecycleTest, DISABLED_RestartPastTheBoundInThisProcess) {
    ::setenv("QUORVANE_TEST_RESTART_ARMED", "1", 1);
    // Made without a callback, so running out really ends this process. The variable set above is
    // in the environment that the new copy inherits.
    auto bound = std::make_shared<ShutdownBound>(std::chrono::milliseconds(50));
    Gate gate;
    auto lifecycle = make_lifecycle(bound);
    EXPECT_TRUE(run(lifecycle->attach_servers(std::make_shared<StuckServers>(gate))));
    lifecycle->finish_startup();
    auto outcome = start(lifecycle->request_shutdown(Lifecycle::Purpose::Restart));
    // The bound ends this process long before.
    (void)outcome.wait_for(safety_limit);
    // Reached only if the bound did not act. Code 3 then differs from the 0 that the parent test
    // expects.
    gate.open();
    std::_Exit(3);
}

TEST(LifecycleRestart, ARestartPastTheBoundStartsTheApplicationAgain) {
    quorvane::testing::TempFolder folder;
    const fs::path mark = folder.path() / "restarted";
    // The Linux link to the running executable, so the child is this very program whatever the
    // working directory is.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // posix_spawn takes writable character pointers, so the arguments live in named strings that
    // outlast the call.
    std::string program = self.string();
    std::string filter = "--gtest_filter=LifecycleTest.DISABLED_RestartPastTheBoundInThisProcess";
    // The filter alone would select the test but not run it, because of its DISABLED_ prefix.
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* arguments[] = {program.data(), filter.data(), disabled.data(), nullptr};
    ::setenv(restarted_variable, mark.c_str(), 1);
    // The child's test output is not this run's.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    // The environment carries the mark's path to the child. It is removed again right after,
    // before an assertion can leave the test.
    const int spawned = ::posix_spawn(&child, program.c_str(), &quiet, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&quiet);
    ::unsetenv(restarted_variable);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The copy that writes the mark ends with 0. A signal, a failed start or the fallback code 3
    // shows up here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::exists(mark)) << "the restart did not start the program again";
}

}  // namespace
}  // namespace quorvane::desktop
