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
#include "kit/private_file.hpp"
#include "kit/utf8.hpp"

namespace quorvane::plugin {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "plugin::log";

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::deque<std::string> last_log_lines(std::string_view text, std::size_t limit) {
    std::deque<std::string> lines;
    if (limit == 0) return lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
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
        if (!stream) return fail(errno_text(errno != 0 ? errno : EIO));
        std::ostringstream content;
        content << stream.rdbuf();
        text = std::move(content).str();
    }
    auto lines = last_log_lines(text, plugin_log_line_limit);
    // Counted the same way as the buffer: a last line without a line feed counts.
    std::size_t file_lines = 0;
    for (const char c : text) file_lines += c == '\n' ? 1 : 0;
    if (!text.empty() && text.back() != '\n') ++file_lines;

    std::shared_ptr<PluginLog> log(new PluginLog(std::move(path), std::move(lines), file_lines));
    std::lock_guard lock(log->mutex_);
    // An old file without its last line feed, or longer than the limit, is rewritten once.
    const bool rewrite = log->file_lines_ > plugin_log_line_limit || (!text.empty() && text.back() != '\n');
    if (auto opened = rewrite ? log->trim_locked() : log->open_locked(); !opened) return fail(opened.error());
    return log;
}

PluginLog::PluginLog(fs::path path, std::deque<std::string> lines, std::size_t file_lines)
    : path_(std::move(path)), lines_(std::move(lines)), file_lines_(file_lines) {}

PluginLog::~PluginLog() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

Result<void, std::string> PluginLog::open_locked() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (descriptor_ < 0) return fail(errno_text(errno));
    return {};
}

Result<void, std::string> PluginLog::trim_locked() {
    // A complete new file replaces the old one, so a failure midway loses nothing.
    fs::path temporary = path_;
    temporary += ".tmp";
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) return fail(errno_text(errno));
    std::string content;
    for (const auto& line : lines_) {
        content += line;
        content += '\n';
    }
    const std::error_code write_error = write_all(descriptor, content);
    ::close(descriptor);
    if (write_error) {
        ::unlink(temporary.c_str());
        return fail(write_error.message());
    }
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int rename_error = errno;
        ::unlink(temporary.c_str());
        return fail(errno_text(rename_error));
    }
    file_lines_ = lines_.size();
    return open_locked();
}

void PluginLog::write_line(std::string_view level, std::string_view text) {
    std::string line = format_log_line(level, text);
    if (line.empty()) return;
    std::lock_guard lock(mutex_);
    if (lines_.size() == plugin_log_line_limit) lines_.pop_front();
    lines_.push_back(line);
    line += '\n';
    Result<void, std::string> outcome;
    if (descriptor_ < 0) outcome = open_locked();
    if (outcome) {
        if (const auto error = write_all(descriptor_, line)) outcome = fail(error.message());
    }
    if (outcome) ++file_lines_;
    if (outcome && file_lines_ >= 2 * plugin_log_line_limit) outcome = trim_locked();
    if (!outcome) log::error(log_target, "Failed to write to log file: " + outcome.error());
}

std::vector<std::string> PluginLog::lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

Result<std::shared_ptr<PluginLog>, std::string> PluginLogs::open(const std::string& plugin_id, const fs::path& path) {
    std::lock_guard lock(mutex_);
    if (auto existing = logs_[plugin_id].lock(); existing && existing->path() == path) return existing;
    auto opened = PluginLog::open(path);
    if (opened) logs_[plugin_id] = *opened;
    return opened;
}

}  // namespace quorvane::plugin
