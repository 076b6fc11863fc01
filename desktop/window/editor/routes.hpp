#pragma once

// Which answer an HTTP request of the editor host gets, once its whole body is read.

#include <string_view>

#include "desktop/window/editor/host_state.hpp"
#include "desktop/window/editor/reply.hpp"

namespace quorvane::desktop::editor {

// The paths that need the session (or the token): all but the page's own files and "/session".
[[nodiscard]] bool guarded_path(std::string_view path);

[[nodiscard]] Response route(State& state, const Request& request);

}  // namespace quorvane::desktop::editor
