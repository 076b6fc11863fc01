/*
 * Writes log records to standard output or standard error through an spdlog colour sink that is
 * driven directly, without an spdlog logger. Each record becomes a finished line in format_line,
 * travels as the payload of an spdlog message, and is copied out unchanged by the formatter, which
 * also tells the sink which bytes to colour. The level is mapped as well, because spdlog chooses
 * the colour by it.
 */
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include "kit/log/sink.hpp"

namespace quorvane::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Trace:
            return spdlog::level::trace;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Info:
            return spdlog::level::info;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Error:
            return spdlog::level::err;
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new level is not mapped.
    return spdlog::level::info;
}

// The line arrives fully formatted; this only marks the level (the second word) for colouring.
class PreformattedFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& message, spdlog::memory_buf_t& destination) override {
        const std::string_view line(message.payload.data(), message.payload.size());
        const std::size_t first_space = line.find(' ');
        if (first_space != std::string_view::npos) {
            const std::size_t second_space = line.find(' ', first_space + 1);
            if (second_space != std::string_view::npos) {
                // Byte offsets, end exclusive: after a 27-character time the first space is at 27,
                // so INFO is coloured from 28 to 32. This relies on format_line putting the level
                // second. spdlog declares these fields mutable, hence the writes through a const
                // message.
                message.color_range_start = first_space + 1;
                message.color_range_end = second_space;
            }
        }
        // No line ending is added, since format_line already ends the line with one.
        destination.append(line.data(), line.data() + line.size());
    }
    [[nodiscard]] std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<PreformattedFormatter>();
    }
};

spdlog::color_mode to_color_mode(Colour colour) {
    switch (colour) {
        case Colour::Never:
            return spdlog::color_mode::never;
        case Colour::Always:
            return spdlog::color_mode::always;
        case Colour::WhenTerminal:
            return spdlog::color_mode::automatic;
    }
    return spdlog::color_mode::never;
}

class ConsoleSink final : public Sink {
public:
    ConsoleSink(Stream stream, LineStyle style) : thread_number_(style.thread_number) {
        const auto mode = to_color_mode(style.colour);
        if (stream == Stream::StandardOutput) {
            sink_ = std::make_unique<spdlog::sinks::ansicolor_stdout_sink_mt>(mode);
        } else {
            sink_ = std::make_unique<spdlog::sinks::ansicolor_stderr_sink_mt>(mode);
        }
        // Replaces spdlog's default pattern formatter, which would put its own time and level in
        // front of the line.
        sink_->set_formatter(std::make_unique<PreformattedFormatter>());
    }

    void write(const Record& record) override {
        // The message only points into this string, so it must stay alive until log returns.
        const std::string line = format_line(record, thread_number_);
        const spdlog::details::log_msg message(record.time, spdlog::source_loc{}, "",
                                               to_spdlog(record.event.level),
                                               spdlog::string_view_t(line.data(), line.size()));
        sink_->log(message);
    }

    void flush() override { sink_->flush(); }

private:
    ThreadNumber thread_number_;
    std::unique_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace

std::shared_ptr<Sink> make_console_sink(Stream stream, LineStyle style) {
    return std::make_shared<ConsoleSink>(stream, style);
}

}  // namespace quorvane::log
