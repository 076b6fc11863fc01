#pragma once

// The names and roles of WebSocket connections, shared by the transport and the sessions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::server {

// Names one WebSocket connection: a random version 4 UUID, never reused.
class ConnectionId {
public:
    // A fresh random id.
    [[nodiscard]] static ConnectionId make();
    // Wraps a UUID text that was made by `make` (lower-case, hyphenated, 36 characters).
    explicit ConnectionId(std::string text) : text_(std::move(text)) {}

    // The hyphenated lower-case form that log lines carry.
    [[nodiscard]] const std::string& text() const { return text_; }

    friend bool operator==(const ConnectionId&, const ConnectionId&) = default;
    friend auto operator<=>(const ConnectionId&, const ConnectionId&) = default;

private:
    std::string text_;
};

enum class ConnectionRole : std::uint8_t { Client = 0, Plugin = 1, Editor = 2 };

// "Client", "Plugin" or "Editor", as log lines print a role.
[[nodiscard]] std::string_view role_name(ConnectionRole role);

// What a connection's writer is told to close with (the close frame is the writer's business).
enum class CloseReason : std::uint8_t {
    SessionReplaced = 0,
    PolicyViolation = 1,
    RevokedGrant = 2,
    // The server is stopping.
    GoingAway = 3,
};

}  // namespace quorvane::server

template <>
struct std::hash<quorvane::server::ConnectionId> {
    std::size_t operator()(const quorvane::server::ConnectionId& id) const noexcept {
        return std::hash<std::string>{}(id.text());
    }
};
