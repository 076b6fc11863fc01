#pragma once

// Everything the server writes to clients, editor panels and plugins. Each message becomes one
// compact JSON text, the text of one WebSocket text frame: an envelope whose first key is "type"
// (then "requestId" for a request or response), and under its key "event" a nested object whose
// first key "event" names the inner variant, followed by the variant's fields in declaration
// order. Every field is always written; absent optional values inside payload records as null.
// JSON values ("payload", "args") are written as ordered maps, keys in ascending byte order.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/trigger_type.hpp"
#include "domain/views.hpp"
#include "kit/json/value.hpp"
#include "kit/result.hpp"
#include "server/messages/rejection_reason.hpp"

namespace quorvane::server {

// Everything a surface needs to draw its current board.
using ClientStatePayload = domain::view::ClientStatePayload;

// The answer to an editor's or a plugin's request, written in the envelope of the role that
// asked. Tag value "getPluginSettings", the only variant.
struct OutboundResponse {
    // The plugin's stored settings; the empty object when none are stored.
    struct GetPluginSettings {
        json::Value payload;
    };

    std::variant<GetPluginSettings> value;
};

// Tag values in declaration order: "connectionPending", "connectionRejected", "clientDeleted",
// "clientState", "profileChanged", "boardState", "itemsState", "styleState", "layoutState",
// "currentStateChanged".
struct ClientOutboundEvent {
    // The registration waits for the user's approval.
    struct ConnectionPending {};
    struct ConnectionRejected {
        RejectionReason reason = RejectionReason::Denied;
    };
    // Sent to the deleted client only.
    struct ClientDeleted {};
    // Sent once the client is admitted.
    struct ClientState {
        ClientStatePayload payload;
    };
    // The profile id.
    struct ProfileChanged {
        std::int32_t payload = 0;
    };
    struct BoardState {
        domain::view::Board payload;
    };
    // Changed items; a deleted item is one with id 0 and an all-null state at its cell.
    struct ItemsState {
        std::vector<domain::view::ItemView> payload;
    };
    struct StyleState {
        domain::view::Style payload;
    };
    struct LayoutState {
        domain::view::Layout payload;
    };
    // Sent to the one client whose current profile or board changed.
    struct CurrentStateChanged {};

    std::variant<ConnectionPending, ConnectionRejected, ClientDeleted, ClientState, ProfileChanged,
                 BoardState, ItemsState, StyleState, LayoutState, CurrentStateChanged>
        value;
};

// Tag values "response", "event".
struct ClientOutboundMessage {
    // Clients send no requests, so no client receives this form; it is kept for completeness.
    struct Response {
        std::string request_id;
        OutboundResponse event;
    };
    struct Event {
        ClientOutboundEvent event;
    };

    std::variant<Response, Event> value;
};

// Tag values "sendToEditor", "authenticated".
struct EditorOutboundEvent {
    // A plugin's sendToEditor payload, relayed unchanged.
    struct SendToEditor {
        json::Value payload;
    };
    // Sent right after the editor connection is admitted.
    struct Authenticated {};

    std::variant<SendToEditor, Authenticated> value;
};

// Tag values "response", "event".
struct EditorOutboundMessage {
    struct Response {
        std::string request_id;
        OutboundResponse event;
    };
    struct Event {
        EditorOutboundEvent event;
    };

    std::variant<Response, Event> value;
};

// Tag values "authenticated", "sendToPlugin", "setPluginSettings", in this order.
struct PluginOutboundEvent {
    // Sent once the connection is matched to its live plugin process.
    struct Authenticated {};
    // An editor panel's sendToPlugin payload, relayed unchanged.
    struct SendToPlugin {
        json::Value payload;
    };
    // The plugin's settings as just stored.
    struct SetPluginSettings {
        json::Value payload;
    };

    std::variant<Authenticated, SendToPlugin, SetPluginSettings> value;
};

// What the server asks of a plugin. Tag values "resolveSource", "resolveOptions", "trigger", in
// this order.
struct PluginOutboundRequest {
    // Resolve the value source `key`; `item_id` is the run's item, or 0 for a standalone source.
    struct ResolveSource {
        std::string key;
        std::int32_t item_id = 0;
        json::Value args;
    };
    // List the choices of the options source `key`.
    struct ResolveOptions {
        std::string key;
        json::Value args;
    };
    // Perform the action `action` (the stored action's type) for the stored action `uuid`.
    // `item_id` is 0 for a standalone action; `trigger_type` is the run's, written as "type";
    // `args` are the rendered settings.
    struct Trigger {
        std::string action;
        std::string uuid;
        std::int32_t item_id = 0;
        domain::TriggerType trigger_type;
        json::Value args;
    };

    std::variant<ResolveSource, ResolveOptions, Trigger> value;
};

// Tag values "event", "response", "request", in this order.
struct PluginOutboundMessage {
    struct Event {
        PluginOutboundEvent event;
    };
    struct Response {
        std::string request_id;
        OutboundResponse event;
    };
    struct Request {
        std::string request_id;
        PluginOutboundRequest event;
    };

    std::variant<Event, Response, Request> value;
};

// A message that could not be written; nothing is to be sent.
struct OutboundWriteError {
    std::string message;
};

// One compact JSON text per message. The only failure is a JSON value nested deeper than any
// reader accepts (more than 127 levels), which no value read from a peer can be.
[[nodiscard]] Result<std::string, OutboundWriteError> serialize_client_outbound(
    const ClientOutboundMessage& message);
[[nodiscard]] Result<std::string, OutboundWriteError> serialize_editor_outbound(
    const EditorOutboundMessage& message);
[[nodiscard]] Result<std::string, OutboundWriteError> serialize_plugin_outbound(
    const PluginOutboundMessage& message);

}  // namespace quorvane::server
