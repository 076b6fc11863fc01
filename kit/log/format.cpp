#include <cstdio>
#include <ctime>

#include "kit/debug_text.hpp"
#include "kit/log/field_text.hpp"
#include "kit/log/sink.hpp"

namespace quorvane::log {
namespace {

const char* level_name(Level level) {
    switch (level) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warn:
            return "WARN";
        case Level::Error:
            return "ERROR";
    }
    return "INFO";
}

bool needs_quotes(std::string_view value) {
    if (value.empty() || has_hidden_characters(value)) return true;
    for (char character : value) {
        if (character == ' ' || character == '"' || character == '\\' || character == '=') return true;
    }
    return false;
}

// A value that could be misread (empty, or holding spaces, quotes, '=' or hidden characters) is
// quoted and escaped.
void append_value(std::string& line, std::string_view value) {
    if (needs_quotes(value)) {
        append_debug_quoted(line, value);
    } else {
        line += value;
    }
}

void append_time(std::string& line, std::chrono::system_clock::time_point time) {
    const auto since_epoch = time.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(microseconds));
    line += buffer;
}

}  // namespace

std::string capped_field_text(std::string_view text) {
    if (text.size() <= field_text_limit) return std::string(text);
    std::size_t kept = field_text_limit;
    // Back to the start of the character the limit falls in.
    while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
    std::string capped(text.substr(0, kept));
    capped += "\u2026(";
    capped += std::to_string(text.size());
    capped += " bytes)";
    return capped;
}

std::string format_line(const Record& record, ThreadNumber thread_number) {
    const Event& event = record.event;
    std::string line;
    line.reserve(64 + event.target.size() + event.message.size() + event.fields.size() * 24);
    append_time(line, record.time);
    line += ' ';
    line += level_name(event.level);
    line += ' ';
    if (thread_number == ThreadNumber::Shown) {
        line += "ThreadId(";
        line += std::to_string(record.thread_number);
        line += ") ";
    }
    // Targets and messages are fixed texts; outside text belongs in fields. Hidden characters are
    // escaped everywhere all the same, so no event can break or reorder its line.
    append_escaped(line, event.target);
    line += ": ";
    append_escaped(line, event.message);
    for (const Field& field : event.fields) {
        line += ' ';
        append_escaped(line, field.name);
        line += '=';
        append_value(line, field.value);
    }
    line += '\n';
    return line;
}

}  // namespace quorvane::log
