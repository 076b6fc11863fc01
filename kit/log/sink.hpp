#pragma once

// Where log events go. The facade hands every event that passes the filter to each installed
// sink; a sink formats and writes it. A fresh process has one sink, the standard error stream.
// The desktop shell replaces that with its own set (standard output, the daily file).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/log/log.hpp"
#include "kit/result.hpp"

namespace quorvane::log {

// One event as a sink sees it. `event` lives only for the duration of `Sink::write`.
struct Record {
    const Event& event;
    std::chrono::system_clock::time_point time;
    // A small per-process number for the emitting thread (1 for the first thread that logs).
    std::uint64_t thread_number;
};

class Sink {
public:
    virtual ~Sink() = default;
    // Called from any thread, possibly at the same time; must not throw.
    virtual void write(const Record& record) = 0;
    virtual void flush() {}
};

enum class Colour { Never, Always, WhenTerminal };
enum class ThreadNumber { Hidden, Shown };

struct LineStyle {
    Colour colour = Colour::Never;
    ThreadNumber thread_number = ThreadNumber::Hidden;
};

// The one-line text of an event, ending in '\n':
// `2026-12-15T04:00:00.123456Z INFO desktop_lib::startup: setup started path="/x" port=8723`.
// Field values that are empty or hold spaces, quotes, '=' or hidden characters are quoted; quotes
// and backslashes in values, and hidden characters everywhere (controls, C1 controls, U+2028,
// U+2029 and the bidi controls, see kit/debug_text.hpp), are escaped, so no event can forge a line
// or reorder what a reader sees.
// Colour is never written by this function (the console sinks add it around the level).
[[nodiscard]] std::string format_line(const Record& record,
                                      ThreadNumber thread_number = ThreadNumber::Hidden);

// Adds a sink; events go to every installed sink in the order they were added.
void add_sink(std::shared_ptr<Sink> sink);
// Removes a sink added before; false when it was not installed.
bool remove_sink(const std::shared_ptr<Sink>& sink);
// Replaces every installed sink (the default standard-error sink included).
void set_sinks(std::vector<std::shared_ptr<Sink>> sinks);
// Flushes every installed sink.
void flush();

enum class Stream { StandardOutput, StandardError };

// A sink writing to the process's standard output or error, with the level coloured as asked.
[[nodiscard]] std::shared_ptr<Sink> make_console_sink(Stream stream, LineStyle style = {});

struct DailyFileOptions {
    std::filesystem::path folder;
    // Files are named "<prefix>.YYYY-MM-DD" by the UTC date of their events.
    std::string prefix = "quorvane.log";
    // When a new file is started, the oldest files beyond this many are deleted.
    std::size_t files_kept = 7;
    // Lines waiting for the writer thread; further lines are dropped while it is full.
    std::size_t queue_capacity = 128000;
    // The size one day's file may reach; 0 for no bound. The line that would pass it is replaced
    // by one WARN line saying so, and the day's later lines are dropped, but for those
    // `kept_past_limit` picks, which are still written while the file stays within
    // `reserve_bytes` past the limit. A file already past the limit when it is opened (a restart
    // on the same day) counts as having said so.
    std::uint64_t day_byte_limit = 0;
    std::uint64_t reserve_bytes = 0;
    std::function<bool(const Event&)> kept_past_limit;
    // The target of the line that says the limit was reached.
    std::string limit_target = "log";
};

// A sink that hands lines (with thread numbers, no colour) to one writer thread, which appends
// them to the day's file. Destroying the last reference writes out the queued lines and stops the
// thread, so the returned pointer doubles as the logging guard. The folder and its missing parents
// are created private (0700); the folder must be a real directory and the day's file is never
// reached through a symbolic link. Fails when the folder or the day's file cannot be opened.
// Each day's file is bounded by `day_byte_limit` (above).
[[nodiscard]] Result<std::shared_ptr<Sink>, std::string> open_daily_file_sink(DailyFileOptions options);

}  // namespace quorvane::log
