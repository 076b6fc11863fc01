#pragma once

// The asynchronous half of start-up: the LAN server and the developer control channel, the
// plugin processes, the default profile and the current client state. Spawned once by the
// bootstrap and never awaited; it never fails, it logs and goes on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/window/window_layer.hpp"
#include "kit/async/executors.hpp"
#include "kit/result.hpp"
#include "server/handlers/handler_context.hpp"

namespace quorvane::application {
class PluginRuntimePort;
class PluginService;
}  // namespace quorvane::application

namespace quorvane::server {
class ApprovalRegistry;
class ControlChannelHandle;
struct ServerHandle;
struct ServerStartError;
}  // namespace quorvane::server

namespace quorvane::desktop {

struct AppServices;
class Lifecycle;
class ServerStartErrorSlot;

// The paths and values the start-up task needs; built by the bootstrap.
struct ServerConfig {
    std::filesystem::path client_folder;
    std::filesystem::path application_data;
    std::filesystem::path builtin_plugins;
    std::filesystem::path control_file;
    std::filesystem::path development_plugins;
    std::string app_version;
    std::uint16_t http_port = 8723;
};

// Starts the developer control channel (bound to 127.0.0.1, control file written) or gives the
// failure's text. An empty starter runs no control channel.
using ControlChannelStarter = std::function<Result<std::shared_ptr<server::ControlChannelHandle>, std::string>(
    const async::PoolExecutor& executor, std::shared_ptr<application::PluginService> plugins,
    const std::filesystem::path& control_file, const std::string& app_version)>;

// What the task holds until it ends; the application handle is released last.
struct StartupParts {
    AppHandle app;
    // The task pool: the control channel and the plugin supervision run there.
    async::PoolExecutor executor;
    // The event loop the LAN server runs on (its connections, their handlers and the press
    // runs); the task pool's executor when left empty.
    std::optional<async::LoopExecutor> server_executor;
    std::shared_ptr<application::PluginService> plugin_service;
    // For the profile service and the client-state service; their steps are skipped when unset.
    std::shared_ptr<AppServices> services;
    // The handlers' view of the system (session registry, services, broker, grants, catalog,
    // settings store).
    server::HandlerContext server_context;
    std::shared_ptr<server::ApprovalRegistry> approvals;
    // Told about plugin connections; may be null (no plugin host).
    std::shared_ptr<application::PluginRuntimePort> plugin_runtime;
    ServerConfig config;
    ControlChannelStarter start_control_channel;
    std::shared_ptr<Lifecycle> lifecycle;
    std::shared_ptr<ServerStartErrorSlot> server_start_error;
    // Told the LAN server's bound port before the plugins start; may be empty.
    std::function<void(std::uint16_t)> server_bound;
};

// Binds the LAN listener on 0.0.0.0 at the configured port, starts the control channel, then
// serves the router. Nothing is left running when it fails.
[[nodiscard]] Result<std::shared_ptr<server::ServerHandle>, server::ServerStartError> start_servers(
    const StartupParts& parts);

// The task body: servers, plugins, default profile, client state, then "setup complete".
[[nodiscard]] boost::asio::awaitable<void> run_startup(StartupParts parts);

}  // namespace quorvane::desktop
