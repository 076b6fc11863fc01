#pragma once

// The editor page's own files, served from the table packed into the executable.

#include <string_view>

#include "desktop/window/editor/host_state.hpp"
#include "desktop/window/editor/reply.hpp"

namespace quorvane::desktop::editor {

// Brotli as packed when the request takes it, unpacked otherwise; "asset not found" for a path
// the page does not have.
[[nodiscard]] Response page_response(const State& state, const Request& request, std::string_view path);

}  // namespace quorvane::desktop::editor
