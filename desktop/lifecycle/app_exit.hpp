#pragma once

// Every way out of the application goes through the lifecycle's shutdown: the close button, the
// tray's "Quit", the window layer's own exit request (signals included) and the restart command.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "desktop/lifecycle/lifecycle.hpp"
#include "desktop/window/window_layer.hpp"

namespace quorvane::application {
class SettingsService;
}

namespace quorvane::desktop {

// Starts `on_exit_requested` on the lifecycle's runtime and returns at once.
void request_app_exit(const AppHandle& app, const std::shared_ptr<Lifecycle>& lifecycle, int exit_code);

// Shuts down, then asks the window layer to exit with the code; a failed shutdown cancels the exit.
[[nodiscard]] boost::asio::awaitable<void> on_exit_requested(AppHandle app, std::shared_ptr<Lifecycle> lifecycle,
                                                             int exit_code);

// Shuts down, then asks the window layer to restart; false (nothing restarted) when it failed.
[[nodiscard]] boost::asio::awaitable<bool> restart_after_shutdown(AppHandle app, std::shared_ptr<Lifecycle> lifecycle);

// The window-event handler: a close is always prevented; the window hides with the tray setting
// on, otherwise the application exits with 0.
void handle_close_requested(const AppHandle& app, const std::shared_ptr<Lifecycle>& lifecycle,
                            const application::SettingsService& settings, CloseRequest& request);

// The run-event handler: an exit request passes once a shutdown was requested; before that it is
// prevented and turned into one (with its code, 0 when it has none).
void handle_run_event(const AppHandle& app, const std::shared_ptr<Lifecycle>& lifecycle, ExitRequest& request);

// Installs both handlers on the window layer.
void install_exit_handlers(const AppHandle& app, std::shared_ptr<Lifecycle> lifecycle,
                           std::shared_ptr<const application::SettingsService> settings);

}  // namespace quorvane::desktop
