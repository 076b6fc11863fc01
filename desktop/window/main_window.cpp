/*
 * Connects the tray icon, its menu and second launches to the main window. The left click, the
 * "open" item and a second launch all end in the same reveal, while "quit" goes through the
 * lifecycle's exit. The tray callbacks are handed to the window layer, which stores them and calls
 * them from its loop.
 */
#include "desktop/window/main_window.hpp"

#include "application/services/settings_service.hpp"
#include "desktop/lifecycle/app_exit.hpp"
#include "kit/log/log.hpp"

namespace quorvane::desktop {

namespace {
constexpr const char* log_target = "desktop_lib::window";
}

void reveal_main_window(const AppHandle& app) {
    const auto window = app.window(main_window_label);
    // Without the window the function ends here, so the page is not revealed either.
    if (!window) {
        log::error(log_target, "reveal_main_window: no \"main\" window");
        return;
    }
    if (auto done = window->unminimize(); !done) {
        log::error(log_target, "reveal_main_window: unminimize failed: " + done.error());
    }
    if (auto done = window->show(); !done) {
        log::error(log_target, "reveal_main_window: show failed: " + done.error());
    }
    if (auto done = window->set_focus(); !done) {
        log::error(log_target, "reveal_main_window: set_focus failed: " + done.error());
    }
    // Reached even when the three steps above failed; it runs the reveal hook, if one is set.
    app.reveal_page();
}

Result<void, std::string> build_tray_menu(const AppHandle& app, std::shared_ptr<Lifecycle> lifecycle,
                                          const application::SettingsService& settings) {
    // Visibility is read from the settings once, at this moment; a later change has to go through
    // set_tray_visible.
    TrayIcon icon{
        .id = std::string(tray_icon_id),
        .menu = {TrayMenuItem{"open", "Open"}, TrayMenuItem{"quit", "Quit"}},
        // The layer has no default window icon here.
        .has_icon = false,
        .visible = settings.get_settings().tray,
    };
    // The menu callback owns a share of the lifecycle, which therefore lives at least as long as
    // the stored callback.
    app.set_tray_icon(
        std::move(icon), [](const AppHandle& handle, const TrayIconEvent& event) { on_tray_icon_event(handle, event); },
        [lifecycle = std::move(lifecycle)](const AppHandle& handle, const std::string& item_id) {
            on_tray_menu_event(handle, lifecycle, item_id);
        });
    return {};
}

void on_tray_icon_event(const AppHandle& app, const TrayIconEvent& event) {
    // Reacting to the release alone keeps the press of the same click from revealing the window a
    // second time.
    if (event.kind == TrayIconEventKind::Click && event.button == MouseButton::Left &&
        event.state == ButtonState::Released) {
        reveal_main_window(app);
    }
}

void on_tray_menu_event(const AppHandle& app, const std::shared_ptr<Lifecycle>& lifecycle, const std::string& item_id) {
    if (item_id == "quit") {
        // Exit code 0 marks an ordinary quit.
        request_app_exit(app, lifecycle, 0);
    } else if (item_id == "open") {
        reveal_main_window(app);
    }
}

void on_second_instance(const AppHandle& app) { reveal_main_window(app); }

}  // namespace quorvane::desktop
