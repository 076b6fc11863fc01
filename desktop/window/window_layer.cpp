/*
 * Keeps windows and tray icons as plain records in memory and runs the application's main loop on
 * an Asio context. AppHandle, Window and WindowLayer share one state, whose mutex guards the
 * records, the handlers and the exit code. Exit, close, tray and second-instance requests are
 * posted to the loop and handled there one after another, while emit and reveal_page run on the
 * calling thread. Handlers are copied under the mutex and called after it is released. run()
 * blocks until an exit request that no handler prevented stops the loop.
 */
#include "desktop/window/window_layer.hpp"

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "kit/log/log.hpp"

namespace quorvane::desktop {

namespace {
constexpr const char* log_target = "desktop_lib::window";
}

// Shared by every handle and window. The mutex guards everything but the context, which does its
// own locking, and the two atomics. The hint of 1 tells Asio that a single thread runs the loop.
struct WindowLayerState {
    boost::asio::io_context context{1};
    std::mutex mutex;
    // The transparent comparison lets a string_view be looked up without building a string.
    std::map<std::string, WindowView, std::less<>> windows;
    struct Tray {
        TrayIcon icon;
        AppHandle::TrayIconHandler on_icon;
        AppHandle::TrayMenuHandler on_menu;
    };
    std::map<std::string, Tray, std::less<>> trays;
    AppHandle::RunEventHandler run_handler;
    AppHandle::WindowEventHandler window_handler;
    AppHandle::SecondInstanceHandler second_instance_handler;
    AppHandle::EventSink event_sink;
    // Read on every press: kept beside the sink so a check takes no lock.
    std::atomic<bool> sink_installed{false};
    // Starts as true, so with a sink installed events count as heard until someone reports
    // otherwise.
    std::atomic<bool> pages_connected{true};
    AppHandle::RevealHook reveal_hook;
    // Written when an exit is accepted, then read by run() as its result and by restarting().
    int exit_code = 0;
};

namespace {

using State = WindowLayerState;

// Handlers may call back into AppHandle, which locks the same non-recursive mutex, so they must be
// called outside it. The argument is a reference for that reason too: the handler is read only
// once the lock is held. The copy stays valid if another thread replaces the handler during the
// call.
template <typename Handler>
Handler copy_under_lock(State& state, const Handler& handler) {
    std::lock_guard lock(state.mutex);
    return handler;
}

// On the main thread: the run-event handler sees the request first; an unprevented one ends the loop.
void dispatch_exit(const std::shared_ptr<State>& state, std::optional<int> code) {
    ExitRequest request{code};
    if (auto handler = copy_under_lock(*state, state->run_handler)) handler(AppHandle(state), request);
    if (request.prevented) return;
    {
        std::lock_guard lock(state->mutex);
        // Stored before the loop is stopped, so run() finds it. A request without a code, as after
        // the last window closes, ends as 0.
        state->exit_code = code.value_or(0);
    }
    state->context.stop();
}

// The window handler may prevent the close. Otherwise the record is erased, and it stays erased
// even if the exit that may follow is prevented.
void dispatch_close(const std::shared_ptr<State>& state, const std::string& label) {
    CloseRequest request{label};
    if (auto handler = copy_under_lock(*state, state->window_handler)) handler(AppHandle(state), request);
    if (request.prevented) return;
    bool last_window = false;
    {
        std::lock_guard lock(state->mutex);
        // Counting the erased records matters for repeated requests: with only "main" open, the
        // first close erases 1 and leaves the map empty, so an exit follows; a second close erases
        // 0 and asks for nothing.
        last_window = state->windows.erase(label) > 0 && state->windows.empty();
    }
    // As with a native layer: closing the last window asks to exit, without a code of its own.
    if (last_window) dispatch_exit(state, std::nullopt);
}

// The change runs with the mutex held, so it must only edit the record and not call back into the
// layer.
Result<void, std::string> update_window(State& state, const std::string& label,
                                        const std::function<void(WindowView&)>& change) {
    std::lock_guard lock(state.mutex);
    const auto found = state.windows.find(label);
    if (found == state.windows.end()) return fail("the window \"" + label + "\" is gone");
    change(found->second);
    return {};
}

}  // namespace

Result<void, std::string> Window::unminimize() const {
    return update_window(*state_, label_, [](WindowView& view) { view.minimized = false; });
}

// Minimizing also drops the focus, and unminimize() does not bring it back; set_focus() has to
// follow, as in reveal_main_window.
Result<void, std::string> Window::minimize() const {
    return update_window(*state_, label_, [](WindowView& view) {
        view.minimized = true;
        view.focused = false;
    });
}

Result<void, std::string> Window::show() const {
    return update_window(*state_, label_, [](WindowView& view) { view.visible = true; });
}

// As with minimizing, the focus goes too and show() alone does not restore it.
Result<void, std::string> Window::hide() const {
    return update_window(*state_, label_, [](WindowView& view) {
        view.visible = false;
        view.focused = false;
    });
}

// Touches every record, so it cannot go through update_window. The lookup comes before the
// clearing, so a missing window leaves the present focus alone.
Result<void, std::string> Window::set_focus() const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->windows.find(label_);
    if (found == state_->windows.end()) return fail("the window \"" + label_ + "\" is gone");
    // One window has the focus at a time.
    for (auto& [label, view] : state_->windows) view.focused = false;
    found->second.focused = true;
    return {};
}

// A copy of the record, which does not follow later changes.
std::optional<WindowView> Window::view() const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->windows.find(label_);
    if (found == state_->windows.end()) return std::nullopt;
    return found->second;
}

// Work queued on the loop holds the state weakly: the loop's own queue must not keep the state
// that owns it alive when the loop never runs again.
void AppHandle::exit(int code) const {
    // Returns before anything is decided: the handler runs later on the loop and may still prevent
    // the exit.
    boost::asio::post(state_->context, [weak = std::weak_ptr(state_), code] {
        if (auto state = weak.lock()) dispatch_exit(state, code);
    });
}

// A restart is an exit with a reserved code; it passes the same handler and can be prevented in
// the same way.
void AppHandle::restart() const { exit(restart_exit_code); }

// True only once a restart was accepted, not from the moment it was requested.
bool AppHandle::restarting() const {
    std::lock_guard lock(state_->mutex);
    return state_->exit_code == restart_exit_code;
}

void AppHandle::request_close(std::string window_label) const {
    boost::asio::post(state_->context,
                      [weak = std::weak_ptr(state_), label = std::move(window_label)] {
                          if (auto state = weak.lock()) dispatch_close(state, label);
                      });
}

void AppHandle::second_instance() const {
    boost::asio::post(state_->context, [weak = std::weak_ptr(state_)] {
        const auto state = weak.lock();
        if (!state) return;
        if (auto handler = copy_under_lock(*state, state->second_instance_handler)) handler(AppHandle(state));
    });
}

// The tray is looked up when the event runs, not when it is posted, so a handler replaced in
// between is used in its new form and an unknown id is dropped. The map lookup needs the lock as
// well, which is why copy_under_lock does not serve here.
void AppHandle::tray_icon_event(std::string tray_id, TrayIconEvent event) const {
    boost::asio::post(state_->context, [weak = std::weak_ptr(state_), tray_id = std::move(tray_id), event] {
        const auto state = weak.lock();
        if (!state) return;
        TrayIconHandler handler;
        {
            std::lock_guard lock(state->mutex);
            const auto found = state->trays.find(tray_id);
            if (found == state->trays.end()) return;
            handler = found->second.on_icon;
        }
        if (handler) handler(AppHandle(state), event);
    });
}

void AppHandle::tray_menu_event(std::string tray_id, std::string item_id) const {
    boost::asio::post(state_->context,
                      [weak = std::weak_ptr(state_), tray_id = std::move(tray_id), item_id = std::move(item_id)] {
                          const auto state = weak.lock();
                          if (!state) return;
                          TrayMenuHandler handler;
                          {
                              std::lock_guard lock(state->mutex);
                              const auto found = state->trays.find(tray_id);
                              if (found == state->trays.end()) return;
                              handler = found->second.on_menu;
                          }
                          if (handler) handler(AppHandle(state), item_id);
                      });
}

// Unlike the calls above, this adds no weak reference: work that captures an AppHandle keeps the
// state alive for as long as it is queued.
void AppHandle::post(std::function<void()> work) const { boost::asio::post(state_->context, std::move(work)); }

// The result holds the label, not the record. Each later call looks it up again, so a Window may
// outlive its record and then fails with "is gone".
std::optional<Window> AppHandle::window(std::string_view label) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->windows.find(label);
    if (found == state_->windows.end()) return std::nullopt;
    return Window(state_, found->first);
}

void AppHandle::set_tray_icon(TrayIcon icon, TrayIconHandler icon_handler, TrayMenuHandler menu_handler) const {
    std::lock_guard lock(state_->mutex);
    // Copied out first, because the icon is moved in the same call that needs the id, and the
    // order in which arguments are evaluated is not fixed.
    std::string id = icon.id;
    // A tray with the same id is replaced together with both its handlers.
    state_->trays.insert_or_assign(std::move(id),
                                   State::Tray{std::move(icon), std::move(icon_handler), std::move(menu_handler)});
}

std::optional<TrayIcon> AppHandle::tray_icon(std::string_view id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->trays.find(id);
    if (found == state_->trays.end()) return std::nullopt;
    return found->second.icon;
}

// Returns false when no tray has this id; nothing is created.
bool AppHandle::set_tray_visible(std::string_view id, bool visible) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->trays.find(id);
    if (found == state_->trays.end()) return false;
    found->second.icon.visible = visible;
    return true;
}

void AppHandle::set_run_event_handler(RunEventHandler handler) const {
    std::lock_guard lock(state_->mutex);
    state_->run_handler = std::move(handler);
}

void AppHandle::set_window_event_handler(WindowEventHandler handler) const {
    std::lock_guard lock(state_->mutex);
    state_->window_handler = std::move(handler);
}

void AppHandle::set_second_instance_handler(SecondInstanceHandler handler) const {
    std::lock_guard lock(state_->mutex);
    state_->second_instance_handler = std::move(handler);
}

// Without a sink the event is dropped and that counts as success.
Result<void, std::string> AppHandle::emit(std::string_view event, std::string payload_json) const {
    auto sink = copy_under_lock(*state_, state_->event_sink);
    if (!sink) return {};
    return sink(event, std::move(payload_json));
}

void AppHandle::set_event_sink(EventSink sink) const {
    std::lock_guard lock(state_->mutex);
    // Relaxed order is enough because the flag only saves work: a reader that sees an old value
    // may still call emit, which checks the sink itself under the lock.
    state_->sink_installed.store(static_cast<bool>(sink), std::memory_order_relaxed);
    state_->event_sink = std::move(sink);
}

// Both are needed: a sink alone has nobody to send to while no page is connected.
bool AppHandle::events_heard() const {
    return state_->sink_installed.load(std::memory_order_relaxed) &&
           state_->pages_connected.load(std::memory_order_relaxed);
}

void AppHandle::set_events_heard(bool heard) const {
    state_->pages_connected.store(heard, std::memory_order_relaxed);
}

void AppHandle::reveal_page() const {
    if (auto hook = copy_under_lock(*state_, state_->reveal_hook)) hook();
}

void AppHandle::set_reveal_hook(RevealHook hook) const {
    std::lock_guard lock(state_->mutex);
    state_->reveal_hook = std::move(hook);
}

WindowLayer::WindowLayer(bool with_main_window) : state_(std::make_shared<WindowLayerState>()) {
    if (with_main_window) state_->windows.emplace(std::string(main_window_label), WindowView{});
}

WindowLayer::~WindowLayer() = default;

int WindowLayer::run(const std::function<bool()>& setup_hook) {
    // Clears the stopped mark a former run left on the context; with it still set, run() below
    // would return immediately.
    state_->context.restart();
    // A closed terminal (SIGHUP) is an exit request like SIGINT and SIGTERM.
    boost::asio::signal_set signals(state_->context, SIGINT, SIGTERM, SIGHUP);
    // Declared before it is assigned so that the lambda can name itself when it waits again. It
    // captures the local signal set by reference.
    std::function<void(const boost::system::error_code&, int)> on_signal;
    // Every signal is one more exit request; the handler waits again for the next one.
    on_signal = [&, app = handle()](const boost::system::error_code& error, int signal_number) {
        // Cancelling the wait also ends up here, with an error, and must not start a new one.
        if (error) return;
        log::info(log_target, "Exit requested by signal", {{"signal", signal_number}});
        app.exit(0);
        signals.async_wait(on_signal);
    };
    signals.async_wait(on_signal);
    // Runs on this thread before the loop does, so work it posts waits until run(). On failure the
    // loop is never entered and the result is 1.
    if (!setup_hook()) {
        return 1;
    }
    // Keeps run() from returning when the queue is empty, so the loop goes on until dispatch_exit
    // stops it.
    auto guard = boost::asio::make_work_guard(state_->context);
    state_->context.run();
    boost::system::error_code ignored;
    signals.cancel(ignored);
    std::lock_guard lock(state_->mutex);
    return state_->exit_code;
}

void WindowLayer::request_exit(int code) { handle().exit(code); }

void WindowLayer::post(std::function<void()> work) { boost::asio::post(state_->context, std::move(work)); }

}  // namespace quorvane::desktop
