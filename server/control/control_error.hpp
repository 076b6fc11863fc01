#pragma once

// The developer control channel's one error, how a plugin service failure becomes one, and the
// HTTP reply each gives: a status and the JSON body {"error":{"code":..,"message":..}}.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::domain {
class DomainError;
}

namespace quorvane::server {

// The only control protocol version.
inline constexpr std::uint32_t control_protocol_version = 1;
// Matched without regard to letter case, as HTTP header names are.
inline constexpr std::string_view control_version_header = "x-quorvane-control-version";
inline constexpr std::string_view control_base_path = "/control";

struct ControlError {
    enum class Kind : std::uint8_t {
        UnsupportedProtocolVersion,  // text: the whole message
        PluginNotFound,              // text: the plugin id
        RuntimeFailure,              // text: the whole message
        InvalidDevelopmentLink,      // text: the whole message
        DevelopmentLinkNotFound,     // text: the link's package id
    };

    Kind kind = Kind::RuntimeFailure;
    std::string text;

    // "UNSUPPORTED_PROTOCOL_VERSION", "PLUGIN_NOT_FOUND", ...
    [[nodiscard]] std::string_view code() const;
    // 400, 404, 500, 422 or 404.
    [[nodiscard]] unsigned status() const;
    // The reply's message: the text, or "Plugin not found: <id>" / "Development Link not found: <id>".
    [[nodiscard]] std::string message() const;

    friend bool operator==(const ControlError&, const ControlError&) = default;
};

// The three link and plugin kinds keep their own text; every other failure is a runtime failure
// carrying the error's display text.
[[nodiscard]] ControlError control_error_from(const domain::DomainError& error);

// A JSON reply before it goes on the wire.
struct ControlReply {
    unsigned status = 200;
    std::string body;

    friend bool operator==(const ControlReply&, const ControlReply&) = default;
};

// The error's status with {"error":{"code":..,"message":..}}.
[[nodiscard]] ControlReply control_error_code(const ControlError& error);

}  // namespace quorvane::server
