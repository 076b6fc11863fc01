/*
 * Turns an outbound message for a client, an editor panel or a plugin into the JSON text of one
 * envelope. Each serialize function visits the message's kind and passes it to response_text, to
 * event_text or, for plugin requests, straight to envelope_text, which writes the outer object and
 * calls back for the inner fields. Inner tags come from the name tables, picked by the variant's
 * index. Failures start in value_field, when a free-form JSON value is nested too deep, and travel
 * back as the result in place of any text.
 */
#include "server/messages/outbound_messages.hpp"

#include <array>

#include "kit/json/object_writer.hpp"
#include "kit/overloaded.hpp"
#include "server/messages/ordered_json.hpp"

namespace quorvane::server {
namespace {

// As deep as a value read from a frame may be; a deeper one was built in code by mistake.
constexpr std::size_t value_depth_budget = 127;

using Written = Result<void, OutboundWriteError>;

// Looked up by the variant's index(), so the names must stand in the order of the event's
// alternatives: index 3 writes "clientState". The compiler does not check the pairing; a name out
// of place would send an event under another's tag, and a missing one would read past the array.
constexpr std::array<std::string_view, 10> client_event_names{
    "connectionPending", "connectionRejected", "clientDeleted", "clientState", "profileChanged",
    "boardState",        "itemsState",         "styleState",    "layoutState", "currentStateChanged",
};
constexpr std::array<std::string_view, 2> editor_event_names{"sendToEditor", "authenticated"};
constexpr std::array<std::string_view, 3> plugin_event_names{"authenticated", "sendToPlugin",
                                                             "setPluginSettings"};
constexpr std::array<std::string_view, 3> plugin_request_names{"resolveSource", "resolveOptions", "trigger"};
// A second kind of response needs a name here and a branch in response_text, which takes
// GetPluginSettings by std::get and would throw on any other alternative.
constexpr std::array<std::string_view, 1> response_names{"getPluginSettings"};

Written value_field(json::ObjectWriter& writer, std::string_view name, const json::Value& value) {
    // The key is written before the value, so a failure leaves `out` with a key and a partial
    // value. Callers must hand the failure on and not use the text. A value of 127 nested arrays
    // still passes; one of 128 does not.
    if (!append_ordered_json(writer.key(name), value, value_depth_budget)) {
        return fail(OutboundWriteError{"recursion limit exceeded"});
    }
    return {};
}

// The envelope with its inner object: "type", then "requestId" when given, then "event" holding
// the inner tag and whatever `write_fields(inner writer)` adds.
template <typename WriteFields>
Result<std::string, OutboundWriteError> envelope_text(std::string_view type, const std::string* request_id,
                                                      std::string_view inner_name,
                                                      WriteFields&& write_fields) {
    std::string out;
    // Declared outside the block so that the outcome of `write_fields` is still there once both
    // writers are gone.
    Written written;
    {
        // The writers live in their own block so that they are destroyed, the inner one before the
        // envelope, ahead of `out` being returned. Nothing else here ends the two objects.
        json::ObjectWriter envelope(out);
        envelope.text("type", type);
        // Events pass null and get no "requestId" key at all; an empty id is still written, since
        // the test is on the pointer.
        if (request_id != nullptr) {
            envelope.text("requestId", *request_id);
        }
        // The inner object is the envelope's last member. While its writer is open nothing may be
        // added through `envelope`, or the outer key would land inside the inner object.
        json::ObjectWriter inner(envelope.key("event"));
        inner.text("event", inner_name);
        written = write_fields(inner);
    }
    // On failure the half-written `out` is dropped here, so a caller gets either a whole envelope
    // or an error.
    if (!written) {
        return fail(std::move(written.error()));
    }
    return out;
}

// Used for all three kinds of receiver. With the id "r1" and the payload {"b":1,"a":2} the text is
// {"type":"response","requestId":"r1","event":{"event":"getPluginSettings","payload":{"a":2,"b":1}}}.
Result<std::string, OutboundWriteError> response_text(const std::string& request_id,
                                                      const OutboundResponse& response) {
    return envelope_text("response", &request_id, response_names[response.value.index()],
                         [&](json::ObjectWriter& inner) -> Written {
                             const auto& settings =
                                 std::get<OutboundResponse::GetPluginSettings>(response.value);
                             return value_field(inner, "payload", settings.payload);
                         });
}

// Every branch succeeds, because the payloads are typed views or plain numbers and not free-form
// JSON with a depth limit. The Written result is there to fit the function pointer that event_text
// takes. There is no catch-all branch, so a new alternative does not compile until it is handled.
Written client_event_fields(json::ObjectWriter& inner, const ClientOutboundEvent& event) {
    using Event = ClientOutboundEvent;
    return std::visit(Overloaded{
                          [](const Event::ConnectionPending&) -> Written { return {}; },
                          [&](const Event::ConnectionRejected& rejected) -> Written {
                              inner.text("reason", to_string(rejected.reason));
                              return {};
                          },
                          [](const Event::ClientDeleted&) -> Written { return {}; },
                          [&](const Event::ClientState& state) -> Written {
                              domain::view::append_json(inner.key("payload"), state.payload);
                              return {};
                          },
                          [&](const Event::ProfileChanged& changed) -> Written {
                              inner.integer("payload", changed.payload);
                              return {};
                          },
                          [&](const Event::BoardState& board) -> Written {
                              domain::view::append_json(inner.key("payload"), board.payload);
                              return {};
                          },
                          [&](const Event::ItemsState& items) -> Written {
                              domain::view::append_json(inner.key("payload"), items.payload);
                              return {};
                          },
                          [&](const Event::StyleState& style) -> Written {
                              domain::view::append_json(inner.key("payload"), style.payload);
                              return {};
                          },
                          [&](const Event::LayoutState& layout) -> Written {
                              domain::view::append_json(inner.key("payload"), layout.payload);
                              return {};
                          },
                          [](const Event::CurrentStateChanged&) -> Written { return {}; },
                      },
                      event.value);
}

// Alternatives other than SendToEditor add nothing after the inner tag. Unlike the visits used for
// the other events, this test still compiles when an alternative is added, so one with fields
// needs its own branch here.
Written editor_event_fields(json::ObjectWriter& inner, const EditorOutboundEvent& event) {
    if (const auto* relay = std::get_if<EditorOutboundEvent::SendToEditor>(&event.value)) {
        return value_field(inner, "payload", relay->payload);
    }
    return {};
}

// Both payload branches can fail on depth, and their result is returned as it is so that
// envelope_text sees it.
Written plugin_event_fields(json::ObjectWriter& inner, const PluginOutboundEvent& event) {
    using Event = PluginOutboundEvent;
    return std::visit(Overloaded{
                          [](const Event::Authenticated&) -> Written { return {}; },
                          [&](const Event::SendToPlugin& relay) -> Written {
                              return value_field(inner, "payload", relay.payload);
                          },
                          [&](const Event::SetPluginSettings& settings) -> Written {
                              return value_field(inner, "payload", settings.payload);
                          },
                      },
                      event.value);
}

// The plain fields go first and "args" last, so that the one write that can fail gives the
// function its result.
Written plugin_request_fields(json::ObjectWriter& inner, const PluginOutboundRequest& request) {
    using Request = PluginOutboundRequest;
    return std::visit(Overloaded{
                          [&](const Request::ResolveSource& source) -> Written {
                              inner.text("key", source.key);
                              inner.integer("itemId", source.item_id);
                              return value_field(inner, "args", source.args);
                          },
                          [&](const Request::ResolveOptions& options) -> Written {
                              inner.text("key", options.key);
                              return value_field(inner, "args", options.args);
                          },
                          [&](const Request::Trigger& trigger) -> Written {
                              inner.text("action", trigger.action);
                              inner.text("uuid", trigger.uuid);
                              inner.integer("itemId", trigger.item_id);
                              // This "type" belongs to the inner object and does not clash with
                              // the envelope's own "type", which is "request" here.
                              inner.text("type", trigger.trigger_type.text());
                              return value_field(inner, "args", trigger.args);
                          },
                      },
                      request.value);
}

// An event envelope: the inner union's name from `names`, its fields by `write_fields`.
template <typename Event, std::size_t N>
Result<std::string, OutboundWriteError> event_text(const Event& event,
                                                   const std::array<std::string_view, N>& names,
                                                   Written (*write_fields)(json::ObjectWriter&,
                                                                           const Event&)) {
    // `Event` is deduced from both the event and the function pointer, so a writer for another
    // event type does not compile. The name table has no such tie to the event and must be matched
    // by hand.
    return envelope_text("event", nullptr, names[event.value.index()],
                         [&](json::ObjectWriter& inner) { return write_fields(inner, event); });
}

}  // namespace

// Clients get responses and events, never requests. The response's member called `event` holds the
// OutboundResponse, which is written under the envelope's "event" key just as an event is.
Result<std::string, OutboundWriteError> serialize_client_outbound(const ClientOutboundMessage& message) {
    using Message = ClientOutboundMessage;
    return std::visit(Overloaded{
                          [](const Message::Response& response) {
                              return response_text(response.request_id, response.event);
                          },
                          [](const Message::Event& event) {
                              return event_text(event.event, client_event_names, client_event_fields);
                          },
                      },
                      message.value);
}

// Takes the same two paths as the client form, with the editor's own name table and field writer;
// these two must be changed together when an editor event is added.
Result<std::string, OutboundWriteError> serialize_editor_outbound(const EditorOutboundMessage& message) {
    using Message = EditorOutboundMessage;
    return std::visit(Overloaded{
                          [](const Message::Response& response) {
                              return response_text(response.request_id, response.event);
                          },
                          [](const Message::Event& event) {
                              return event_text(event.event, editor_event_names, editor_event_fields);
                          },
                      },
                      message.value);
}

// The only serializer with a third kind, the request, whose id is written in the same place as a
// response's.
Result<std::string, OutboundWriteError> serialize_plugin_outbound(const PluginOutboundMessage& message) {
    using Message = PluginOutboundMessage;
    return std::visit(
        Overloaded{
            [](const Message::Event& event) {
                return event_text(event.event, plugin_event_names, plugin_event_fields);
            },
            [](const Message::Response& response) {
                return response_text(response.request_id, response.event);
            },
            [](const Message::Request& request) {
                // Goes to envelope_text directly because event_text passes no request id. The id
                // is lent by pointer, and the lambda holds `request` by reference; both are used
                // only during this call, while the message is alive.
                return envelope_text(
                    "request", &request.request_id, plugin_request_names[request.event.value.index()],
                    [&](json::ObjectWriter& inner) { return plugin_request_fields(inner, request.event); });
            },
        },
        message.value);
}

}  // namespace quorvane::server
