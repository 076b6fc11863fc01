#pragma once

// The content security policy of the editor page: its own scripts by hash, pictures and plugin
// frames from the LAN server while it runs, and nothing else.

#include <string>

#include "desktop/window/editor/host_state.hpp"

namespace quorvane::desktop::editor {

[[nodiscard]] std::string content_security_policy(const State& state);

}  // namespace quorvane::desktop::editor
