/*
 * Tests that one copy of the application runs per data folder, that a second launch reveals the
 * first, and that a process can restart itself. Some tests claim the lock inside the test process,
 * while others start children by role name, where "entry" runs the real application and the
 * restart roles run restart_role. Parent and child meet through the data folder: the child gets it
 * in an environment variable, and the parent looks at the lock, socket, logs and exit code. A
 * claim comes first, then serve to answer requests, then release to let the next copy in.
 */
#include "desktop/platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>

#include <gtest/gtest.h>

#include "desktop/lib.hpp"
#include "desktop/platform/restart.hpp"
#include "tests/support/desktop/child_process.hpp"
#include "tests/support/server/test_server.hpp"
#include "tests/support/server/waiting.hpp"

namespace quorvane::desktop {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempFolder;

// The arguments joined by a byte no test argument holds.
std::string joined_arguments(const std::vector<std::string>& arguments) {
    // The separator follows every argument, the last one included, so the boundaries count in a
    // comparison: "a", "b" and "ab" give different strings, and so do lists that differ by an
    // empty last argument.
    std::string joined;
    for (const auto& argument : arguments) joined += argument + '\x1f';
    return joined;
}

std::string process_name() {
    // The kernel's short name for this process, at most 15 bytes; getline drops the newline after
    // it.
    std::ifstream stream("/proc/self/comm");
    std::string name;
    std::getline(stream, name);
    return name;
}

// The child's side of the restart test: marks a descriptor that must not survive, restarts
// (through `executable` when set), and after the restart checks the descriptor, the lock, its
// name and its arguments.
[[noreturn]] void restart_role(const std::optional<std::string>& executable) {
    const fs::path folder = std::getenv("QUORVANE_TEST_FOLDER");
    // This role runs twice. The variable is set just before the restart, so its presence marks the
    // second run, which does the checking. Each failure has its own exit code: 91 for the
    // descriptor, 92 for the lock, 94 for the arguments and 95 for the name.
    if (const char* kept = std::getenv("QUORVANE_TEST_OPEN_DESCRIPTOR")) {
        // Has to come before the claim: opening the lock file could take the same number again and
        // look like a descriptor that survived. F_GETFD gives -1 when the number is not open.
        if (::fcntl(std::atoi(kept), F_GETFD) != -1) std::_Exit(91);
        auto claim = claim_single_instance(folder);
        if (!claim || !std::holds_alternative<std::unique_ptr<SingleInstance>>(*claim)) std::_Exit(92);
        if (joined_arguments(current_arguments()) != std::getenv("QUORVANE_TEST_ARGUMENTS")) std::_Exit(94);
        // The name is compared just when the parent asked for it; the missing-file test sets no
        // name.
        if (const char* name = std::getenv("QUORVANE_TEST_NAME"); name && process_name() != name) {
            std::printf("named %s after the restart, not %s\n", process_name().c_str(), name);
            // _Exit does not flush stdio, so without this the message would be lost when output is
            // a pipe.
            std::fflush(stdout);
            std::_Exit(95);
        }
        std::_Exit(0);
    }
    // First run: take the lock as the application would, so that the restart happens in a process
    // that has held it.
    auto claim = claim_single_instance(folder);
    if (!claim || !std::holds_alternative<std::unique_ptr<SingleInstance>>(*claim)) std::_Exit(93);
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ::setenv("QUORVANE_TEST_OPEN_DESCRIPTOR", std::to_string(leaked).c_str(), 1);
    ::setenv("QUORVANE_TEST_ARGUMENTS", joined_arguments(current_arguments()).c_str(), 1);
    // The lock is given up before the restart, and the restarted run has to be able to claim it
    // again.
    std::get<std::unique_ptr<SingleInstance>>(*claim)->release();
    if (executable) {
        (void)restart_process(current_arguments(), *executable);
    } else {
        (void)restart_process(current_arguments());
    }
    // Reached when restart_process returns, which means no restart took place; the parent expects
    // 0 and fails on 90.
    std::_Exit(90);
}

// The first argument is the name that ChildProcess is given in the tests. The restart lambdas
// state int as their result because restart_role never returns and the compiler would otherwise
// deduce void.
const quorvane::testing::ChildRole entry_role("entry", [] { return desktop_lib::run(); });
const quorvane::testing::ChildRole restart_child_role("restart", []() -> int { restart_role(std::nullopt); });
const quorvane::testing::ChildRole restart_missing_file_role("restart-through-missing-file",
                                                             []() -> int { restart_role("/nonexistent/quorvane"); });

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    // A missing path gives 0, which differs from the modes the tests expect, so it fails the
    // comparison. lstat describes a symbolic link itself and not its target.
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A failed claim and a lock held by another copy both give nullptr; tests that need to tell them
// apart call claim_single_instance directly. On success the caller owns the instance.
std::unique_ptr<SingleInstance> claim_primary(const fs::path& folder) {
    auto claim = claim_single_instance(folder);
    if (!claim || !std::holds_alternative<std::unique_ptr<SingleInstance>>(*claim)) return nullptr;
    return std::move(std::get<std::unique_ptr<SingleInstance>>(*claim));
}

// Sends raw bytes to the instance socket and gives what came back before it closed.
std::string send_to_instance(const fs::path& socket_path, std::string_view bytes) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most size - 1 bytes are copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        // Kept distinct from an empty reply, which means the connection was accepted and then
        // closed without an answer.
        return "<no connection>";
    }
    (void)!::write(descriptor, bytes.data(), bytes.size());
    ::shutdown(descriptor, SHUT_WR);
    // The sending side is already shut, so the listener can see where the request ends. Reading
    // goes on until the connection closes, which joins a reply that arrives in pieces.
    std::string reply;
    char buffer[64];
    ssize_t count = 0;
    while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(count));
    ::close(descriptor);
    return reply;
}

bool logs_contain(const fs::path& logs, std::string_view text) {
    // With the error code, a folder that does not exist yet is an empty listing and not an
    // exception, so this can be polled while the application is still starting.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(logs, error)) {
        std::ifstream stream(entry.path());
        const std::string content{std::istreambuf_iterator<char>(stream), {}};
        if (content.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(InstanceRequest, OnlyTheExactRevealLineIsAccepted) {
    // The match is byte for byte: a missing newline, a carriage return, other case or trailing
    // bytes are refused. The last row gives its length, 6 + 1 + 1 = 8, because a plain literal
    // would be cut at the zero byte.
    const std::pair<std::string_view, bool> rows[] = {
        {"reveal\n", true},   {"reveal", false},   {"reveal\r\n", false}, {"REVEAL\n", false},
        {"reveal\nx", false}, {"", false},         {"\n", false},         {std::string_view("reveal\0\n", 8), false},
    };
    for (const auto& [bytes, accepted] : rows) {
        EXPECT_EQ(parse_instance_request(bytes).has_value(), accepted) << bytes;
    }
}

TEST(SingleInstance, ASecondLaunchRevealsTheFirstAndExitsWithoutTouchingAnythingElse) {
    TempFolder root;
    // The same folder the child works out for itself from XDG_DATA_HOME, so both compete for one
    // lock.
    const fs::path folder = root.path() / "quorvane";
    auto primary = claim_primary(folder);
    ASSERT_NE(primary, nullptr);
    // A promise can be set just once, so this callback suits a single reveal; tests with several
    // use a counter.
    std::promise<void> revealed;
    ASSERT_TRUE(primary->serve([&] { revealed.set_value(); }).has_value());
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / instance_lock_name), 0600u);
    EXPECT_EQ(mode_of(folder / instance_socket_name) & 0777, 0600u);

    ChildProcess second("entry", {{"XDG_DATA_HOME", root.path().string()}});
    // The second launch writes nothing at all.
    const std::string output = second.read_output();
    EXPECT_TRUE(output.empty()) << output;
    EXPECT_EQ(second.exit_code(), 0);
    // The wait has a limit, so a reveal that never arrives fails the test and does not hang it.
    EXPECT_EQ(revealed.get_future().wait_for(testing::safety_limit), std::future_status::ready);
    // No logs, no database: only the lock and the socket of the first.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"quorvane.lock", "quorvane.sock"}));

    primary->release();
    EXPECT_FALSE(fs::exists(folder / instance_socket_name));
    // Releasing frees the lock as well as the socket, so the same folder can be claimed again at
    // once.
    EXPECT_NE(claim_primary(folder), nullptr);
}

// A socket path over the address limit (108 bytes) must not break single instance.
TEST(SingleInstance, ALongDataFolderPathStillReachesTheRunningCopy) {
    TempFolder root;
    // Sized so that the data folder is exactly 200 bytes long: root, a slash and 190 minus root's
    // length of d make 191, and "/quorvane" adds 9. A root of 20 bytes gets 170 of them.
    const fs::path data_home = root.path() / std::string(200 - root.path().native().size() - 10, 'd');
    const fs::path folder = data_home / "quorvane";
    ASSERT_GE(folder.native().size(), 200u);
    auto primary = claim_primary(folder);
    ASSERT_NE(primary, nullptr);
    std::promise<void> revealed;
    ASSERT_TRUE(primary->serve([&] { revealed.set_value(); }).has_value());

    ChildProcess second("entry", {{"XDG_DATA_HOME", data_home.string()}});
    const std::string output = second.read_output();
    EXPECT_TRUE(output.empty()) << output;
    EXPECT_EQ(second.exit_code(), 0);
    EXPECT_EQ(revealed.get_future().wait_for(testing::safety_limit), std::future_status::ready);
    // The reveal arrived although the folder holds no socket file, so for a path this long the
    // listener is not reached through a file here.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"quorvane.lock"}));

    // Released, the name is free for the next copy.
    primary->release();
    auto next = claim_primary(folder);
    ASSERT_NE(next, nullptr);
    // Claiming alone would prove just that the lock is free; serving again proves the same for the
    // listening address.
    EXPECT_TRUE(next->serve([] {}).has_value());
}

TEST(SingleInstance, RefusesOtherRequestsAndStillAnswersTheNextReveal) {
    TempFolder root;
    auto primary = claim_primary(root.path());
    ASSERT_NE(primary, nullptr);
    // Atomic because the callback does not run on the test's thread, which is blocked reading the
    // reply meanwhile.
    std::atomic<int> reveals{0};
    ASSERT_TRUE(primary->serve([&] { ++reveals; }).has_value());
    const fs::path socket_path = root.path() / instance_socket_name;
    // An empty result means the connection was made and closed without a reply; without a listener
    // the text would be "<no connection>".
    EXPECT_EQ(send_to_instance(socket_path, "open /etc/passwd\n"), "");
    EXPECT_EQ(send_to_instance(socket_path, std::string(4096, 'r')), "");
    EXPECT_EQ(reveals.load(), 0);
    EXPECT_EQ(send_to_instance(socket_path, "reveal\n"), "ok\n");
    // Read without waiting, so the test relies on the callback having finished before "ok" is
    // sent.
    EXPECT_EQ(reveals.load(), 1);
    // A claim while the first holds the lock is a second launch too.
    auto claim = claim_single_instance(root.path());
    ASSERT_TRUE(claim.has_value());
    ASSERT_TRUE(std::holds_alternative<OtherInstanceRunning>(*claim));
    EXPECT_TRUE(std::get<OtherInstanceRunning>(*claim).revealed);
    EXPECT_EQ(reveals.load(), 2);
}

TEST(SingleInstance, AHolderThatDoesNotListenIsStillRespected) {
    TempFolder root;
    // The lock is held but serve is never called, as in a copy that is still starting. The second
    // claim must still report another instance, with revealed false, and must not take over or
    // return an error.
    auto primary = claim_primary(root.path());
    ASSERT_NE(primary, nullptr);
    auto claim = claim_single_instance(root.path());
    ASSERT_TRUE(claim.has_value());
    ASSERT_TRUE(std::holds_alternative<OtherInstanceRunning>(*claim));
    EXPECT_FALSE(std::get<OtherInstanceRunning>(*claim).revealed);
}

TEST(SingleInstance, TheRunningApplicationAnswersASecondLaunchAndSigtermEndsItWithZero) {
    TempFolder root;
    const fs::path folder = root.path() / "quorvane";
    ChildProcess application("entry", {{"XDG_DATA_HOME", root.path().string()},
                                       {"NO_COLOR", "1"},
                                       {"DISPLAY", ""},
                                       {"WAYLAND_DISPLAY", ""}});
    // The socket exists only once the application holds the lock and listens.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(folder / instance_socket_name); }));
    ASSERT_EQ(send_to_instance(folder / instance_socket_name, "reveal\n"), "ok\n");

    ChildProcess second("entry", {{"XDG_DATA_HOME", root.path().string()}});
    // The second launch ends by itself with 0, having found the first one's lock.
    EXPECT_EQ(second.exit_code(), 0);

    // The setup hook runs after the loop took over SIGTERM.
    ASSERT_TRUE(testing::eventually([&] { return logs_contain(folder / "logs", "Database ready"); }));
    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    const std::string output = application.read_output();
    EXPECT_EQ(application.exit_code(), 0) << output;
    EXPECT_NE(output.find("desktop_lib::window: Second instance launched"), std::string::npos) << output;
    EXPECT_NE(output.find("Exit requested by signal signal=15"), std::string::npos) << output;
    // 0x1b starts terminal colour sequences, and NO_COLOR was set for the child, so none may
    // appear.
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
    // The database outlives the run, while the socket belongs to the running process and has to be
    // gone after an orderly exit.
    EXPECT_TRUE(fs::exists(folder / "db.sqlite"));
    EXPECT_FALSE(fs::exists(folder / instance_socket_name));
}

// A closed terminal is an exit request: the orderly shutdown runs and removes what the
// application wrote for this run.
TEST(SingleInstance, SighupEndsTheApplicationInOrderWithZero) {
    TempFolder root;
    const fs::path folder = root.path() / "quorvane";
    ChildProcess application("entry", {{"XDG_DATA_HOME", root.path().string()},
                                       {"NO_COLOR", "1"},
                                       {"DISPLAY", ""},
                                       {"WAYLAND_DISPLAY", ""}});
    // Waiting until the file exists gives the later check its meaning: its absence then shows that
    // it was removed, not that it was never written.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(folder / "editor.url"); }));
    ASSERT_TRUE(testing::eventually([&] { return logs_contain(folder / "logs", "setup complete"); }));
    ASSERT_EQ(::kill(application.pid(), SIGHUP), 0);
    const std::string output = application.read_output();
    // Left to its default action, SIGHUP would kill the process, and there would be neither an
    // exit code of 0 nor the log line with signal 1.
    EXPECT_EQ(application.exit_code(), 0) << output;
    EXPECT_NE(output.find("Exit requested by signal signal=1"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(folder / "editor.url"));
    EXPECT_FALSE(fs::exists(folder / "quorvane-control.json"));
    EXPECT_FALSE(fs::exists(folder / instance_socket_name));
}

// A reader of standard output that went away does not end the application at its next line.
TEST(SingleInstance, AClosedStandardOutputDoesNotEndTheApplication) {
    TempFolder root;
    const fs::path folder = root.path() / "quorvane";
    ChildProcess application("entry", {{"XDG_DATA_HOME", root.path().string()},
                                       {"NO_COLOR", "1"},
                                       {"DISPLAY", ""},
                                       {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(testing::eventually([&] { return logs_contain(folder / "logs", "setup complete"); }));
    // With the reading end gone, a write to standard output raises SIGPIPE, whose default action
    // ends the process.
    application.close_output();
    // Each reveal writes console lines into the broken pipe.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(send_to_instance(folder / instance_socket_name, "reveal\n"), "ok\n");
    }
    // The log file must still receive the line although the console output fails, so one broken
    // output does not stop the other.
    ASSERT_TRUE(
        testing::eventually([&] { return logs_contain(folder / "logs", "Revealing the main window"); }));
    // Signal 0 delivers nothing and just checks that the process exists. A child that has died but
    // was not yet waited for also passes, so the exit status below is what settles it.
    ASSERT_EQ(::kill(application.pid(), 0), 0);
    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    // The raw status is needed here to tell a normal exit from death by a signal such as SIGPIPE.
    const int status = application.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exited");
    EXPECT_FALSE(fs::exists(folder / "editor.url"));
}

TEST(Restart, StartsTheExecutableAgainWithoutLeakingDescriptorsOrTheLock) {
    TempFolder root;
    // The child starts as /proc/self/exe; after the restart it carries its executable's own name
    // (the kernel keeps 15 bytes of it) and the arguments it had.
    const std::string name = fs::read_symlink("/proc/self/exe").filename().string().substr(0, 15);
    // If the test program itself were called "exe", the name before and after the restart would be
    // the same and the check would prove nothing.
    ASSERT_NE(name, "exe");
    ChildProcess child("restart", {{"QUORVANE_TEST_FOLDER", root.path().string()}, {"QUORVANE_TEST_NAME", name}});
    const auto output = child.read_output();
    // Any code but 0 names the step that failed in restart_role; the output adds the name found
    // when that was the cause.
    EXPECT_EQ(child.exit_code(), 0) << output;
}

TEST(Restart, FallsBackToTheRunningFileWhenItsPathNoLongerStarts) {
    TempFolder root;
    // The role asks for a path that does not exist. Exit code 0 means that the restart still
    // happened and that the descriptor, lock and argument checks passed in the second run.
    ChildProcess child("restart-through-missing-file", {{"QUORVANE_TEST_FOLDER", root.path().string()}});
    EXPECT_EQ(child.exit_code(), 0);
}

TEST(Restart, ReadsTheArgumentsOfThisProcess) {
    const auto arguments = current_arguments();
    ASSERT_FALSE(arguments.empty());
    const auto own_name = fs::read_symlink("/proc/self/exe").filename().string();
    // Just the file names are compared, since the first argument may be a relative path while the
    // link gives an absolute one.
    EXPECT_EQ(fs::path(arguments[0]).filename().string(), own_name) << arguments[0];
}

}  // namespace
}  // namespace quorvane::desktop
