#pragma once

// What a plugin's editor panel sends on "/ws/editor": one JSON message per text frame, an
// envelope tagged by "type" ("event", or "request" with a "requestId") whose member "event" holds
// a union tagged by "event". Keys that a type does not declare are rejected, except inside the
// field-less getPluginSettings request.

#include <string>
#include <string_view>
#include <variant>

#include "kit/json/value.hpp"
#include "kit/result.hpp"
#include "server/messages/message_read_error.hpp"

namespace quorvane::server {

// Tag values "sendToPlugin", "setPluginSettings". Payloads are any JSON value, null included,
// held as ordered maps (see ordered_json.hpp).
struct EditorInboundEvent {
    // To be relayed to the panel's plugin unchanged.
    struct SendToPlugin {
        json::Value payload;
        friend bool operator==(const SendToPlugin&, const SendToPlugin&) = default;
    };
    // The plugin's new settings.
    struct SetPluginSettings {
        json::Value payload;
        friend bool operator==(const SetPluginSettings&, const SetPluginSettings&) = default;
    };

    std::variant<SendToPlugin, SetPluginSettings> value;

    [[nodiscard]] std::string_view name() const;

    friend bool operator==(const EditorInboundEvent&, const EditorInboundEvent&) = default;
};

// Tag value "getPluginSettings", the only variant; it has no fields.
struct EditorInboundRequest {
    struct GetPluginSettings {
        friend bool operator==(const GetPluginSettings&, const GetPluginSettings&) = default;
    };

    std::variant<GetPluginSettings> value;

    friend bool operator==(const EditorInboundRequest&, const EditorInboundRequest&) = default;
};

// Tag values "event", "request".
struct WsEditorMessage {
    struct Event {
        EditorInboundEvent event;
        friend bool operator==(const Event&, const Event&) = default;
    };
    // Answered with a response that repeats `request_id` ("requestId", any string).
    struct Request {
        std::string request_id;
        EditorInboundRequest event;
        friend bool operator==(const Request&, const Request&) = default;
    };

    std::variant<Event, Request> value;

    [[nodiscard]] const Event* if_event() const { return std::get_if<Event>(&value); }
    [[nodiscard]] const Request* if_request() const { return std::get_if<Request>(&value); }

    friend bool operator==(const WsEditorMessage&, const WsEditorMessage&) = default;
};

// Reads the whole text of one frame as an editor message; only whitespace may follow it.
[[nodiscard]] Result<WsEditorMessage, MessageReadError> parse_editor_message(std::string_view text);

}  // namespace quorvane::server
