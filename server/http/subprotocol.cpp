/*
 * Extracts a grant token and an API version from a comma-separated header value, and builds and
 * matches the subprotocol names. The editor and plugin entry points differ only in the prefix they
 * hand to the shared parser, which checks the characters, splits the value into entries and
 * searches those twice. The entries are views into the caller's header text; the token alone is
 * copied out.
 */
#include "server/http/subprotocol.hpp"

#include <algorithm>
#include <vector>

#include "kit/request_path.hpp"

namespace quorvane::server {
namespace {

// Tab and printable ASCII pass. One other byte, such as 0x80 or a line feed, makes the callers
// treat the whole header as unusable.
bool is_header_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
    });
}

// The comma-separated entries, trimmed; empty entries stay.
std::vector<std::string_view> entries_of(std::string_view value) {
    std::vector<std::string_view> entries;
    while (true) {
        const auto comma = value.find(',');
        entries.push_back(trim_blanks(value.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return entries;
}

bool is_token(std::string_view entry) {
    if (entry.size() != 64) return false;
    return std::all_of(entry.begin(), entry.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The limit is checked after each digit, while the sum still fits easily in 64 bits, so a long
// number cannot wrap: 4294967295 is returned, 4294967296 gives nullopt. One leading '+' is
// skipped, so "+1" and "01" both read as 1.
std::optional<std::uint32_t> parse_version(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFF'FFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<SubprotocolCredentials> parse_subprotocol_credentials(std::optional<std::string_view> header,
                                                                    std::string_view prefix) {
    if (!header || !is_header_text(*header)) return std::nullopt;
    const auto entries = entries_of(*header);
    const auto token = std::find_if(entries.begin(), entries.end(), is_token);
    if (token == entries.end()) return std::nullopt;
    // The two searches are independent, so token and version may come in either order. Each takes
    // its first match: if the first entry with the prefix has no valid number, a later one is not
    // tried.
    const auto version = std::find_if(entries.begin(), entries.end(),
                                      [prefix](std::string_view entry) { return entry.starts_with(prefix); });
    if (version == entries.end()) return std::nullopt;
    const auto number = parse_version(version->substr(prefix.size()));
    if (!number) return std::nullopt;
    return SubprotocolCredentials{.token = std::string(*token), .api_version = *number};
}

std::optional<SubprotocolCredentials> parse_editor_subprotocol(std::optional<std::string_view> header) {
    return parse_subprotocol_credentials(header, editor_subprotocol_prefix);
}

std::optional<SubprotocolCredentials> parse_plugin_subprotocol(std::optional<std::string_view> header) {
    return parse_subprotocol_credentials(header, plugin_subprotocol_prefix);
}

std::string editor_subprotocol() {
    return std::string(editor_subprotocol_prefix) + std::to_string(SUPPORTED_API_VERSION);
}

std::string plugin_subprotocol() {
    return std::string(plugin_subprotocol_prefix) + std::to_string(SUPPORTED_API_VERSION);
}

bool offers_subprotocol(std::optional<std::string_view> header, std::string_view subprotocol) {
    if (!header || !is_header_text(*header)) return false;
    const auto entries = entries_of(*header);
    // Whole entries are compared, letter case included. An entry ending in "v01" therefore parses
    // as version 1 but does not match a name ending in "v1".
    return std::find(entries.begin(), entries.end(), subprotocol) != entries.end();
}

}  // namespace quorvane::server
