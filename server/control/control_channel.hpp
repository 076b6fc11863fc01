#pragma once

// The developer control channel: a small HTTP service on 127.0.0.1, on a port the system picks at
// each start, through which development tools manage Development Links and start, stop, restart
// and query plugin processes. It announces itself with the control file, written once it serves
// and deleted when it stops.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kit/async/async_mutex.hpp"
#include "kit/async/notify.hpp"
#include "kit/async/one_shot.hpp"
#include "kit/async/spawn.hpp"
#include "kit/result.hpp"
#include "server/http/http_server.hpp"

namespace quorvane::application {
class PluginService;
}

namespace quorvane::server {

class ControlChannel final : public ControlChannelHandle, public std::enable_shared_from_this<ControlChannel> {
public:
    ControlChannel(std::filesystem::path control_file, async::OneShot<std::monostate>::Sender shutdown,
                   async::OneShot<async::JoinResult>::Receiver task, std::uint16_t port);

    // Stops serving (requests in progress finish), waits for the serving task and deletes the
    // control file. Only the first call does the work; every call returns once it is done.
    [[nodiscard]] boost::asio::awaitable<void> stop() override;

    // The port the listener was given.
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] const std::filesystem::path& control_file() const { return control_file_; }

private:
    friend Result<std::shared_ptr<ControlChannel>, std::string> start_control_channel(
        const boost::asio::any_io_executor&, std::shared_ptr<application::PluginService>, std::filesystem::path,
        std::string);
    // Sends the shutdown signal without waiting (a start that could not write its file).
    void signal_shutdown_now();

    std::filesystem::path control_file_;
    std::uint16_t port_;
    async::AsyncMutex shutdown_lock_;
    std::optional<async::OneShot<std::monostate>::Sender> shutdown_;
    async::AsyncMutex task_lock_;
    std::optional<async::OneShot<async::JoinResult>::Receiver> task_;
    async::Notify stopped_notify_;
    std::atomic<bool> stopped_{false};
};

// Binds 127.0.0.1 on a port of the system's choice, serves the control routes on `executor` (the
// task pool) and writes the control file at `control_file`. A failure gives the I/O error's text;
// when the file could not be written, the serving task is told to stop and no file is left.
[[nodiscard]] Result<std::shared_ptr<ControlChannel>, std::string> start_control_channel(
    const boost::asio::any_io_executor& executor, std::shared_ptr<application::PluginService> plugins,
    std::filesystem::path control_file, std::string app_version);

}  // namespace quorvane::server
