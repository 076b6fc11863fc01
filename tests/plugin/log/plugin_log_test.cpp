#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "plugin/plugin_log.hpp"
#include "support/plugin/temp_folder.hpp"

namespace quorvane::plugin {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> file_lines(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::string file_text(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

std::shared_ptr<PluginLog> open_log(const fs::path& path) {
    auto log = PluginLog::open(path);
    EXPECT_TRUE(log.has_value()) << (log ? "" : log.error());
    return log ? *log : nullptr;
}

TEST(PluginLog, WritesTrimmedLinesWithTimeStampAndLevelAndIgnoresBlankOnes) {
    testing::TempFolder temp;
    const auto path = temp.path() / "deck" / "logs" / "deck.log";
    const auto log = open_log(path);
    log->write_line("INFO", "  ready \r\n");
    log->write_line("INFO", " \t\u00a0\u3000");
    log->write_line("ERROR", "bad thing");
    log->write_line("INFO", "");
    const std::string text = file_text(path);
    EXPECT_TRUE(
        std::regex_match(text, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d INFO ready\n"
                                          "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ERROR bad thing\n")))
        << text;
    EXPECT_EQ(log->lines().size(), 2u);
}

TEST(PluginLog, HoldsExactlyTheLastThousandLinesAfterEveryWriteAndAcrossReopens) {
    testing::TempFolder temp;
    const auto path = temp.path() / "logs" / "p.log";
    {
        const auto log = open_log(path);
        for (int line = 0; line < 2500; ++line) {
            log->write_line("INFO", "line " + std::to_string(line));
            if (line == 1200) {
                EXPECT_EQ(file_lines(path).size(), 1000u);
            }
        }
        const auto kept = log->lines();
        ASSERT_EQ(kept.size(), 1000u);
        EXPECT_TRUE(kept.front().ends_with(" INFO line 1500"));
        EXPECT_TRUE(kept.back().ends_with(" INFO line 2499"));
        EXPECT_EQ(file_lines(path), kept);
    }
    const auto reopened = open_log(path);
    reopened->write_lines({{"INFO", "after restart"}, {"ERROR", "and more"}});
    const auto lines = file_lines(path);
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_TRUE(lines.back().ends_with(" ERROR and more"));
    EXPECT_TRUE(lines.front().ends_with(" INFO line 1502"));
    EXPECT_EQ(reopened->lines(), lines);
}

TEST(PluginLog, ALongOldFileIsCutToTheLastLinesAtTheFirstWrite) {
    testing::TempFolder temp;
    std::string text;
    for (int line = 0; line < 1500; ++line) text += "old " + std::to_string(line) + "\n";
    const auto path = temp.write("logs/p.log", text);
    const auto log = open_log(path);
    EXPECT_EQ(file_lines(path).size(), 1500u);
    log->write_line("INFO", "new");
    const auto lines = file_lines(path);
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front(), "old 501");
    EXPECT_TRUE(lines.back().ends_with(" INFO new"));
}

TEST(PluginLog, ReadsAnOldFileWithBrokenBytesLeniently) {
    testing::TempFolder temp;
    const auto path = temp.write("logs/p.log", "old \xff line\r\nlast without feed");
    const auto log = open_log(path);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"old \xef\xbf\xbd line", "last without feed"}));
    log->write_line("INFO", "new");
    const auto lines = file_lines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "last without feed");
    EXPECT_TRUE(lines[2].ends_with(" INFO new"));
}

TEST(PluginLog, LastLinesOfATextFollowLineFeedsAndTheLimit) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", 5, {}},
        {"a\nb\n", 5, {"a", "b"}},
        {"a\r\nb", 5, {"a", "b"}},
        {"a\n\nb\n", 5, {"a", "", "b"}},
        {"1\n2\n3\n", 2, {"2", "3"}},
        {"x\r", 5, {"x\r"}},
    };
    for (const auto& test : cases) {
        const auto lines = last_log_lines(test.text, test.limit);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), test.lines) << test.text;
    }
}

}  // namespace
}  // namespace quorvane::plugin
