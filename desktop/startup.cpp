/*
 * Brings up the network side first and then the parts that depend on it. The listener is bound,
 * the optional control channel started and the HTTP server built on both; the result is handed to
 * the lifecycle, which decides whether it is kept. Only kept servers lead to a published port and
 * started plugins, while the profile and client state are set up even if the servers failed.
 * Errors returned by a step are logged and the sequence goes on, with shutdown requests checked
 * between stages.
 */
#include "desktop/startup.hpp"

#include <utility>

#include "application/services/client_state_service.hpp"
#include "application/services/plugin_service.hpp"
#include "application/services/profile_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/lifecycle/lifecycle.hpp"
#include "kit/async/task_executor.hpp"
#include "kit/log/log.hpp"
#include "server/http/http_server.hpp"
#include "server/session/session_wiring.hpp"

namespace quorvane::desktop {

namespace {
constexpr const char* log_target = "desktop_lib::startup";
// Every IPv4 interface: clients on the LAN reach the server.
constexpr const char* lan_address = "0.0.0.0";
}  // namespace

// Returns at the first failure. What was acquired by then is held in locals, so leaving the
// function drops it; ownership passes on only in the final serve_http call.
Result<std::shared_ptr<server::ServerHandle>, server::ServerStartError> start_servers(const StartupParts& parts) {
    auto plugins = std::make_shared<server::RuntimePluginLifecycle>(parts.plugin_runtime, parts.server_context);
    auto state = server::make_server_state(parts.server_context, parts.approvals, std::move(plugins));

    // The listener and the HTTP server share this executor, while the control channel is always
    // given the task pool.
    const async::Executor loop = parts.server_executor ? parts.server_executor->get() : parts.executor.get();
    // The LAN listener first: when the port is taken, nothing else has started.
    auto listener = server::bind_http_listener(loop, lan_address, parts.config.http_port);
    if (!listener) return fail(std::move(listener.error()));

    // Stays null when no starter is set, and serve_http then receives the null pointer.
    std::shared_ptr<server::ControlChannelHandle> control_channel;
    if (parts.start_control_channel) {
        auto started = parts.start_control_channel(parts.executor, parts.plugin_service, parts.config.control_file,
                                                   parts.config.app_version);
        // The listener closes as it goes out of scope.
        if (!started) return fail(server::ServerStartError{server::ServerStartError::ControlChannel{started.error()}});
        control_channel = std::move(*started);
    }

    server::HttpFolders folders{
        .client = parts.config.client_folder,
        .app_data = parts.config.application_data,
        .builtin_plugins = parts.config.builtin_plugins,
        .development_plugins = parts.config.development_plugins,
    };
    return server::serve_http(loop, std::move(*listener), std::move(state), std::move(folders),
                              std::move(control_channel));
}

namespace {

// Takes the parts by reference, which holds because run_startup awaits it directly and keeps them
// in its own frame meanwhile. The two steps are independent: a failed profile is logged and the
// client state is still set up.
boost::asio::awaitable<void> set_up_profile_and_client(const StartupParts& parts) {
    if (!parts.services) co_return;
    if (const auto& profiles = parts.services->profiles) {
        // The guard is held while the default profile is ensured and ends with this block, so the
        // lock is free again before the client state is restored.
        auto guard = co_await profiles->lock.lock();
        if (auto ensured = profiles->service.ensure_default_profile(); !ensured) {
            log::error(log_target, "Failed to set up the default Profile", {{"error", ensured.error().text()}});
        }
    }
    if (const auto& client_state = parts.services->client_state) {
        if (auto restored = co_await client_state->setup_current_state(); !restored) {
            log::error(log_target, "Failed to set up the current Client state", {{"error", restored.error().text()}});
        }
    }
}

}  // namespace

// The parts are taken by value so that they live in the coroutine frame across every suspension,
// whatever the caller does with its own copy.
boost::asio::awaitable<void> run_startup(StartupParts parts) {
    auto started = start_servers(parts);
    bool servers_kept = false;
    if (!started) {
        std::string text = started.error().text();
        log::error(log_target, "Server failed to start", {{"message", text}});
        // Besides the log entry, the text goes into the shared slot, where other holders of the
        // slot can read it.
        parts.server_start_error->set(std::move(text));
    } else {
        // A stored port of 0 lets the system choose: what is handed out is the port bound.
        const std::uint16_t bound_port = (*started)->port;
        servers_kept = co_await parts.lifecycle->attach_servers(running_http_servers(std::move(*started)));
        // When the lifecycle does not keep the servers, no port is published, and the plugin step
        // below is skipped as well.
        if (servers_kept) {
            parts.lifecycle->set_http_port(bound_port);
            if (parts.server_bound) parts.server_bound(bound_port);
            // Plugins reach the application through this port, so they are served only now.
            log::info(log_target, "Plugin host ready", {{"port", bound_port}});
        }
    }

    // Asked again here and before the profile step, because a shutdown may be requested while the
    // coroutine is suspended.
    if (servers_kept && !parts.lifecycle->shutdown_requested()) {
        if (auto plugins = co_await parts.plugin_service->start_all(); !plugins) {
            log::error(log_target, "Failed to start Plugin processes", {{"error", plugins.error().text()}});
        }
    }

    if (!parts.lifecycle->shutdown_requested()) co_await set_up_profile_and_client(parts);

    // Reached after failures and shutdown requests too, so the lifecycle learns that start-up has
    // ended in those cases as well.
    parts.lifecycle->finish_startup();
    log::info(log_target, "setup complete");

    // Everything else goes before the application handle.
    const AppHandle app = parts.app;
    // Coroutine parameters live until the frame is destroyed, so these references are dropped by
    // hand as soon as the work is done. `parts.app` is left alone.
    parts.services.reset();
    parts.server_context = {};
    parts.approvals.reset();
    parts.plugin_runtime.reset();
    parts.start_control_channel = {};
    parts.server_bound = {};
    parts.plugin_service.reset();
    parts.lifecycle.reset();
    parts.server_start_error.reset();
}

}  // namespace quorvane::desktop
