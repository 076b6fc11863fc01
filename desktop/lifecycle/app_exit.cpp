/*
 * Routes window closes, exit requests and restarts through the lifecycle's shutdown, so that these
 * paths leave the process only after it succeeds. The handlers first veto the event, then
 * request_app_exit spawns on_exit_requested, which awaits the shutdown and calls app.exit. That
 * raises a second exit request, which handle_run_event lets pass.
 */
#include "desktop/lifecycle/app_exit.hpp"

#include "application/services/settings_service.hpp"
#include "kit/async/spawn.hpp"
#include "kit/log/log.hpp"

namespace quorvane::desktop {

namespace {
constexpr const char* app_target = "desktop_lib::app";
constexpr const char* window_target = "desktop_lib::window";
}  // namespace

void request_app_exit(const AppHandle& app, const std::shared_ptr<Lifecycle>& lifecycle, int exit_code) {
    // Returns without waiting. The coroutine takes app and lifecycle by value, because the
    // caller's references may be gone when it resumes.
    async::spawn(lifecycle->runtime(), on_exit_requested(app, lifecycle, exit_code), "exit request");
}

boost::asio::awaitable<void> on_exit_requested(AppHandle app, std::shared_ptr<Lifecycle> lifecycle, int exit_code) {
    const bool shut_down = co_await lifecycle->request_shutdown();
    if (shut_down) {
        // The layer raises its exit request again; it passes now that a shutdown was requested.
        app.exit(exit_code);
        co_return;
    }
    log::error(app_target, "Application exit was cancelled because Plugin processes did not stop");
}

boost::asio::awaitable<bool> restart_after_shutdown(AppHandle app, std::shared_ptr<Lifecycle> lifecycle) {
    const bool shut_down = co_await lifecycle->request_shutdown(Lifecycle::Purpose::Restart);
    // On false the application keeps running and nothing is logged here; the caller has to report
    // it.
    if (!shut_down) co_return false;
    app.restart();
    co_return true;
}

void handle_close_requested(const AppHandle& app, const std::shared_ptr<Lifecycle>& lifecycle,
                            const application::SettingsService& settings, CloseRequest& request) {
    // Read at each close, so a changed tray setting applies to the next one.
    const bool tray = settings.get_settings().tray;
    // Vetoed in both cases: the window either hides or stays until the shutdown has finished.
    request.prevent_close();
    if (!tray) {
        request_app_exit(app, lifecycle, 0);
        return;
    }
    const auto window = app.window(request.window_label);
    if (!window) return;
    // A window that cannot hide stays as it is; the application keeps running either way.
    if (auto hidden = window->hide(); !hidden) {
        log::error(window_target, "close_requested: hide failed", {{"error", hidden.error()}});
    }
}

void handle_run_event(const AppHandle& app, const std::shared_ptr<Lifecycle>& lifecycle, ExitRequest& request) {
    // Without this test the exit raised after the shutdown would be vetoed again and the process
    // would never end.
    if (lifecycle->shutdown_requested()) return;
    request.prevent_exit();
    request_app_exit(app, lifecycle, request.code.value_or(0));
}

void install_exit_handlers(const AppHandle& app, std::shared_ptr<Lifecycle> lifecycle,
                           std::shared_ptr<const application::SettingsService> settings) {
    // This handler copies lifecycle and the next one moves it; in the opposite order this one
    // would capture a null pointer.
    app.set_run_event_handler([lifecycle](const AppHandle& handle, ExitRequest& request) {
        handle_run_event(handle, lifecycle, request);
    });
    app.set_window_event_handler(
        [lifecycle = std::move(lifecycle), settings = std::move(settings)](const AppHandle& handle,
                                                                           CloseRequest& request) {
            handle_close_requested(handle, lifecycle, *settings, request);
        });
}

}  // namespace quorvane::desktop
