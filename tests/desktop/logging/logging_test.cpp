/*
 * Checks where log lines go, how they look and which ones survive the daily limit. The choices of
 * folder, colour and fault are tested by direct calls. Whatever needs a real standard output or a
 * crash runs in a child process: a ChildRole defines what the child does, a ChildProcess starts it
 * by name, and the test then compares its output with the files under the temporary folder's logs
 * directory.
 */
#include "desktop/logging/logging.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "kit/log/log.hpp"
#include "tests/support/desktop/child_process.hpp"
#include "tests/support/server/test_server.hpp"

namespace quorvane::desktop {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempFolder;

// The inner block takes over the guard and destroys it before the role returns, so logging is shut
// down by the time the parent reads the file. Code 98 tells a failed set-up from other errors.
const quorvane::testing::ChildRole log_lines_role("log-lines", [] {
    auto guard = init_logging(fs::path(std::getenv("QUORVANE_TEST_FOLDER")));
    if (!guard) return 98;
    log::debug("desktop_lib::app", "hidden debug line");
    log::info("desktop_lib::app", "visible info line", {{"n", 1}});
    { auto dropped = std::move(*guard); }
    return 0;
});

const quorvane::testing::ChildRole panic_thread_role("panic-thread", [] {
    auto guard = init_logging(fs::path(std::getenv("QUORVANE_TEST_FOLDER")));
    if (!guard) return 98;
    // An exception leaving a std::thread's function calls std::terminate, so join never returns
    // and 97 is not reached. Seeing 97 would mean that the exception had been swallowed.
    std::thread([] { throw std::runtime_error("boom in worker"); }).join();
    return 97;
});

// Joins the files of the folder in whatever order the directory lists them, so callers search for
// text and do not rely on positions. A missing logs folder throws.
std::string logs_of(const fs::path& folder) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder / "logs")) {
        std::ifstream stream(entry.path());
        text.append(std::istreambuf_iterator<char>(stream), {});
    }
    return text;
}

// Past the day's limit only ERROR lines of the application's own faults are still written: the
// ones a peer's input or load repeats at will are not.
TEST(Logging, OnlyTheApplicationsOwnFaultsPassTheDaysLimit) {
    struct Row {
        log::Level level;
        const char* target;
        const char* message;
        bool kept;
    };
    // Level and target both count: the same start-up message is kept as an error and dropped as a
    // warning, and errors from the server targets are dropped.
    const Row rows[] = {
        {log::Level::Error, "desktop_lib::startup", "Server failed to start", true},
        {log::Level::Error, "desktop_lib::logging", "panic", true},
        {log::Level::Error, "server::socket::connection", "Failed to handle message", false},
        {log::Level::Error, "server::socket", "WebSocket receive error", false},
        {log::Level::Error, "server::http", "Failed to accept a connection", false},
        {log::Level::Warn, "desktop_lib::startup", "Server failed to start", false},
        {log::Level::Info, "server::socket", "Client connected", false},
    };
    for (const auto& row : rows) {
        const log::Event event{row.level, row.target, row.message, {}};
        EXPECT_EQ(is_application_fault(event), row.kept) << row.target << " " << row.message;
    }
    // The reserve for faults has to be smaller than the day's limit, or nothing would be left for
    // ordinary lines.
    EXPECT_GT(log_day_byte_limit, log_fault_reserve_bytes);
}

TEST(Logging, NoColorDecidesTheColoursOfTheStandardOutput) {
    struct Row {
        const char* value;
        log::Colour colour;
    };
    // An empty value counts as unset, and any other text turns colour off, even "false".
    for (const Row& row : {Row{nullptr, log::Colour::Always}, Row{"", log::Colour::Always},
                           Row{"1", log::Colour::Never}, Row{"false", log::Colour::Never}}) {
        EXPECT_EQ(standard_output_colour(row.value), row.colour) << (row.value ? row.value : "unset");
    }
}

TEST(Logging, LogFolderFallsBackToTheRuntimeFolderThenAFreshPrivateFolder) {
    EXPECT_EQ(log_folder(fs::path("/data/quorvane")), fs::path("/data/quorvane/logs"));
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because the setenv calls below may invalidate the pointer that getenv returned.
    const std::string saved_value = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(log_folder(std::nullopt), fs::path("/run/user/1000/quorvane/logs"));
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    // A relative runtime folder is not usable and gets the same fallback as a missing one.
    const fs::path first = log_folder(std::nullopt);
    ::unsetenv("XDG_RUNTIME_DIR");
    const fs::path second = log_folder(std::nullopt);
    // Restores the variable for later tests; if it was not set before, the unsetenv above already
    // left it that way.
    if (saved) ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    for (const fs::path& folder : {first, second}) {
        EXPECT_EQ(folder.filename(), "logs");
        struct stat info {};
        ASSERT_EQ(::stat(folder.parent_path().c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // The fallback creates real folders, so the test has to remove them itself.
        fs::remove_all(folder.parent_path());
    }
    EXPECT_NE(first, second);
}

// Each row is a real process whose standard output is a pipe.
TEST(Logging, WritesTheFileWithoutColourAndTheStandardOutputColouredUnlessNoColor) {
    struct Row {
        const char* no_color;
        const char* filter;
        bool coloured;
    };
    // The third row has an unusable filter and still expects the info line without the debug line,
    // as with no filter.
    const Row rows[] = {{"", "", true}, {"1", "", false}, {"", "not a filter", true}, {"yes", "info", false}};
    for (const Row& row : rows) {
        TempFolder root;
        ChildProcess child("log-lines", {{"QUORVANE_TEST_FOLDER", root.path().string()},
                                         {"NO_COLOR", row.no_color},
                                         {"SPDLOG_LEVEL", row.filter}});
        // Read before the exit code is asked for: a child that fills the pipe would block until
        // somebody reads it.
        const std::string output = child.read_output();
        ASSERT_EQ(child.exit_code(), 0) << output;
        // Escape followed by a bracket opens a terminal colour sequence; the file below must not
        // hold even a lone escape character.
        EXPECT_EQ(output.find("\x1b[") != std::string::npos, row.coloured) << output;
        EXPECT_NE(output.find("desktop_lib::app: visible info line n=1"), std::string::npos) << output;
        EXPECT_EQ(output.find("hidden debug line"), std::string::npos);

        const std::string file = logs_of(root.path());
        EXPECT_EQ(file.find('\x1b'), std::string::npos);
        EXPECT_NE(file.find(" INFO ThreadId(1) desktop_lib::logging: log file directory path="), std::string::npos)
            << file;
        EXPECT_NE(file.find("desktop_lib::app: visible info line n=1\n"), std::string::npos) << file;
        EXPECT_EQ(file.find("hidden debug line"), std::string::npos);
    }
}

TEST(Logging, AnExceptionEscapingAPlainThreadIsLoggedAsPanicWithABacktrace) {
    TempFolder root;
    ChildProcess child("panic-thread", {{"QUORVANE_TEST_FOLDER", root.path().string()}, {"NO_COLOR", "1"}});
    const std::string output = child.read_output();
    const int status = child.wait();
    // std::terminate ends in abort, so the child dies from SIGABRT and has no exit code.
    ASSERT_TRUE(WIFSIGNALED(status)) << output;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);

    const std::string file = logs_of(root.path());
    const std::string expected =
        " ERROR ThreadId(2) desktop_lib::logging: panic panic=\"uncaught exception of type std::runtime_error: "
        "boom in worker\" backtrace=\"0: ";
    const auto found = file.find(expected);
    ASSERT_NE(found, std::string::npos) << file;
    // The backtrace holds several frames.
    const std::string line = file.substr(found, file.find('\n', found) - found);
    // Searches for a backslash and an n, not a line break: the backtrace's breaks are escaped,
    // which keeps the whole panic on one log line. Frame 3 means at least four frames, counted
    // from 0.
    EXPECT_NE(line.find("\\n3: "), std::string::npos) << line;
    EXPECT_NE(output.find("panic panic="), std::string::npos) << output;
}

}  // namespace
}  // namespace quorvane::desktop
