/*
 * Sets up the process's logging and chooses the folder for its files. init_logging opens the daily
 * file sink, with is_application_fault deciding which lines may pass the day's limit, then
 * installs it beside the console sink. A missing folder or a sink that fails to open returns
 * before the installed sinks are touched. The returned guard has to live as long as lines should
 * reach the file, because its destructor removes that sink.
 */
#include "desktop/logging/logging.hpp"

#include <cstdlib>
#include <string_view>

#include "kit/log/log.hpp"
#include "kit/log/panic.hpp"

namespace quorvane::desktop {

namespace fs = std::filesystem;

namespace {
constexpr const char* log_target = "desktop_lib::logging";

struct PeerCausedLine {
    std::string_view target;
    std::string_view message;
};

// The ERROR lines that outside input or load produces.
constexpr PeerCausedLine peer_caused_lines[] = {
    {"server::socket::connection", "Failed to handle message"},
    {"server::socket", "WebSocket receive error"},
    {"server::http", "Failed to accept a connection"},
};
}  // namespace

bool is_application_fault(const log::Event& event) {
    if (event.level != log::Level::Error) return false;
    for (const auto& line : peer_caused_lines) {
        // Both parts must match exactly: the same message from another target still counts as an
        // application fault.
        if (event.target == line.target && event.message == line.message) return false;
    }
    return true;
}

LoggingGuard::~LoggingGuard() {
    // A moved-from guard holds null, so only the last owner removes the sink.
    if (!file_sink_) return;
    (void)log::remove_sink(file_sink_);
    // The last reference: the writer writes out what is queued and stops.
    file_sink_.reset();
}

log::Colour standard_output_colour(const char* no_color) {
    return no_color != nullptr && no_color[0] != '\0' ? log::Colour::Never : log::Colour::Always;
}

fs::path log_folder(const std::optional<fs::path>& application_data) {
    // An empty path counts as absent; appending to it would give a "logs" folder relative to the
    // working directory.
    if (application_data && !application_data->empty()) return *application_data / "logs";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && fs::path(runtime).is_absolute()) return fs::path(runtime) / "quorvane" / "logs";
    std::error_code error;
    // mkdtemp replaces the six X in place and creates the folder for this user only, so the string
    // must be writable and afterwards holds the real name.
    std::string pattern = (fs::temp_directory_path(error) / "quorvane-XXXXXX").string();
    if (!error && ::mkdtemp(pattern.data()) != nullptr) return fs::path(pattern) / "logs";
    // No usable folder: the sink reports it.
    return {};
}

Result<LoggingGuard, std::string> init_logging(const std::optional<fs::path>& application_data) {
    const fs::path folder = log_folder(application_data);
    if (folder.empty()) return fail(std::string("failed to init log appender: no folder for the log files"));
    auto file = log::open_daily_file_sink(log::DailyFileOptions{.folder = folder,
                                                                .day_byte_limit = log_day_byte_limit,
                                                                .reserve_bytes = log_fault_reserve_bytes,
                                                                .kept_past_limit = is_application_fault,
                                                                .limit_target = log_target});
    if (!file) return fail("failed to init log appender: " + file.error());
    log::set_filter_from_environment();
    const log::LineStyle console_style{.colour = standard_output_colour(std::getenv("NO_COLOR")),
                                       .thread_number = log::ThreadNumber::Hidden};
    log::set_sinks({*file, log::make_console_sink(log::Stream::StandardOutput, console_style)});
    log::info(log_target, "log file directory", {{"path", folder.string()}});
    log::install_panic_hook();
    // Moved only now: the sink list above took its own copy of the pointer.
    return LoggingGuard(std::move(*file));
}

}  // namespace quorvane::desktop
