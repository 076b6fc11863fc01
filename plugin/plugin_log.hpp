#pragma once

// One plugin's log file: what its process prints, one line per entry
// ("2025-03-14 09:05:07 INFO text"), keeping the last 1000 lines. Lines are appended; the file
// is cut back to its last 1000 lines when it has grown to twice that, so a line costs one append
// rather than a rewrite. An old file with bytes that are not UTF-8 is read leniently.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // Creates the folders above `path`, reads the file's last lines and opens it for appending.
    [[nodiscard]] static Result<std::shared_ptr<PluginLog>, std::string> open(std::filesystem::path path);

    ~PluginLog();
    PluginLog(const PluginLog&) = delete;
    PluginLog& operator=(const PluginLog&) = delete;

    // Appends one line with its time stamp; a line that is empty once trimmed is ignored. A write
    // failure is logged ("Failed to write to log file: ..."), never returned.
    void write_line(std::string_view level, std::string_view text);

    // The last lines, oldest first, at most 1000.
    [[nodiscard]] std::vector<std::string> lines() const;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    PluginLog(std::filesystem::path path, std::deque<std::string> lines, std::size_t file_lines);

    // Under `mutex_`: replaces the file by the buffered lines and reopens it.
    [[nodiscard]] Result<void, std::string> trim_locked();
    [[nodiscard]] Result<void, std::string> open_locked();

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::size_t file_lines_ = 0;  // lines in the file, to know when to cut it back
    int descriptor_ = -1;
};

// One log per plugin id, shared by every process of the plugin while any of them still writes,
// so a restart does not open a second writer on the same file.
class PluginLogs {
public:
    [[nodiscard]] Result<std::shared_ptr<PluginLog>, std::string> open(const std::string& plugin_id,
                                                                        const std::filesystem::path& path);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::weak_ptr<PluginLog>> logs_;
};

}  // namespace quorvane::plugin
