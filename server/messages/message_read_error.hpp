#pragma once

// A failed read of one inbound WebSocket frame. Faults found while the text itself is read carry
// the position where reading stopped; faults of the fields do not.

#include <optional>
#include <string>

#include "kit/json/value.hpp"

namespace quorvane::server {

struct MessageReadError {
    std::string message;
    std::optional<json::Position> position;

    // The message, followed by " at line L column C" when there is a position. This is the text
    // that logs and violation reports carry.
    [[nodiscard]] std::string text() const;

    friend bool operator==(const MessageReadError&, const MessageReadError&) = default;
};

}  // namespace quorvane::server
