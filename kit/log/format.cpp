#include <cstdio>
#include <ctime>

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

void append_escaped_control(std::string& line, char character) {
    switch (character) {
        case '\n':
            line += "\\n";
            return;
        case '\r':
            line += "\\r";
            return;
        case '\t':
            line += "\\t";
            return;
        default: {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned char>(character));
            line += buffer;
        }
    }
}

bool is_control(char character) {
    const auto byte = static_cast<unsigned char>(character);
    return byte < 0x20 || byte == 0x7f;
}

// Targets and messages are fixed texts, but a message may carry outside text: control characters
// are escaped so an event stays on its line.
void append_plain(std::string& line, std::string_view text) {
    for (char character : text) {
        if (is_control(character)) {
            append_escaped_control(line, character);
        } else {
            line += character;
        }
    }
}

bool needs_quotes(std::string_view value) {
    if (value.empty()) return true;
    for (char character : value) {
        if (character == ' ' || character == '"' || character == '\\' || character == '=' ||
            is_control(character)) {
            return true;
        }
    }
    return false;
}

void append_value(std::string& line, std::string_view value) {
    if (!needs_quotes(value)) {
        line += value;
        return;
    }
    line += '"';
    for (char character : value) {
        if (character == '"' || character == '\\') {
            line += '\\';
            line += character;
        } else if (is_control(character)) {
            append_escaped_control(line, character);
        } else {
            line += character;
        }
    }
    line += '"';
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
    append_plain(line, event.target);
    line += ": ";
    append_plain(line, event.message);
    for (const Field& field : event.fields) {
        line += ' ';
        append_plain(line, field.name);
        line += '=';
        append_value(line, field.value);
    }
    line += '\n';
    return line;
}

}  // namespace quorvane::log
