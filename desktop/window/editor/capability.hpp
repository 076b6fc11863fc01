#pragma once

// The editor window's capability: the window-layer commands ("plugin:<service>|<command>") the
// page in the main window may call. The application's own commands are not gated here.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::desktop::editor {

// A name from the page that a rejection text repeats: at most this many bytes of it, then
// "…(<N> bytes)", so an answer never grows with what the page sent.
inline constexpr std::size_t echoed_name_limit = 256;
[[nodiscard]] std::string echoed_name(std::string_view name);

// True when `command` names a window-layer command ("plugin:" prefix).
[[nodiscard]] bool is_window_layer_command(std::string_view command);

// True when the page in the window labelled `window_label` may call the window-layer command.
[[nodiscard]] bool capability_allows(std::string_view window_label, std::string_view command);

// "Command <name> not allowed by ACL"
[[nodiscard]] std::string not_allowed_text(std::string_view command);
// "Command <name> not found"
[[nodiscard]] std::string not_found_text(std::string_view command);

// True for the addresses the opener may hand to the system: mailto:, tel:, http:// and https://.
[[nodiscard]] bool opener_allows(std::string_view url);

}  // namespace quorvane::desktop::editor
