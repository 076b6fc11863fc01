/*
 * Covers the logging path from an event to the line in a file. Events pass a process-wide filter
 * before they reach added sinks, whereas a CaptureSink records them whatever the filter says.
 * Formatting turns a record into one line, escaping what could break or disguise it. The daily
 * file sink queues lines, splits them by date, limits their size and prunes old files. Because the
 * filter and the set of sinks are shared by the process, tests that change them put them back;
 * file tests work in a temporary folder of their own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kit/log/field_text.hpp"
#include "kit/log/log.hpp"
#include "kit/log/panic.hpp"
#include "kit/log/sink.hpp"

namespace quorvane::log {
namespace {

// One question to the filter: after filter_text is set, does an event of this level and target
// pass?
struct FilterCase {
    const char* filter_text;
    Level level;
    const char* target;
    bool expected;
};

class LogFilter : public ::testing::Test {
protected:
    // The filter outlives a test, and later tests count on "info", so it is restored even when an
    // assertion fails.
    void TearDown() override { set_filter("info"); }
};

TEST_F(LogFilter, DirectivesFollowTheLongestMatchingTarget) {
    // A bare level sets the default, and target=level overrides it for that target and the targets
    // below it. A match ends at "::", so server covers server::socket but not serverless. The
    // longest match wins in whichever order the directives stand, and it can lower the level as
    // well as raise it. Level names ignore case, and spaces and empty directives are accepted.
    const FilterCase cases[] = {
        {"info", Level::Info, "server::socket", true},
        {"info", Level::Debug, "server::socket", false},
        {"", Level::Info, "any", true},
        {"", Level::Debug, "any", false},
        {"debug", Level::Debug, "any", true},
        {"debug", Level::Trace, "any", false},
        {"off", Level::Error, "any", false},
        {"warning", Level::Info, "any", false},
        {"warning", Level::Warn, "any", true},
        {"err", Level::Warn, "any", false},
        {"err", Level::Error, "any", true},
        {"TRACE", Level::Trace, "any", true},
        {"server=debug", Level::Debug, "server", true},
        {"server=debug", Level::Debug, "server::socket", true},
        {"server=debug", Level::Debug, "serverless", false},
        {"server=debug", Level::Info, "desktop_lib::startup", true},
        {"server=debug", Level::Debug, "desktop_lib::startup", false},
        {"server=debug,server::socket=error", Level::Warn, "server::socket", false},
        {"server=debug,server::socket=error", Level::Debug, "server::control", true},
        {"server::socket=error,server=debug", Level::Warn, "server::socket::frame", false},
        {"warn, server = trace ,", Level::Trace, "server::socket", true},
        {"warn, server = trace ,", Level::Info, "plugin::runtime", false},
        {"error,plugin=off", Level::Error, "plugin::runtime", false},
        {"off,plugin=info", Level::Info, "plugin::runtime", true},
        // Invalid specs leave "info".
        {"debug,server=loud", Level::Debug, "any", false},
        {"debug,server=loud", Level::Info, "any", true},
        {"verbose", Level::Info, "any", true},
        {"=debug", Level::Debug, "any", false},
    };
    for (const FilterCase& row : cases) {
        // Starting from "trace" shows that an invalid text really sets "info": if it left the old
        // state alone, "debug,server=loud" would still let Debug through.
        set_filter("trace");  // a different state before each row
        set_filter(row.filter_text);
        EXPECT_EQ(enabled(row.level, row.target), row.expected)
            << "filter_text \"" << row.filter_text << "\" target " << row.target << " level "
            << static_cast<int>(row.level);
    }
}

TEST_F(LogFilter, EnvironmentVariableSelectsTheFilterAndDefaultsToInfo) {
    ::setenv("SPDLOG_LEVEL", "debug", 1);
    // The variable is read when this is called, so each change to the environment needs a new call
    // to take effect.
    set_filter_from_environment();
    EXPECT_TRUE(enabled(Level::Debug, "application::notifier"));
    ::setenv("SPDLOG_LEVEL", "not a filter", 1);
    set_filter_from_environment();
    EXPECT_FALSE(enabled(Level::Debug, "application::notifier"));
    EXPECT_TRUE(enabled(Level::Info, "application::notifier"));
    ::setenv("SPDLOG_LEVEL", "trace", 1);
    // Going through "trace" first means that the unset variable has to bring the filter back to
    // info, not just leave it as it was.
    set_filter_from_environment();
    ::unsetenv("SPDLOG_LEVEL");
    set_filter_from_environment();
    EXPECT_FALSE(enabled(Level::Debug, "application::notifier"));
}

TEST(CaptureSink, RecordsEveryEventWhateverTheFilterAndMatchesFieldsAsASubset) {
    // With everything filtered out, the one event counted below can only have arrived by bypassing
    // the filter.
    set_filter("off");
    CaptureSink capture;
    debug("server::socket", "frame received", {{"connection_id", 7}, {"size", "12"}});
    set_filter("info");
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_TRUE(capture.contains(Level::Debug, "server::socket", "frame received"));
    // Matching asks that the given fields be present with equal text; other fields, their order,
    // and whether a value was passed as 7 or "7" make no difference.
    EXPECT_TRUE(capture.contains(Level::Debug, "server::socket", "frame received", {{"connection_id", 7}}));
    EXPECT_TRUE(capture.contains(Level::Debug, "server::socket", "frame received",
                                 {{"size", "12"}, {"connection_id", "7"}}));
    EXPECT_FALSE(capture.contains(Level::Debug, "server::socket", "frame received", {{"connection_id", 8}}));
    EXPECT_FALSE(capture.contains(Level::Debug, "server::socket", "frame received", {{"session_id", 7}}));
    EXPECT_FALSE(capture.contains(Level::Info, "server::socket", "frame received"));
    // The target is compared whole here, unlike in the filter, where server also covers
    // server::socket.
    EXPECT_FALSE(capture.contains(Level::Debug, "server", "frame received"));
    EXPECT_EQ(*capture.events().front().field("size"), "12");
    // A missing field gives a null pointer, so a caller must know that the field exists before
    // dereferencing.
    EXPECT_EQ(capture.events().front().field("missing"), nullptr);
    capture.clear();
    EXPECT_TRUE(capture.events().empty());
}

TEST(CaptureSink, SeveralSinksEachSeeEventsFromManyThreadsWhileTheyLive) {
    CaptureSink outer;
    {
        CaptureSink inner;
        std::vector<std::thread> threads;
        for (int thread = 0; thread < 4; ++thread) {
            // The loop variable is captured by value, because it changes while the threads are
            // already running.
            threads.emplace_back([thread] {
                for (int index = 0; index < 100; ++index) {
                    trace("kit::test", "tick", {{"thread", thread}, {"index", index}});
                }
            });
        }
        // Joined before the count and before inner goes out of scope, so that no thread is still
        // logging at either point.
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(inner.events().size(), 400u);
    }
    info("kit::test", "after inner");
    // The outer sink holds the 400 ticks logged while both sinks lived, plus the one event logged
    // after the inner one was gone.
    EXPECT_EQ(outer.events().size(), 401u);
    EXPECT_TRUE(outer.contains(Level::Trace, "kit::test", "tick", {{"thread", 3}, {"index", 99}}));
}

// Fixes the time and the thread number, so that whole lines can be compared. The microseconds fill
// all six decimal places.
Record record_of(const Event& event) {
    // 2026-12-15T04:00:00.123456Z
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1797307200)) +
                      std::chrono::microseconds(123456);
    return Record{event, time, 3};
}

TEST(FormatLine, QuotesAndEscapesValuesSoNoFieldCanForgeALine) {
    struct Row {
        const char* value;
        const char* written;
    };
    // Plain values stay bare. Empty ones and those with a space, quote, backslash, equals sign or
    // control character are quoted. In the forged row the newline becomes a backslash and an n, so
    // the would-be second entry remains inside one quoted field.
    const Row rows[] = {
        {"/x", "/x"},
        {"8723", "8723"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"a=b", "\"a=b\""},
        {"line\n2026-12-15T04:00:00Z ERROR forged: x", "\"line\\n2026-12-15T04:00:00Z ERROR forged: x\""},
        {"tab\there", "\"tab\\there\""},
    };
    for (const Row& row : rows) {
        const Event event{Level::Info, "desktop_lib::startup", "setup started", {{"path", row.value}}};
        EXPECT_EQ(format_line(record_of(event)),
                  std::string("2026-12-15T04:00:00.123456Z INFO desktop_lib::startup: "
                              "setup started path=") +
                      row.written + "\n");
    }
}

TEST(CaptureSink, OutsideTextIsCappedInEveryFieldWithItsWholeSize) {
    // The suffix of a shortened value: an ellipsis in UTF-8 and an opening parenthesis, after
    // which come the original size and "bytes)".
    const std::string tail = "\xE2\x80\xA6(";
    const std::string long_tag(1024 * 1024, 't');
    // "é" is two bytes; one starting at byte 255 must not be cut in half.
    const std::string accented = std::string(255, 'a') + "\xC3\xA9" + std::string(10, 'b');
    struct Row {
        std::string value;
        std::string kept;
    };
    // A value of exactly the limit is kept without a suffix. In the last row the text keeps 255
    // bytes because the two-byte letter does not fit, and the size reported is the original 255 +
    // 2 + 10 = 267.
    const Row rows[] = {
        {std::string(field_text_limit, 'x'), std::string(field_text_limit, 'x')},
        {long_tag, std::string(field_text_limit, 't') + tail + "1048576 bytes)"},
        {accented, std::string(255, 'a') + tail + "267 bytes)"},
    };
    CaptureSink capture;
    for (const Row& row : rows) {
        // Captured events accumulate, so the sink is emptied for each row to keep the count at
        // one.
        capture.clear();
        error("server::socket::connection", "Failed to handle message", {{"error", row.value}});
        ASSERT_EQ(capture.events().size(), 1u);
        EXPECT_EQ(*capture.events().front().field("error"), row.kept);
    }
    // The line written for a huge value stays small.
    capture.clear();
    error("server::socket", "x", {{"error", long_tag}});
    // A megabyte went in; the bound leaves room for the shortened value and the line's fixed
    // parts.
    EXPECT_LT(format_line(record_of(capture.events().front())).size(), 400u);
}

TEST(FormatLine, ShowsThreadNumberAndEscapesNewlinesInMessages) {
    const Event event{Level::Warn, "server::socket", "bad\nline", {{"port", 8723}, {"ok", true}}};
    // The thread number appears between level and target only on request. The message is escaped
    // but not put in quotes, and numbers and booleans stand bare.
    EXPECT_EQ(format_line(record_of(event), ThreadNumber::Shown),
              "2026-12-15T04:00:00.123456Z WARN ThreadId(3) server::socket: bad\\nline port=8723 ok=true\n");
}

// Characters that break a line or reorder what a reader sees (C1 controls, the separators U+2028
// and U+2029, the bidi controls) are escaped like the ASCII controls; their neighbours are not.
TEST(FormatLine, EscapesUnicodeControlsSeparatorsAndBidiControls) {
    struct Row {
        const char* value;
        const char* written;
    };
    // Some literals are split in two, as in "\x85" "b", because a hex escape would otherwise
    // swallow a following letter that is also a hex digit. An escaped character also causes
    // quoting, while the neighbours and the cut sequences pass through bare and unchanged.
    const Row rows[] = {
        {"a\xc2\x85" "b", "\"a\\u{85}b\""},                      // NEL, a C1 line break
        {"\xc2\x80\xc2\x9f", "\"\\u{80}\\u{9f}\""},                // both ends of the C1 range
        {"x\xe2\x80\xa8y", "\"x\\u{2028}y\""},                    // line separator
        {"\xe2\x80\xa9", "\"\\u{2029}\""},                         // paragraph separator
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\"\\u{202a}\\u{202b}\\u{202c}\\u{202d}\""},
        {"report\xe2\x80\xae" "fdp.exe", "\"report\\u{202e}fdp.exe\""},  // right-to-left override
        {"\xe2\x81\xa6" "a" "\xe2\x81\xa9", "\"\\u{2066}a\\u{2069}\""},  // isolates
        {"\xe2\x81\xa7\xe2\x81\xa8", "\"\\u{2067}\\u{2068}\""},
        // Neighbours stay as they are: U+00A0, U+2027, U+202F, U+2065, U+206A, an accent, a cut C2.
        {"\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xc3\xa9", "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xc3\xa9"},
        {"cut\xc2", "cut\xc2"},
        {"cut\xe2\x80", "cut\xe2\x80"},
    };
    for (const Row& row : rows) {
        const Event event{Level::Info, "desktop_lib::startup", "setup started", {{"path", row.value}}};
        EXPECT_EQ(format_line(record_of(event)),
                  std::string("2026-12-15T04:00:00.123456Z INFO desktop_lib::startup: "
                              "setup started path=") +
                      row.written + "\n")
            << row.written;
    }
    // Targets, messages and field names are escaped the same way.
    const Event event{Level::Error, "a\xe2\x80\xae" "b", "m\xe2\x80\xa8n", {{"k\xc2\x85", "v"}}};
    // These parts of the line are not quoted, so the escape is all that keeps them from breaking
    // or reordering it.
    EXPECT_EQ(format_line(record_of(event)),
              "2026-12-15T04:00:00.123456Z ERROR a\\u{202e}b: m\\u{2028}n k\\u{85}=v\n");
}

// Keeps each record as its formatted line, so that a test can look at what reached the sink after
// it was removed.
class RecordingSink : public Sink {
public:
    void write(const Record& record) override {
        // Events can be logged from several threads, so additions to the list are serialized here.
        std::lock_guard lock(mutex);
        lines.push_back(format_line(record));
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(Sinks, AddedSinkReceivesOnlyEventsThatPassTheFilter) {
    // Ownership is shared: the test's own pointer keeps the sink and its lines alive after
    // removal.
    auto sink = std::make_shared<RecordingSink>();
    add_sink(sink);
    info("kit::test", "written", {{"n", 1}});
    // Relies on the filter being "info", the state in which the earlier tests leave it.
    debug("kit::test", "filtered");
    EXPECT_TRUE(remove_sink(sink));
    // Removing a sink that is no longer registered reports false and does nothing more.
    EXPECT_FALSE(remove_sink(sink));
    info("kit::test", "after removal");
    ASSERT_EQ(sink->lines.size(), 1u);
    // Just the end of the line is compared, because the time in front of it differs from run to
    // run.
    EXPECT_NE(sink->lines[0].find(" INFO kit::test: written n=1\n"), std::string::npos);
}

TEST(Sinks, PanicIsLoggedWithDescriptionAndBacktrace) {
    CaptureSink capture;
    // The description goes into the field "panic" and not into the message, which is fixed; the
    // caller's fields are kept beside it.
    report_panic("boom", {{"task", "startup"}});
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::Error);
    EXPECT_EQ(events[0].target, panic_target);
    EXPECT_EQ(events[0].message, "panic");
    EXPECT_EQ(*events[0].field("panic"), "boom");
    EXPECT_EQ(*events[0].field("task"), "startup");
    // The frames depend on the build, so the trace is checked only for being there.
    EXPECT_FALSE(events[0].field("backtrace")->empty());
}

// Gives each test a fresh folder and removes it with its contents afterwards, so files from one
// test do not count in another.
class DailyFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/quorvane-log-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

// A file that cannot be opened reads as empty text.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream stream(path);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

TEST_F(DailyFile, WritesLinesToTheDaysFileAndKeepsSevenFiles) {
    for (int day = 1; day <= 8; ++day) {
        // Eight dated files, one more than the folder may hold even before today's is added.
        std::ofstream(folder / ("quorvane.log.2020-01-0" + std::to_string(day))) << "old\n";
    }
    // Shares the prefix but has no date in its name, so pruning has to pass it over.
    std::ofstream(folder / "quorvane.log.notes") << "not a log\n";
    auto sink = open_daily_file_sink(DailyFileOptions{folder});
    ASSERT_TRUE(sink.has_value()) << sink.error();
    const Event event{Level::Info, "desktop_lib::logging", "log file directory", {{"path", folder.string()}}};
    (*sink)->write(Record{event, std::chrono::system_clock::now(), 5});
    (*sink)->flush();
    // The sink is destroyed before the folder is listed, so its work on the files is over.
    sink->reset();

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Dates written year first sort by age, and "notes" comes after the digits. Indexes 0 to 5 are
    // thus the old files from the 3rd to the 8th, 6 is today's and 7 the unrelated one.
    std::sort(names.begin(), names.end());
    // Today's file plus the six newest old ones; the unrelated file stays.
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names[0], "quorvane.log.2020-01-03");
    EXPECT_EQ(names.back(), "quorvane.log.notes");
    const std::string today = read_file(folder / names[6]);
    // Lines in the file carry the thread number, which format_line leaves out by default.
    EXPECT_NE(today.find(" INFO ThreadId(5) desktop_lib::logging: log file directory path="),
              std::string::npos);
    EXPECT_EQ(today.back(), '\n');
}

TEST_F(DailyFile, FailsWhenTheFolderCannotBeUsed) {
    std::ofstream(folder / "plain") << "x";
    // "plain" is a regular file, so no folder can be created beneath it and opening reports an
    // error.
    auto sink = open_daily_file_sink(DailyFileOptions{folder / "plain" / "logs"});
    EXPECT_FALSE(sink.has_value());
}

// The day is counted in UTC, because flooring the system clock to days applies no time zone. The
// result has to match the name the sink gives its file.
std::string todays_file_name() {
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "quorvane.log.%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buffer;
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    // lstat looks at a link itself and not at what it points to. A failed call gives 0, which
    // matches none of the expected modes.
    if (::lstat(path.c_str(), &info) != 0) return 0;
    // The mask keeps the set-user, set-group and sticky bits as well, so a comparison with 0700
    // also requires those to be clear.
    return info.st_mode & 07777;
}

// Past the day's limit one line says so; later lines of the day are dropped but for the kept
// ones, which still go in within the reserve. A restart on the same day goes on where it was.
TEST_F(DailyFile, BoundsADaysFileAndKeepsOnlyPickedLinesWithinTheReserve) {
    // With these numbers ordinary lines may fill 4000 bytes and kept ones 1000 more, which gives
    // the bound of 5000 used below.
    const auto options = [&] {
        DailyFileOptions bounded{folder};
        bounded.day_byte_limit = 4000;
        bounded.reserve_bytes = 1000;
        bounded.kept_past_limit = [](const Event& event) { return event.level == Level::Error; };
        bounded.limit_target = "desktop_lib::logging";
        return bounded;
    };
    const Event info{Level::Info, "server::socket", "Client connected", {{"connection_id", std::string(36, 'c')}}};
    const Event fault{Level::Error, "desktop_lib::startup", "Server failed to start", {{"error", "disk"}}};
    const auto write_all = [&](const Event& event, int count) {
        // Each call opens a sink of its own and destroys it on return, so repeated calls act like
        // restarts on the same day.
        auto sink = open_daily_file_sink(options());
        ASSERT_TRUE(sink.has_value()) << sink.error();
        for (int index = 0; index < count; ++index) (*sink)->write(Record{event, std::chrono::system_clock::now(), 1});
        (*sink)->flush();
    };
    // A line takes about 130 bytes, so 200 of them would need several times the limit.
    write_all(info, 200);
    const std::string after_info = read_file(folder / todays_file_name());
    EXPECT_LE(after_info.size(), 5000u);
    // The lower bound shows that the limit is really used: stopping short by more than a line or
    // two would fail here.
    EXPECT_GE(after_info.size(), 3800u);
    const auto count = [](const std::string& text, std::string_view what) {
        std::size_t found = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count(after_info, "reached its size limit for the day"), 1u);
    // The notice carries thread number 0, although the lines around it were written with 1.
    EXPECT_NE(after_info.find("WARN ThreadId(0) desktop_lib::logging: The log file reached its size limit for the day"),
              std::string::npos);
    // Reopened the same day: no second notice, no more INFO lines, the faults within the reserve.
    write_all(info, 10);
    write_all(fault, 100);
    const std::string after_faults = read_file(folder / todays_file_name());
    EXPECT_EQ(count(after_faults, "reached its size limit for the day"), 1u);
    // An equal count means that the reopened sink took the existing size into account; starting
    // again from zero would have let more of these lines in.
    EXPECT_EQ(count(after_faults, "Client connected"), count(after_info, "Client connected"));
    EXPECT_GE(count(after_faults, "Server failed to start"), 1u);
    // The 100 faults would need more than the reserve, so kept lines are dropped too once it is
    // full.
    EXPECT_LE(after_faults.size(), 5000u);
}

TEST_F(DailyFile, CreatesItsFolderAndMissingParentsPrivate) {
    auto sink = open_daily_file_sink(DailyFileOptions{folder / "data" / "logs"});
    ASSERT_TRUE(sink.has_value()) << sink.error();
    // The parent is created by the same call and must be as private as the folder itself. The
    // day's file already exists at this point, before a line is written.
    EXPECT_EQ(mode_of(folder / "data"), 0700u);
    EXPECT_EQ(mode_of(folder / "data" / "logs"), 0700u);
    EXPECT_EQ(mode_of(folder / "data" / "logs" / todays_file_name()), 0600u);
}

// A link where the folder or the day's file should be is refused; what it points at is untouched.
TEST_F(DailyFile, NeverFollowsALinkToTheFolderOrTheDaysFile) {
    const std::filesystem::path elsewhere = folder / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::ofstream(elsewhere / "target") << "keep\n";

    // The link leads to a usable folder, so following it would succeed; the refusal is due to the
    // link alone.
    std::filesystem::create_directory_symlink(elsewhere, folder / "linked-logs");
    auto through_folder = open_daily_file_sink(DailyFileOptions{folder / "linked-logs"});
    ASSERT_FALSE(through_folder.has_value());
    // The error names the offending path, so that a user can tell which entry to look at.
    EXPECT_NE(through_folder.error().find("linked-logs"), std::string::npos) << through_folder.error();
    // Nothing may have been created on the far side before the refusal.
    EXPECT_FALSE(std::filesystem::exists(elsewhere / todays_file_name()));

    const std::filesystem::path logs = folder / "logs";
    std::filesystem::create_directory(logs);
    // The same check one level down: the folder is real, but today's name in it is a link to an
    // existing file.
    std::filesystem::create_symlink(elsewhere / "target", logs / todays_file_name());
    auto through_file = open_daily_file_sink(DailyFileOptions{logs});
    ASSERT_FALSE(through_file.has_value());
    EXPECT_NE(through_file.error().find(todays_file_name()), std::string::npos) << through_file.error();
    EXPECT_EQ(read_file(elsewhere / "target"), "keep\n");
}

// One line on each of eight further days: every new day's file prunes the folder to seven, by a
// scan of what is there.
TEST_F(DailyFile, AFileForEachNewDayKeepsTheSevenNewest) {
    auto sink = open_daily_file_sink(DailyFileOptions{folder});
    ASSERT_TRUE(sink.has_value()) << sink.error();
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const Event event{Level::Info, "kit::test", "day", {}};
    // The record's own time decides which file it goes to, so days to come can be written without
    // waiting for them.
    for (int day = 1; day <= 8; ++day) {
        (*sink)->write(Record{event, today + std::chrono::days(day) + std::chrono::hours(1), 1});
    }
    (*sink)->flush();
    // Closing the sink first lets the last file and its pruning settle before the folder is
    // listed.
    sink->reset();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 7u);
    const auto name_of = [](std::chrono::sys_days day) {
        const std::chrono::year_month_day date{day};
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "quorvane.log.%04d-%02u-%02u", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
        return std::string(buffer);
    };
    // Opening made today's file, and the writes added eight more. Of those nine the two oldest,
    // today and the day after, are gone, which leaves days 2 to 8.
    EXPECT_EQ(names.front(), name_of(today + std::chrono::days(2)));
    EXPECT_EQ(names.back(), name_of(today + std::chrono::days(8)));
    EXPECT_NE(read_file(folder / names.back()).find(" INFO ThreadId(1) kit::test: day\n"), std::string::npos);
}

TEST_F(DailyFile, AFullQueueDropsLinesInsteadOfWaiting) {
    // With no room in the queue every line finds it full, so the drop can be tested without
    // depending on timing.
    auto sink = open_daily_file_sink(DailyFileOptions{.folder = folder, .queue_capacity = 0});
    ASSERT_TRUE(sink.has_value()) << sink.error();
    const Event event{Level::Info, "kit::test", "dropped", {}};
    for (int index = 0; index < 100; ++index) (*sink)->write(Record{event, std::chrono::system_clock::now(), 1});
    (*sink)->flush();
    sink->reset();
    // The 100 writes return normally and leave nothing in the file: a full queue is not an error
    // for the caller.
    EXPECT_EQ(read_file(folder / todays_file_name()), "");
}

TEST(PanicHook, DescribesTheExceptionInFlight) {
    // Asked outside a handler, where no exception is current, the function still gives a usable
    // text.
    EXPECT_EQ(describe_terminate_cause(), "terminate called without an active exception");
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        // Inside a handler the exception is current, so both its readable type name and its
        // message can be given.
        EXPECT_EQ(describe_terminate_cause(), "uncaught exception of type std::runtime_error: boom");
    }
    try {
        throw 42;
    } catch (...) {
        // An int has no what(), so the type is all that can be described.
        EXPECT_EQ(describe_terminate_cause(), "uncaught exception of type int");
    }
}

TEST(PanicHookDeathTest, AnExceptionEscapingAPlainThreadIsLoggedAsPanicBeforeTheProcessEnds) {
    // This style runs the test binary again for the dying part instead of continuing from a plain
    // fork, which matters because the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exception leaving a thread's function calls std::terminate, and the hook then logs to
    // standard error, which is what the pattern is matched against. The hook is installed inside
    // the statement, so it takes effect in the child process and not in the one running the other
    // tests.
    EXPECT_DEATH(
        {
            install_panic_hook();
            std::thread([] { throw std::logic_error("thread boom"); }).join();
        },
        "ERROR desktop_lib::logging: panic panic=\"uncaught exception of type std::logic_error: thread boom\" "
        "backtrace=\"0: ");
}

}  // namespace
}  // namespace quorvane::log
