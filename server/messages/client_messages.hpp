#pragma once

// What a remote surface sends on "/ws/client": one JSON message per text frame, an envelope
// tagged by "type" whose member "event" holds a union tagged by "event". Keys that these types do
// not declare are passed over at every level.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kit/result.hpp"
#include "server/messages/message_read_error.hpp"

namespace quorvane::server {

// The board that a client now shows. "profileId" is read and checked only.
struct SetBoardIdPayload {
    std::string client_uuid;
    std::int32_t profile_id = 0;
    std::int32_t board_id = 0;

    friend bool operator==(const SetBoardIdPayload&, const SetBoardIdPayload&) = default;
};

// A device asking to be admitted under its name; `client_uuid` is the client record it
// registered as before, when it has one.
struct ClientRegisterPayload {
    std::optional<std::string> client_uuid;
    std::string name;

    friend bool operator==(const ClientRegisterPayload&, const ClientRegisterPayload&) = default;
};

// Tag values "press", "release", "hold", "repeat", "setBoardId", "clientRegister", in this order.
struct ClientEvent {
    // The four item inputs carry the item's id.
    struct Press {
        std::int32_t payload = 0;
        friend bool operator==(const Press&, const Press&) = default;
    };
    struct Release {
        std::int32_t payload = 0;
        friend bool operator==(const Release&, const Release&) = default;
    };
    struct Hold {
        std::int32_t payload = 0;
        friend bool operator==(const Hold&, const Hold&) = default;
    };
    struct Repeat {
        std::int32_t payload = 0;
        friend bool operator==(const Repeat&, const Repeat&) = default;
    };
    struct SetBoardId {
        SetBoardIdPayload payload;
        friend bool operator==(const SetBoardId&, const SetBoardId&) = default;
    };
    struct ClientRegister {
        ClientRegisterPayload payload;
        friend bool operator==(const ClientRegister&, const ClientRegister&) = default;
    };

    std::variant<Press, Release, Hold, Repeat, SetBoardId, ClientRegister> value;

    // The tag value: "press", ..., "clientRegister". The four item inputs' names are also their
    // trigger type texts.
    [[nodiscard]] std::string_view name() const;

    friend bool operator==(const ClientEvent&, const ClientEvent&) = default;
};

// Tag value "event", the only variant.
struct WsClientMessage {
    struct Event {
        ClientEvent event;
        friend bool operator==(const Event&, const Event&) = default;
    };

    std::variant<Event> value;

    [[nodiscard]] const Event* if_event() const { return std::get_if<Event>(&value); }

    friend bool operator==(const WsClientMessage&, const WsClientMessage&) = default;
};

// Reads the whole text of one frame as a client message; only whitespace may follow it.
[[nodiscard]] Result<WsClientMessage, MessageReadError> parse_client_message(std::string_view text);

}  // namespace quorvane::server
