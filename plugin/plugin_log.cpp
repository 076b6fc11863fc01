/*
 * Keeps the tail of a log in memory and mirrors it to a file. Opening reads the old text, cuts it
 * to the line limit and hands lines and descriptor to a new object, which owns the descriptor
 * until it is destroyed. A write formats its lines first, then takes the mutex, adds them to the
 * buffer and rewrites the file from it; readers get a copy under the same mutex.
 */
#include "plugin/plugin_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "kit/log/log.hpp"
#include "kit/utf8.hpp"

namespace quorvane::plugin {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "plugin::log";

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace

std::deque<std::string> last_log_lines(std::string_view text, std::size_t limit) {
    std::deque<std::string> lines;
    // Needed for the loop below: with a limit of 0 it would call pop_front on an empty deque.
    if (limit == 0) return lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The carriage return goes only if a line feed followed; an unfinished last line keeps its
        // own.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Makes room before adding, so the deque never exceeds the limit: "a\nb\nc" with limit 2
        // ends as b, c.
        if (lines.size() == limit) lines.pop_front();
        lines.push_back(utf8::to_valid(line));
    }
    return lines;
}

std::string format_log_line(std::string_view level, std::string_view text) {
    const std::string_view trimmed = utf8::trim_white_space(text);
    if (trimmed.empty()) return {};
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    std::string line(stamp);
    line += ' ';
    line += level;
    line += ' ';
    line += trimmed;
    return line;
}

Result<std::shared_ptr<PluginLog>, std::string> PluginLog::open(fs::path path) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return fail(error.message());
    std::string text;
    if (fs::exists(path, error)) {
        std::ifstream stream(path, std::ios::binary);
        // A stream gives no cause of its own, so errno is used, or EIO if it was not set.
        if (!stream) return fail(errno_text(errno != 0 ? errno : EIO));
        std::ostringstream content;
        content << stream.rdbuf();
        text = std::move(content).str();
    }
    auto lines = last_log_lines(text, plugin_log_line_limit);
    // No O_TRUNC, so the old content survives until the first write, and no O_APPEND, with which
    // Linux would make pwrite ignore its offset. O_CLOEXEC keeps the descriptor out of programs
    // started later.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) return fail(errno_text(errno));
    return std::shared_ptr<PluginLog>(new PluginLog(std::move(path), std::move(lines), descriptor));
}

PluginLog::PluginLog(fs::path path, std::deque<std::string> lines, int descriptor)
    : path_(std::move(path)), lines_(std::move(lines)), descriptor_(descriptor) {}

PluginLog::~PluginLog() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// The caller must already hold the mutex, which is not recursive.
Result<void, std::string> PluginLog::rewrite_locked() {
    std::string content;
    for (const auto& line : lines_) {
        content += line;
        content += '\n';
    }
    // Written over the old content first and cut after, so the file is never empty in between.
    std::size_t written = 0;
    while (written < content.size()) {
        // A write may be partial: if 6000 of 10000 bytes go out, the next round sends 4000 from
        // offset 6000.
        const ssize_t done = ::pwrite(descriptor_, content.data() + written, content.size() - written,
                                      static_cast<off_t>(written));
        if (done < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        written += static_cast<std::size_t>(done);
    }
    // Cuts what a longer old file leaves behind: 420 new bytes over 500 old ones would keep the
    // last 80.
    if (::ftruncate(descriptor_, static_cast<off_t>(content.size())) != 0) return fail(errno_text(errno));
    return {};
}

void PluginLog::write_line(std::string_view level, std::string_view text) {
    write_lines({{level, text}});
}

void PluginLog::write_lines(const std::vector<std::pair<std::string_view, std::string_view>>& lines) {
    std::vector<std::string> formatted;
    for (const auto& [level, text] : lines) {
        std::string line = format_log_line(level, text);
        if (!line.empty()) formatted.push_back(std::move(line));
    }
    // A batch of blank lines causes no rewrite.
    if (formatted.empty()) return;
    std::lock_guard lock(mutex_);
    for (auto& line : formatted) {
        if (lines_.size() == plugin_log_line_limit) lines_.pop_front();
        lines_.push_back(std::move(line));
    }
    // After a failure the lines stay buffered, so the next write tries them again.
    if (auto outcome = rewrite_locked(); !outcome)
        log::error(log_target, "Failed to write to log file: " + outcome.error());
}

std::vector<std::string> PluginLog::lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

}  // namespace quorvane::plugin
