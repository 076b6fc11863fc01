// The built application as its users run it: its own executable on a private data folder, ended
// by SIGTERM as a desktop session ends it, or by SIGKILL as a crash does.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kit/json/writer.hpp"
#include "plugin/process_groups.hpp"
#include "tests/desktop/editor_ipc/loopback_editor.hpp"
#include "tests/support/desktop/listener.hpp"
#include "tests/support/plugin/process_probe.hpp"
#include "tests/support/plugin/temp_folder.hpp"

extern char** environ;

namespace quorvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::testing::process_gone;
using testing::EditorPage;
using testing::read_file;

// Polls `done` every 10 ms and stops at the first true answer, which matters because some callers
// give it side effects such as storing an address or reaping a child. The steady clock keeps the
// limit right when the wall clock is changed.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = 30s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the limit counts a condition that came true during the final sleep, and
    // means `done` runs at least once even with a limit of zero.
    return done();
}

// One run of the executable over `root` (its HOME and XDG_DATA_HOME); its output, logs included,
// goes to root/output.txt.
class AppProcess {
public:
    // The environment is built from nothing, so of the test's own variables just PATH reaches the
    // application. Two runs over the same root share the data folder and the output file.
    explicit AppProcess(const fs::path& root) : output_(root / "output.txt") {
        const std::vector<std::string> variables = {
            "PATH=" + std::string(std::getenv("PATH")), "HOME=" + root.string(), "XDG_DATA_HOME=" + root.string(),
            "SDL_AUDIODRIVER=dummy", "NO_COLOR=1"};
        // These pointers lead into the strings of `variables`, which therefore has to stay alive
        // and unchanged until posix_spawn returns. The null pointer ends the list.
        std::vector<char*> environment;
        for (const auto& variable : variables) environment.push_back(const_cast<char*>(variable.c_str()));
        environment.push_back(nullptr);
        std::string program = QUORVANE_APP_EXECUTABLE;
        char* arguments[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // O_APPEND keeps what an earlier run over this root wrote, so the output of a second run
        // begins with that of the first.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        // The actions run in the order they were added: stderr can be made a copy of stdout only
        // after stdout has been opened on the file.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environment.data());
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns its error number instead of setting errno. Throwing here also means
        // the destructor does not run, so kill is not called with the initial pid of -1, which
        // would signal every process the user may signal.
        if (spawned != 0) throw std::runtime_error("cannot start the application");
    }
    // Kills just a child that has not been reaped. Once `status_` is set the system may have given
    // the pid to another process, so it must not be signalled from here.
    ~AppProcess() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            (void)wait_for_exit(60s);
        }
    }
    // A copy would kill and reap the same pid a second time.
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // The wait status, once the process has ended within the limit.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
        // The result of the poll is dropped because `status_` says the same. It also outlasts the
        // call: a later wait finds it set and returns at the first check.
        eventually(
            [&] {
                int status = 0;
                // With WNOHANG, waitpid gives 0 while the child runs and its pid once, when it is
                // reaped. Later calls fail with -1 and leave the stored status as it was.
                if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
                return status_.has_value();
            },
            limit);
        return status_;
    }

    [[nodiscard]] std::string output() const { return read_file(output_); }

private:
    fs::path output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The application's data folder with settings that keep it on loopback and off the network.
fs::path prepare_data(const fs::path& root, std::uint16_t port = 0) {
    // AppProcess sets XDG_DATA_HOME to `root`, so this is the folder the application uses. Tests
    // call this before they start the process, so that the settings are there to be read.
    const fs::path data = root / "quorvane";
    fs::create_directories(data);
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is whole before a process is started.
    std::ofstream(data / "store.json")
        << R"({"settings":{"tray":false,"port":)" << port << R"(,"connection_policy":"AllowAll"},)"
        << R"("updater":{"endpoint":"https://127.0.0.1:9/latest.json"},"registry":{"url":"https://127.0.0.1:9"}})";
    return data;
}

// The editor page of a running application, once it has written its address.
std::unique_ptr<EditorPage> open_editor(const fs::path& data) {
    std::string address;
    // The file may be missing or still empty while the application starts, so it is read again
    // until it has text, and `address` keeps the last text read. Callers have to check for null,
    // which stands for a timeout.
    if (!eventually([&] { return !(address = read_file(data / "editor.url")).empty(); })) return nullptr;
    // "http://<host name>:<port>/#token=<token>"
    const auto host_at = address.find("://") + 3;
    const std::string host = address.substr(host_at, address.find('/', host_at) - host_at);
    const auto port = static_cast<std::uint16_t>(std::stoi(host.substr(host.rfind(':') + 1)));
    // "#token=" is 7 characters long, and at most 64 characters are taken after it, so a line end
    // behind a token of that length is left out.
    return std::make_unique<EditorPage>(port, host, address.substr(address.find("#token=") + 7, 64));
}

// The number after `key` in an editor answer. The running application holds its database, so
// the ids come from the editor, not from the file.
std::int64_t id_after(const std::string& answer, const std::string& key) {
    std::smatch match;
    // The bracket is optional, so the key may lead to an object or to an array, whose first
    // element then counts. With the key "data": the text "data":[{"id":12 gives 12. The key
    // becomes part of the pattern, so it must hold no regex characters. No match gives 0, which
    // the tests reject with ASSERT_GT.
    if (!std::regex_search(answer, match, std::regex(key + R"(\[?\{"id":(\d+))"))) return 0;
    return std::stoll(match[1].str());
}

// Writes the low byte first, as WAV needs whatever the machine's byte order: 8000 is 0x1F40 and
// goes out in four bytes as 40 1F 00 00.
void put_le(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) out.put(static_cast<char>((value >> (8 * index)) & 0xFF));
}

// An 8 kHz, 8-bit mono WAV of a quiet tone.
void write_wav(const fs::path& path, int seconds) {
    constexpr std::uint32_t rate = 8000;
    // One byte a sample and one channel make the frame count the byte count too: 120 seconds are
    // 960000 of both.
    const std::uint32_t frames = rate * static_cast<std::uint32_t>(seconds);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36, plus the samples.
    put_le(out, 36 + frames, 4);
    out.write("WAVEfmt ", 8);
    // The format chunk has 16 bytes: PCM, one channel, the sample rate, the byte rate (equal to it
    // here), 1 byte a frame and 8 bits a sample.
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 1, 2);
    put_le(out, rate, 4);
    put_le(out, rate, 4);
    put_le(out, 1, 2);
    put_le(out, 8, 2);
    out.write("data", 4);
    put_le(out, frames, 4);
    // Samples of 8 bits are unsigned in a WAV, with silence at 128, so the tone stays between 108
    // and 148.
    for (std::uint32_t frame = 0; frame < frames; ++frame)
        out.put(static_cast<char>(128 + static_cast<int>(20 * std::sin(2 * M_PI * 440 * frame / rate))));
}

// Whether the process has the file open.
bool holds_open(pid_t pid, const fs::path& path) {
    std::error_code error;
    // Each entry here is a link from a descriptor to the file it has open. If the process is gone,
    // the error code leaves the loop empty and the answer is false.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code read_error;
        // A descriptor can be closed between the listing and this read, and such an entry is
        // passed over. The link holds the resolved path, so `path` must be absolute and without
        // symlinks to match.
        if (fs::read_symlink(entry.path(), read_error) == path && !read_error) return true;
    }
    return false;
}

// The full answer to a command that succeeds without a value. Tests compare it as text, so the
// order of the fields counts.
std::string ok_envelope() { return R"({"ok":true,"result":{"success":true,"data":null,"error":null}})"; }

// For each sound, a fresh application gets a button with a play-sound action through its editor,
// the button is pressed, and SIGTERM follows. The process has to exit by itself with status 0.
TEST(ApplicationExit, SigtermEndsTheApplicationAtOnceWhatASoundIsDoing) {
    struct Case {
        const char* title;
        // Makes the sound file and says when its playback has begun.
        std::function<fs::path(const fs::path& root)> make;
        // A real sound has begun when the process holds its file open. The FIFO has no writer, so
        // opening it for reading would block; its sign is the log line that says it was skipped.
        std::function<bool(const AppProcess&, const fs::path& sound)> begun;
    };
    const std::vector<Case> cases = {
        {"a two-minute sound playing",
         [](const fs::path& root) {
             write_wav(root / "two-minutes.wav", 120);
             return root / "two-minutes.wav";
         },
         [](const AppProcess& app, const fs::path& sound) { return holds_open(app.pid(), sound); }},
        {"a FIFO as the sound",
         [](const fs::path& root) {
             ::mkfifo((root / "sound.wav").c_str(), 0600);
             return root / "sound.wav";
         },
         [](const AppProcess& app, const fs::path&) {
             return app.output().find("Cannot open sound file, skipping") != std::string::npos;
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.title);
        quorvane::testing::TempFolder root;
        const fs::path data = prepare_data(root.path());
        const fs::path sound = test.make(root.path());
        // Declared after `root`, so it is destroyed before it: the process is ended before the
        // folder object goes.
        AppProcess app(root.path());
        auto page = open_editor(data);
        ASSERT_TRUE(page) << app.output();
        ASSERT_EQ(page->call("get_server_start_error"), ok_envelope());
        // The requests build on each other: the profile's id is needed to list the boards, and the
        // board's id to store the item and read it back.
        const auto profile = id_after(page->call("get_profiles"), R"("data":)");
        ASSERT_GT(profile, 0);
        const auto board =
            id_after(page->call("get_boards", R"({"profileId":)" + std::to_string(profile) + "}"), R"("data":)");
        ASSERT_GT(board, 0);
        // The settings field is a string that itself holds JSON, so the path is quoted once for
        // the inner object and the whole object once more for the outer one.
        const std::string action =
            R"({"id":null,"uuid":"00000000-0000-4000-8000-000000000002","type":"play-sound","group":"system",)"
            R"("settings":)" +
            json::quote("{\"path\":" + json::quote(sound.string()) + "}") + R"(,"enabled":true,"children":{}})";
        // The ids are null because the item, its state and its action are new. The item's id is
        // read back from the board below, as the answer to set_item carries none.
        const std::string item =
            R"({"item":{"id":null,"boardId":)" + std::to_string(board) +
            R"(,"row":0,"col":0,"states":[{"id":null,"uuid":"00000000-0000-4000-8000-000000000001","name":"State",)"
            R"("title":{"font":"Arial","value":"Play","align":"bottom","color":"#ffffff","size":4},)"
            R"("icon":{"id":null,"path":"","version":0,"color":"#ffffff","scale":100,"mode":null},"color":null}],)"
            R"("triggers":[{"id":null,"type":"press","actions":[)" +
            action + R"(]}],"events":[]}})";
        ASSERT_EQ(page->call("set_item", item), ok_envelope());
        const auto item_id =
            id_after(page->call("get_board_state", R"({"boardId":)" + std::to_string(board) + "}"), R"("items":)");
        ASSERT_GT(item_id, 0);
        ASSERT_EQ(page->call("trigger_actions", R"({"type":"press","itemId":)" + std::to_string(item_id) + "}"),
                  ok_envelope());
        // On the old code the FIFO's open never returns, so nothing says it has begun.
        (void)eventually([&] { return test.begun(app, sound); }, 10s);
        page.reset();

        ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
        const auto status = app.wait_for_exit(60s);
        if (!status) {
            // Let a blocked open go on, so that the kill in the destructor can end it.
            ::close(::open(sound.c_str(), O_WRONLY | O_NONBLOCK));
        }
        ASSERT_TRUE(status) << "still running a minute after SIGTERM";
        // A process that SIGTERM killed by its default action would fail WIFEXITED, so this also
        // shows that the signal was handled.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        const std::string output = app.output();
        EXPECT_NE(output.find("Application exiting"), std::string::npos);
        // Ended by its own teardown, not by the bound.
        EXPECT_EQ(output.find("Shutdown did not finish in time"), std::string::npos) << output;
    }
}

// True once a plugin group record in `folder` says its run was alive after `pid` started.
bool renewed_after(const fs::path& folder, int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto identity = plugin::parse_process_stat(line);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const auto record = plugin::parse_group_record(read_file(entry.path()));
        // Both values are in clock ticks since boot, so they compare directly. The record must be
        // strictly later than the start, and the checks before the comparison guard the optionals
        // it reads.
        if (identity && record && record->alive && *record->alive > identity->start_ticks) return true;
    }
    return false;
}

// The fixture plugin leaves two helpers, one in its process group and one that left it. After a
// SIGKILL, a second start over the same data has to end the first and spare the second.
TEST(ApplicationExit, TheStartAfterACrashEndsWhatThePluginsLeftInTheirGroups) {
    quorvane::testing::TempFolder root;
    const fs::path data = prepare_data(root.path());
    const fs::path plugin = data / "plugins" / "fixture-group";
    fs::create_directories(plugin);
    std::ofstream(plugin / "manifest.json")
        << R"({"name":"fixture-group","title":"Fixture Group","version":"1.0.0","main":"index.js",)"
        << R"("description":"Leaves helpers behind","actions":[],"apiVersion":1})";
    // Three parents up from this source file is the tests folder, so the source tree has to be in
    // place when the test runs.
    fs::copy_file(fs::path(__FILE__).parent_path().parent_path().parent_path() / "plugin" / "fixtures" /
                      "leaves_group_members.js",
                  plugin / "index.js");
    const fs::path plugin_log = plugin / "logs" / "fixture-group.log";

    int member = -1;
    int detached = -1;
    {
        AppProcess crashed(root.path());
        std::smatch found;
        ASSERT_TRUE(eventually([&] {
            const std::string text = read_file(plugin_log);
            if (!std::regex_search(text, found, std::regex("member (\\d+) detached (\\d+)"))) return false;
            // The numbers are copied out at once because `found` points into `text`, which ends
            // with this call of the lambda.
            member = std::stoi(found[1]);
            detached = std::stoi(found[2]);
            return true;
        })) << crashed.output();
        // The crash comes once the running application has said it was alive after the member started.
        ASSERT_TRUE(eventually([&] { return renewed_after(data / "plugin-processes", member); }));
        // SIGKILL cannot be handled, so no teardown code runs. The wait that follows reaps the
        // process before the next one starts on the same data.
        ASSERT_EQ(::kill(crashed.pid(), SIGKILL), 0);
        ASSERT_TRUE(crashed.wait_for_exit(30s));
    }
    // Gives the helpers time to end if the crash were to take them along; a check made at once
    // could find them alive too early.
    std::this_thread::sleep_for(300ms);
    // The crash leaves the plugin's helpers running.
    ASSERT_FALSE(process_gone(member));
    ASSERT_FALSE(process_gone(detached));

    AppProcess next(root.path());
    EXPECT_TRUE(eventually([&] { return process_gone(member); })) << next.output();
    // The log line may come later than the end of the process, so it is waited for as well.
    EXPECT_TRUE(eventually([&] {
        return next.output().find("Ended processes left over by a Plugin of an earlier run") != std::string::npos;
    }));
    const std::string output = next.output();
    EXPECT_NE(output.find("processes=" + std::to_string(member)), std::string::npos) << output;
    // The program that left the group was started to outlive the plugin.
    EXPECT_FALSE(process_gone(detached));
    ASSERT_EQ(::kill(next.pid(), SIGTERM), 0);
    EXPECT_TRUE(next.wait_for_exit(60s));
    ::kill(detached, SIGKILL);
    // The EXPECT checks above let a run that failed them still come here and end the helper
    // itself.
    if (!process_gone(member)) ::kill(member, SIGKILL);
}

// The lines of the application's own log files, in the order they were written.
std::vector<std::string> log_lines(const fs::path& data) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data / "logs", error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Sorting by path puts the lines in order of time as long as the names of the log files sort
    // that way.
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const auto& file : files) {
        std::ifstream stream(file);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
    }
    return lines;
}

// The index of the first line holding `text`, or -1.
long line_of(const std::vector<std::string>& lines, std::string_view text) {
    const auto found =
        std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    // An index from 0 means found, so callers test for >= 0, and two results can be compared to
    // see which line came first.
    return found == lines.end() ? -1 : found - lines.begin();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Runs the application twice: on a port that is already taken, where the ready line must be
// absent, and on a free one, where it must come before the end of the setup.
TEST(ApplicationStart, ThePluginHostIsReadyOnlyOnceTheServerListensAndNamesTheBoundPort) {
    quorvane::testing::TempFolder busy_root;
    // Asks for port 0, so the system picks a free one, and keeps it for the whole test. The
    // settings below then name a port the application cannot bind.
    quorvane::testing::Listener taken(0, quorvane::testing::Listener::On::AnyAddress);
    const fs::path busy_data = prepare_data(busy_root.path(), taken.port());
    {
        AppProcess app(busy_root.path());
        ASSERT_TRUE(eventually([&] { return line_of(log_lines(busy_data), "setup complete") >= 0; })) << app.output();
        const auto lines = log_lines(busy_data);
        EXPECT_GE(line_of(lines, "could not bind server to port " + std::to_string(taken.port())), 0) << joined(lines);
        // The absence means something because "setup complete" has been seen, and the second half
        // shows that the ready line comes before it.
        EXPECT_EQ(line_of(lines, "Plugin host ready"), -1) << joined(lines);
        ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
        EXPECT_TRUE(app.wait_for_exit(60s));
    }

    // A stored port of 0 lets the system choose; the line names the port the server took.
    quorvane::testing::TempFolder root;
    const fs::path data = prepare_data(root.path());
    AppProcess app(root.path());
    auto page = open_editor(data);
    ASSERT_TRUE(page) << app.output();
    const auto answer = page->call("plugin:app|server_port");
    // For {"ok":true,"result":43210} the key is at 11 and the brace at 25: the text starts at 20
    // and is 25 - 11 - 9 = 5 characters long, which gives 43210.
    const std::string port = answer.substr(answer.find("\"result\":") + 9, answer.find('}') - answer.find("\"result\":") - 9);
    ASSERT_NE(port, "null") << answer;
    ASSERT_TRUE(eventually([&] { return line_of(log_lines(data), "setup complete") >= 0; })) << app.output();
    // Read after "setup complete" was seen, so one list holds both lines and their indexes can be
    // compared.
    const auto lines = log_lines(data);
    const auto ready = line_of(lines, "Plugin host ready port=" + port);
    EXPECT_GE(ready, 0) << joined(lines);
    EXPECT_LT(ready, line_of(lines, "setup complete")) << joined(lines);
    page.reset();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_TRUE(app.wait_for_exit(60s));
}

std::string process_file(pid_t pid, const char* name) {
    return read_file(fs::path("/proc") / std::to_string(pid) / name);
}

// After "Restart App" the process is the same one, under the executable's own name and with the
// arguments it was started with, so ps and pgrep -x quorvane still find it.
TEST(ApplicationRestart, KeepsTheProcessNameAndItsArguments) {
    quorvane::testing::TempFolder root;
    const fs::path data = prepare_data(root.path());
    AppProcess app(root.path());
    auto page = open_editor(data);
    ASSERT_TRUE(page) << app.output();
    const std::string name = process_file(app.pid(), "comm");
    const std::string arguments = process_file(app.pid(), "cmdline");
    // The kernel ends comm with a line feed, which is part of the text compared.
    ASSERT_EQ(name, "quorvane\n");
    // Kept from before the restart, because the file can go on holding the old address for a
    // while; a different, non-empty one shows that the new start has written its own.
    const std::string first_address = read_file(data / "editor.url");
    (void)page->call("restart_app");
    page.reset();
    ASSERT_TRUE(eventually([&] {
        const auto address = read_file(data / "editor.url");
        return !address.empty() && address != first_address;
    })) << app.output();
    EXPECT_NE(app.output().find("Restarting"), std::string::npos) << app.output();
    // Read under the first pid: had the restart gone on in another process, this entry would not
    // describe it.
    EXPECT_EQ(process_file(app.pid(), "comm"), name);
    EXPECT_EQ(process_file(app.pid(), "cmdline"), arguments);
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    const auto status = app.wait_for_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
}  // namespace quorvane::desktop
