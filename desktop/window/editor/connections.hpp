#pragma once

// The editor host's listener: the accept loop, which admits the user's own connections only, and
// each connection's requests up to the page's socket.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "desktop/window/editor/host_state.hpp"

namespace quorvane::desktop::editor {

// Accepts on the state's acceptor until the host stops.
[[nodiscard]] boost::asio::awaitable<void> accept_loop(std::shared_ptr<State> state);

}  // namespace quorvane::desktop::editor
