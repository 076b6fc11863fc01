#pragma once

// Credentials in the Sec-WebSocket-Protocol header of an editor or plugin upgrade: a 64-digit
// hexadecimal grant token and "<route prefix><API version>", as two entries of the list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::server {

// The only API version the editor and plugin routes accept.
inline constexpr std::uint32_t SUPPORTED_API_VERSION = 1;

inline constexpr std::string_view editor_subprotocol_prefix = "quorvane-editor-v";
inline constexpr std::string_view plugin_subprotocol_prefix = "quorvane-plugin-v";

struct SubprotocolCredentials {
    // Exactly as presented (letter case unchanged).
    std::string token;
    std::uint32_t api_version = 0;
    friend bool operator==(const SubprotocolCredentials&, const SubprotocolCredentials&) = default;
};

// `header` is the value of the request's first Sec-WebSocket-Protocol header, if it has one.
[[nodiscard]] std::optional<SubprotocolCredentials> parse_editor_subprotocol(std::optional<std::string_view> header);
[[nodiscard]] std::optional<SubprotocolCredentials> parse_plugin_subprotocol(std::optional<std::string_view> header);
// The same rule for any prefix.
[[nodiscard]] std::optional<SubprotocolCredentials> parse_subprotocol_credentials(std::optional<std::string_view> header,
                                                                                  std::string_view prefix);

// "quorvane-editor-v1" and "quorvane-plugin-v1".
[[nodiscard]] std::string editor_subprotocol();
[[nodiscard]] std::string plugin_subprotocol();

// True when the header lists exactly `subprotocol` as one of its entries, so that the upgrade
// response may name it.
[[nodiscard]] bool offers_subprotocol(std::optional<std::string_view> header, std::string_view subprotocol);

}  // namespace quorvane::server
