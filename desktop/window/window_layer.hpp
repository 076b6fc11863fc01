#pragma once

// The window layer's event loop on the main thread. There is no native window or tray on Linux:
// the layer keeps the main window and the tray icon as records and serves their events (close
// requested, exit requested, second instance, tray clicks) on the main thread, so the editor host
// can drive them later. SIGINT and SIGTERM become an ordinary exit request with code 0.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.hpp"

namespace quorvane::desktop {

// The exit code that asks for a restart instead of an exit (the largest signed 32-bit value).
inline constexpr int restart_exit_code = 2147483647;

// The label of the editor's window.
inline constexpr std::string_view main_window_label = "main";

// An exit request of the layer; the run-event handler may prevent it.
struct ExitRequest {
    // None when the layer ends by itself (the last window closed).
    std::optional<int> code;
    bool prevented = false;
    void prevent_exit() { prevented = true; }
};

// A window's close button; the window-event handler may prevent it.
struct CloseRequest {
    std::string window_label;
    bool prevented = false;
    void prevent_close() { prevented = true; }
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Released;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TrayIcon {
    std::string id;
    std::vector<TrayMenuItem> menu;
    bool has_icon = false;
    bool visible = false;
};

struct WindowView {
    bool visible = true;
    bool minimized = false;
    bool focused = false;
};

// The layer's shared state; defined in window_layer.cpp.
struct WindowLayerState;

// One window of the layer, by label. Operations fail once the window is gone.
class Window {
public:
    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] Result<void, std::string> unminimize() const;
    [[nodiscard]] Result<void, std::string> minimize() const;
    [[nodiscard]] Result<void, std::string> show() const;
    [[nodiscard]] Result<void, std::string> hide() const;
    [[nodiscard]] Result<void, std::string> set_focus() const;
    // Nothing once the window is gone.
    [[nodiscard]] std::optional<WindowView> view() const;

private:
    friend class AppHandle;
    Window(std::shared_ptr<WindowLayerState> state, std::string label)
        : state_(std::move(state)), label_(std::move(label)) {}
    std::shared_ptr<WindowLayerState> state_;
    std::string label_;
};

// A copyable handle on the layer, safe to use from any thread and from tasks that outlive the
// caller (it keeps the layer's state alive).
class AppHandle {
public:
    using RunEventHandler = std::function<void(const AppHandle&, ExitRequest&)>;
    using WindowEventHandler = std::function<void(const AppHandle&, CloseRequest&)>;
    using SecondInstanceHandler = std::function<void(const AppHandle&)>;
    using TrayIconHandler = std::function<void(const AppHandle&, const TrayIconEvent&)>;
    using TrayMenuHandler = std::function<void(const AppHandle&, const std::string& item_id)>;
    // Delivers a named editor event with its JSON payload text to every open editor page.
    using EventSink = std::function<Result<void, std::string>(std::string_view event, std::string payload_json)>;
    // Brings the editor page to the user; the editor host installs it.
    using RevealHook = std::function<void()>;

    // Raises an exit request carrying the code; the loop ends with it unless it is prevented.
    void exit(int code) const;
    // An exit request with `restart_exit_code`; the process starts again after the loop ends.
    void restart() const;
    // True once an exit request with `restart_exit_code` has passed: the loop ends so that the
    // process starts again.
    [[nodiscard]] bool restarting() const;
    // The window's close button.
    void request_close(std::string window_label) const;
    // A second launch of the executable asked this one to show itself.
    void second_instance() const;
    // A click or pointer event on the tray icon, and a chosen item of its menu.
    void tray_icon_event(std::string tray_id, TrayIconEvent event) const;
    void tray_menu_event(std::string tray_id, std::string item_id) const;
    // Runs work on the main thread.
    void post(std::function<void()> work) const;

    [[nodiscard]] std::optional<Window> window(std::string_view label) const;

    // Keeps the tray icon under its id; an icon with the same id is replaced.
    void set_tray_icon(TrayIcon icon, TrayIconHandler icon_handler, TrayMenuHandler menu_handler) const;
    [[nodiscard]] std::optional<TrayIcon> tray_icon(std::string_view id) const;
    // False when there is no icon with this id.
    bool set_tray_visible(std::string_view id, bool visible) const;

    void set_run_event_handler(RunEventHandler handler) const;
    void set_window_event_handler(WindowEventHandler handler) const;
    void set_second_instance_handler(SecondInstanceHandler handler) const;

    // Emits an editor event (`payload_json` is a JSON text). With no sink, or no page connected,
    // emitting succeeds: nobody is there to miss it.
    [[nodiscard]] Result<void, std::string> emit(std::string_view event, std::string payload_json) const;
    // The editor host installs its sink; an empty one removes it.
    void set_event_sink(EventSink sink) const;
    // False when no sink is installed or its host has said that no page is connected, so a
    // caller can skip building a payload nobody would read.
    [[nodiscard]] bool events_heard() const;
    // The sink's host says whether a page is connected (until it says otherwise, one is).
    void set_events_heard(bool heard) const;
    // Runs the reveal hook, when one is installed.
    void reveal_page() const;
    void set_reveal_hook(RevealHook hook) const;

    explicit AppHandle(std::shared_ptr<WindowLayerState> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<WindowLayerState> state_;
};

class WindowLayer {
public:
    // `with_main_window` false starts the layer without its "main" window.
    explicit WindowLayer(bool with_main_window = true);
    ~WindowLayer();
    WindowLayer(const WindowLayer&) = delete;
    WindowLayer& operator=(const WindowLayer&) = delete;

    // Runs the setup hook once on the main thread, then the loop until an exit request passes.
    // Returns the exit code; a failing setup hook returns 1 at once.
    [[nodiscard]] int run(const std::function<bool()>& setup_hook);

    // Asks the loop to end with this code (an exit request). Safe from any thread.
    void request_exit(int code);

    // Posts work to the main thread. Safe from any thread.
    void post(std::function<void()> work);

    [[nodiscard]] AppHandle handle() const { return AppHandle(state_); }

private:
    std::shared_ptr<WindowLayerState> state_;
};

}  // namespace quorvane::desktop
