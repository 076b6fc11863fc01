#pragma once

// The application's logging: the daily file in the log folder (one writer thread, bounded queue)
// and the standard output, coloured unless NO_COLOR is set, with the filter from SPDLOG_LEVEL; and
// the fatal-error hook that logs "panic" from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kit/log/log.hpp"
#include "kit/log/sink.hpp"
#include "kit/result.hpp"

namespace quorvane::desktop {

// Keeps the file writer alive; dropping it writes out the queued lines and stops the writer.
class LoggingGuard {
public:
    explicit LoggingGuard(std::shared_ptr<log::Sink> file_sink) : file_sink_(std::move(file_sink)) {}
    LoggingGuard(LoggingGuard&&) noexcept = default;
    LoggingGuard& operator=(LoggingGuard&&) noexcept = default;
    ~LoggingGuard();

private:
    std::shared_ptr<log::Sink> file_sink_;
};

// One day's log file holds at most this much; past it only ERROR lines of the application's own
// faults are still written, within the reserve.
inline constexpr std::uint64_t log_day_byte_limit = std::uint64_t{64} << 20;
inline constexpr std::uint64_t log_fault_reserve_bytes = std::uint64_t{1} << 20;

// True for an ERROR line about a fault of the application itself, as opposed to one that a peer's
// input or load can repeat at will (a failing message, a broken WebSocket, a failed accept).
[[nodiscard]] bool is_application_fault(const log::Event& event);

// Colours unless NO_COLOR holds a non-empty value (`no_color` is its value, null when unset).
[[nodiscard]] log::Colour standard_output_colour(const char* no_color);

// "<application data>/logs"; without one, "$XDG_RUNTIME_DIR/quorvane/logs", else a fresh private
// temporary folder (never a fixed shared path under /tmp).
[[nodiscard]] std::filesystem::path log_folder(const std::optional<std::filesystem::path>& application_data);

// Installs the file (bounded per day as above) and standard-output sinks, the filter and the panic hook, then logs
// "log file directory". Fails with "failed to init log appender: <cause>".
[[nodiscard]] Result<LoggingGuard, std::string> init_logging(
    const std::optional<std::filesystem::path>& application_data);

}  // namespace quorvane::desktop
