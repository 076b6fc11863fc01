#pragma once

// What every part of the editor host shares: the state one running host keeps. Only the host's
// own files include this.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "desktop/window/editor/updater_calls.hpp"
#include "desktop/window/editor_host.hpp"
#include "kit/log/line_throttle.hpp"

namespace quorvane::desktop {

namespace editor {
struct Page;
inline constexpr std::string_view log_target = "desktop_lib::editor_host";
}  // namespace editor

struct EditorHost::State {
    async::Executor pool;
    AppHandle app;
    CommandContextProvider contexts;
    LanPortGetter lan_port;
    EditorHostOptions options;
    std::filesystem::path app_data;
    std::filesystem::path uploads;
    std::filesystem::path exports;
    std::filesystem::path url_file;
    std::filesystem::path open_file;
    std::string token;
    std::uint16_t port = 0;
    std::string address;
    // "q<16 hex>.localhost", new at every launch; the Host header must be exactly it with the
    // port, so a rebound name never passes, and the cookie is scoped to it alone.
    std::string host_name;
    std::string allowed_host;
    std::string allowed_origin;
    // The secrets the page was given for the token, newest last; a few, for a few open pages.
    std::mutex sessions_mutex;
    std::deque<std::string> sessions;
    // Connections being served (pages included), against the options' limit.
    std::atomic<std::size_t> connections{0};
    async::Executor acceptor_strand;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
    std::atomic<bool> stopped{false};
    // Connections closed at accept because another user's socket opened them.
    log::LineThrottle refusals;
    log::LineThrottle accept_failures;
    std::atomic<std::uint64_t> next_listener{1};
    std::unique_ptr<editor::UpdaterCalls> updater;
    // Set at stop: update requests still running give up instead of holding the exit.
    std::shared_ptr<std::atomic<bool>> updates_abandoned = std::make_shared<std::atomic<bool>>(false);
    bool forward_ready = false;
    // Guards `pages`; held while an event is queued to every page, so all pages see one order.
    std::mutex pages_mutex;
    std::vector<std::shared_ptr<editor::Page>> pages;

    explicit State(AppHandle handle) : app(std::move(handle)) {}
};

namespace editor {
using State = EditorHost::State;
}  // namespace editor

}  // namespace quorvane::desktop
