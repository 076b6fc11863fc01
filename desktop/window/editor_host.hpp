#pragma once

// The editor host: the window layer's stand-in on Linux. It serves the embedded editor page on
// 127.0.0.1 (a port the system picks) to connections of the user running Quorvane only (the
// peer's owner is looked up at accept) under a per-launch host name, guards everything but the
// page's own files with a per-launch 256-bit token (traded for a cookie holding a session secret
// of its own), carries the page's IPC calls and the editor
// events over one WebSocket per page, serves the asset route and the upload and download folders,
// and answers the window-layer commands the capability grants.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/commands/invoke.hpp"
#include "desktop/config/update_check.hpp"
#include "desktop/window/window_layer.hpp"
#include "kit/async/task_executor.hpp"
#include "kit/result.hpp"

namespace quorvane::desktop {

// Under the application data folder: the open dialog's uploads and the save dialog's exports.
// Both are private and emptied at every start.
inline constexpr std::string_view editor_upload_folder = "editor-uploads";
inline constexpr std::string_view editor_export_folder = "editor-exports";
// The address file in the application data folder, mode 0600, removed at stop.
inline constexpr std::string_view editor_url_file = "editor.url";
// A private page that forwards the browser to the address: revealing opens this file, so the
// token never shows in a process's arguments. Mode 0600, removed at stop.
inline constexpr std::string_view editor_open_file = "editor-open.html";
// The session cookie's name.
inline constexpr std::string_view editor_cookie_name = "quorvane_editor";
// The reason of the close frame each page receives when the host stops for a restart.
inline constexpr std::string_view editor_restart_reason = "restart";

// The context each application command runs with; nothing while the services are not built yet.
using CommandContextProvider = std::function<std::optional<CommandContext>()>;
// The LAN server's port, for the page's content security policy; nothing while it is not running.
using LanPortGetter = std::function<std::optional<std::uint16_t>()>;

struct EditorHostOptions {
    std::string app_version = "0.0.0";
    // The largest upload the open dialog may send.
    std::size_t upload_limit = std::size_t{256} << 20;
    // Connections served at once, pages included; more are answered 503 and closed.
    std::size_t connection_limit = 64;
    // What may wait for one page's writer; a page past either bound is closed.
    std::size_t page_backlog_bytes = std::size_t{8} << 20;
    std::size_t page_backlog_frames = 10'000;
    // How long a connection that has not yet shown the session may take to send a whole request
    // header; one that has gets the usual 30 seconds.
    std::chrono::milliseconds header_limit_without_session = std::chrono::seconds(10);
    // How long a frame a page has begun may take to arrive whole, as on the LAN routes.
    std::chrono::milliseconds page_frame_limit = std::chrono::seconds(30);
    // Whether the address is printed on standard output at start.
    bool print_address = true;
    // The updater's feed and key, read at every check, and where its network work runs. Without
    // a runner the updater commands are not found.
    std::function<UpdaterSettings()> updater_settings;
    std::function<void(std::function<void()>)> run_blocking;
    UpdateFetchOptions update_fetch;
};

class EditorHost {
public:
    struct State;
    explicit EditorHost(std::shared_ptr<State> state);
    ~EditorHost();
    EditorHost(const EditorHost&) = delete;
    EditorHost& operator=(const EditorHost&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    // "http://q<16 hex>.localhost:<port>/#token=<token>": a secret; never log it.
    [[nodiscard]] const std::string& address() const;
    // "q<16 hex>.localhost:<port>", the only Host header the host answers.
    [[nodiscard]] const std::string& host() const;
    // Closes the listener and every page, removes the event sink and editor.url. Safe to repeat.
    // When the layer's loop ended for a restart, each page's close frame says so.
    void stop();

private:
    std::shared_ptr<State> state_;
};

// Starts the host on the task pool's `executor`.
[[nodiscard]] Result<std::shared_ptr<EditorHost>, std::string> start_editor_host(
    const async::Executor& executor, AppHandle app, CommandContextProvider contexts,
    std::filesystem::path app_data_folder, LanPortGetter lan_port, EditorHostOptions options = {});

}  // namespace quorvane::desktop
