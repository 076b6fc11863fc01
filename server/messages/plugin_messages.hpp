#pragma once

// What a plugin process sends on "/ws/plugin": one JSON message per text frame, an envelope
// tagged by "type" ("event"; "request" or "response" with a "requestId") whose member "event"
// holds a union tagged by "event". Keys that a type does not declare are rejected, except inside
// the field-less getPluginSettings request. JSON values are held as ordered maps (see
// ordered_json.hpp); reading accepts any value, null included, and the receiver interprets it.

#include <string>
#include <string_view>
#include <variant>

#include "kit/json/value.hpp"
#include "kit/result.hpp"
#include "server/messages/message_read_error.hpp"

namespace quorvane::server {

// Tag values "sendToEditor", "setPluginSettings", "setVariable", "emitEvent", in this order.
struct PluginInboundEvent {
    // To be relayed to the plugin's editor panels unchanged.
    struct SendToEditor {
        json::Value payload;
        friend bool operator==(const SendToEditor&, const SendToEditor&) = default;
    };
    // The plugin's own new settings.
    struct SetPluginSettings {
        json::Value payload;
        friend bool operator==(const SetPluginSettings&, const SetPluginSettings&) = default;
    };
    // The current value of the plugin's value source `key`.
    struct SetVariable {
        std::string key;
        json::Value payload;
        friend bool operator==(const SetVariable&, const SetVariable&) = default;
    };
    // An occurrence of the plugin's event `type`.
    struct EmitEvent {
        std::string type;
        json::Value payload;
        friend bool operator==(const EmitEvent&, const EmitEvent&) = default;
    };

    std::variant<SendToEditor, SetPluginSettings, SetVariable, EmitEvent> value;

    [[nodiscard]] std::string_view name() const;

    friend bool operator==(const PluginInboundEvent&, const PluginInboundEvent&) = default;
};

// Tag value "getPluginSettings", the only variant; it has no fields.
struct PluginInboundRequest {
    struct GetPluginSettings {
        friend bool operator==(const GetPluginSettings&, const GetPluginSettings&) = default;
    };

    std::variant<GetPluginSettings> value;

    friend bool operator==(const PluginInboundRequest&, const PluginInboundRequest&) = default;
};

// The answer to a request that the server sent. Tag values "resolveSource", "resolveOptions",
// "trigger", in this order.
struct PluginInboundResponse {
    struct ResolveSource {
        json::Value value;
        friend bool operator==(const ResolveSource&, const ResolveSource&) = default;
    };
    struct ResolveOptions {
        json::Value options;
        friend bool operator==(const ResolveOptions&, const ResolveOptions&) = default;
    };
    struct Trigger {
        json::Value produces;
        friend bool operator==(const Trigger&, const Trigger&) = default;
    };

    std::variant<ResolveSource, ResolveOptions, Trigger> value;

    [[nodiscard]] std::string_view name() const;

    friend bool operator==(const PluginInboundResponse&, const PluginInboundResponse&) = default;
};

// Tag values "event", "request", "response", in this order.
struct WsPluginMessage {
    struct Event {
        PluginInboundEvent event;
        friend bool operator==(const Event&, const Event&) = default;
    };
    // Answered with a response that repeats `request_id`.
    struct Request {
        std::string request_id;
        PluginInboundRequest event;
        friend bool operator==(const Request&, const Request&) = default;
    };
    // Repeats the "requestId" of the server's request that it answers.
    struct Response {
        std::string request_id;
        PluginInboundResponse event;
        friend bool operator==(const Response&, const Response&) = default;
    };

    std::variant<Event, Request, Response> value;

    [[nodiscard]] const Event* if_event() const { return std::get_if<Event>(&value); }
    [[nodiscard]] const Request* if_request() const { return std::get_if<Request>(&value); }

    friend bool operator==(const WsPluginMessage&, const WsPluginMessage&) = default;
};

// Reads the whole text of one frame as a plugin message; only whitespace may follow it.
[[nodiscard]] Result<WsPluginMessage, MessageReadError> parse_plugin_message(std::string_view text);

}  // namespace quorvane::server
