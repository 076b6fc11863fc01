#pragma once

// One plugin's log file: what its process prints, one line per entry
// ("2025-03-14 09:05:07 INFO text"), holding exactly the last 1000 lines. The lines are kept in
// memory and the whole file is rewritten from them after each write; a burst of output is written
// as one batch, so a flood costs one rewrite per batch rather than per line. An old file with bytes
// that are not UTF-8 is read leniently.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/result.hpp"

namespace quorvane::plugin {

inline constexpr std::size_t plugin_log_line_limit = 1000;

// The last `limit` lines of a file's text; a line ends at a line feed (a carriage return before
// it goes too), a last line without one counts, invalid UTF-8 is replaced.
[[nodiscard]] std::deque<std::string> last_log_lines(std::string_view text, std::size_t limit);

// "%Y-%m-%d %H:%M:%S LEVEL text" in local time, or empty when the trimmed text is empty.
[[nodiscard]] std::string format_log_line(std::string_view level, std::string_view text);

class PluginLog {
public:
    // Creates the folders above `path`, reads the file's last lines and opens it; the file itself is
    // not changed until the first write. Each process start opens a log of its own.
    [[nodiscard]] static Result<std::shared_ptr<PluginLog>, std::string> open(std::filesystem::path path);

    ~PluginLog();
    PluginLog(const PluginLog&) = delete;
    PluginLog& operator=(const PluginLog&) = delete;

    // Appends one line with its time stamp; a line that is empty once trimmed is ignored. A write
    // failure is logged ("Failed to write to log file: ..."), never returned.
    void write_line(std::string_view level, std::string_view text);
    // The same for several lines at once (level, text), with one rewrite.
    void write_lines(const std::vector<std::pair<std::string_view, std::string_view>>& lines);

    // The last lines, oldest first, at most 1000.
    [[nodiscard]] std::vector<std::string> lines() const;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    PluginLog(std::filesystem::path path, std::deque<std::string> lines, int descriptor);

    // Under `mutex_`: the file's content becomes the buffered lines.
    [[nodiscard]] Result<void, std::string> rewrite_locked();

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    int descriptor_ = -1;
};

}  // namespace quorvane::plugin
