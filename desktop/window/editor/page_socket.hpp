#pragma once

// The IPC socket of one page: the page's calls come in on it, their answers and the editor
// events go out, in the order they were queued.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "desktop/window/editor/host_state.hpp"
#include "server/socket/frame_watch.hpp"

namespace quorvane::desktop::editor {

// A page's TCP stream is watched as the LAN server's are, so a close code no endpoint may send
// is answered with 1002 rather than echoed.
using Socket = boost::beast::websocket::stream<server::WatchedStream>;

// Serves the page on `socket` (accepted already) until either side closes it.
[[nodiscard]] boost::asio::awaitable<void> run_page(std::shared_ptr<State> state,
                                                    std::shared_ptr<Socket> socket);

}  // namespace quorvane::desktop::editor
