/*
 * Decides which window-layer commands and external addresses the page may use, and words the
 * rejections. Command checks are exact lookups in a fixed list, and rejection texts shorten long
 * names first.
 */
#include "desktop/window/editor/capability.hpp"

#include <algorithm>
#include <array>

#include "desktop/window/window_layer.hpp"

namespace quorvane::desktop::editor {
namespace {

// Only what the page really calls; sorted for the search.
constexpr std::array<std::string_view, 16> granted = {
    "plugin:app|server_port",
    "plugin:app|version",
    "plugin:dialog|ask",
    "plugin:dialog|confirm",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:opener|open_url",
    "plugin:path|resolve_directory",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:window|show",
};

}  // namespace

std::string echoed_name(std::string_view name) {
    if (name.size() <= echoed_name_limit) return std::string(name);
    // name[cut] is a valid index because the name is longer than the limit. If a three-byte
    // character starts at byte 255, the cut moves from 256 back to 255, and a 300-byte name ends
    // in "…(300 bytes)".
    std::size_t cut = echoed_name_limit;
    // Never split a character.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut)) + "\u2026(" + std::to_string(name.size()) + " bytes)";
}

bool is_window_layer_command(std::string_view command) {
    return command.starts_with("plugin:");
}

bool capability_allows(std::string_view window_label, std::string_view command) {
    if (window_label != main_window_label) return false;
    // The binary search needs the list in ascending byte order; an entry out of place could be
    // missed and its command refused.
    return std::binary_search(granted.begin(), granted.end(), command);
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + echoed_name(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
    return "Command " + echoed_name(command) + " not found";
}

bool opener_allows(std::string_view url) {
    return url.starts_with("mailto:") || url.starts_with("tel:") || url.starts_with("http://") ||
           url.starts_with("https://");
}

}  // namespace quorvane::desktop::editor
