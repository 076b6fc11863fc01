#pragma once

// The files the editor host serves besides the page: stored pictures under "/asset/" and the
// save dialog's exports under "/download/", each read whole from a regular file.

#include <string_view>

#include "desktop/window/editor/host_state.hpp"
#include "desktop/window/editor/reply.hpp"

namespace quorvane::desktop::editor {

// "/asset/<path below the data folder>": only regular files inside files/ or icons/.
[[nodiscard]] Response asset_response(const State& state, const Request& request, std::string_view target);
// "/download/<name>": a file of the export folder, offered for saving under its name.
[[nodiscard]] Response download_response(const State& state, const Request& request, std::string_view target);

}  // namespace quorvane::desktop::editor
