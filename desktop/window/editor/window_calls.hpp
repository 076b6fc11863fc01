#pragma once

// The window-layer commands the page may call (events, app, window, path, dialog, opener and
// the updater), answered by the host itself; the capability is checked before.

#include <memory>
#include <string>

#include "desktop/window/editor/host_state.hpp"
#include "kit/json/value.hpp"

namespace quorvane::desktop::editor {

void window_layer_call(State& state, const std::string& command, const json::Value& args,
                       const std::shared_ptr<IpcResponder>& responder);

}  // namespace quorvane::desktop::editor
