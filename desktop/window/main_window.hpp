#pragma once

// The editor's window ("main") and the tray icon ("main") with its menu "Open" and "Quit".

#include <memory>
#include <string>

#include "desktop/window/window_layer.hpp"
#include "kit/result.hpp"

namespace quorvane::application {
class SettingsService;
}

namespace quorvane::desktop {

class Lifecycle;

// The tray icon's id.
inline constexpr std::string_view tray_icon_id = "main";

// Un-minimizes, shows and focuses the main window; each step runs even when the one before failed,
// and failures are only logged.
void reveal_main_window(const AppHandle& app);

// Builds the tray icon with its menu; visible when the settings' `tray` is on.
[[nodiscard]] Result<void, std::string> build_tray_menu(const AppHandle& app, std::shared_ptr<Lifecycle> lifecycle,
                                                        const application::SettingsService& settings);

// Only a released left click reveals the main window.
void on_tray_icon_event(const AppHandle& app, const TrayIconEvent& event);

// "quit" exits with 0 through the shutdown; "open" reveals the main window; others are ignored.
void on_tray_menu_event(const AppHandle& app, const std::shared_ptr<Lifecycle>& lifecycle, const std::string& item_id);

// Called for a second launch of the executable: its arguments are ignored.
void on_second_instance(const AppHandle& app);

}  // namespace quorvane::desktop
