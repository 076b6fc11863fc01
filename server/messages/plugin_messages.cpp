/*
 * Turns the text of one frame from a plugin into a typed WsPluginMessage. parse_plugin_message
 * gives the envelope's tag table and read_envelope_body to the common message reader; from there
 * control descends into an envelope reader, which passes the member "event" to read_event,
 * read_request or read_response, and these read the inner variant. An error is handed up unchanged
 * by each function on the way, so a partly filled message is not returned. The tag tables number
 * the variants for the whole descent: a tag's position in its table is the case label in the
 * matching switch.
 */
#include "server/messages/plugin_messages.hpp"

#include "server/messages/message_reader.hpp"
#include "server/messages/ordered_json.hpp"

namespace quorvane::server {
namespace {

using detail::Body;
using detail::Read;
using detail::UnknownFields;

// The position of a tag is the number that read_envelope_body switches on: 0 event, 1 request, 2
// response. Reordering the list without the cases would read one kind of envelope as another.
const detail::TaggedUnion& envelope_type() {
    static const detail::TaggedUnion type{
        "type", {"event", "request", "response"}, "internally tagged enum WsPluginMessage"};
    return type;
}

// The order must match both the cases in read_event and the alternatives of
// PluginInboundEvent::value, since name() finds the tag by the variant's index. For example,
// "setVariable" is at position 2, is read by case 2 and is stored as alternative 2.
const detail::TaggedUnion& event_type() {
    static const detail::TaggedUnion type{
        "event",
        {"sendToEditor", "setPluginSettings", "setVariable", "emitEvent"},
        "internally tagged enum PluginInboundEvent",
    };
    return type;
}

// With a single tag, a successful lookup already settles the variant, which is why read_request
// never looks at the index.
const detail::TaggedUnion& request_type() {
    static const detail::TaggedUnion type{
        "event", {"getPluginSettings"}, "internally tagged enum PluginInboundRequest"};
    return type;
}

// Shares its order with the cases in read_response and the alternatives of
// PluginInboundResponse::value: 0 resolveSource, 1 resolveOptions, 2 trigger.
const detail::TaggedUnion& response_type() {
    static const detail::TaggedUnion type{"event",
                                          {"resolveSource", "resolveOptions", "trigger"},
                                          "internally tagged enum PluginInboundResponse"};
    return type;
}

// A body of one JSON value under `name`.
Read<json::Value> read_value_body(const Body& body, std::string_view name,
                                  std::string_view short_description) {
    json::Value value;
    auto seen = detail::read_fields<1>(body, {name}, UnknownFields::Reject, short_description,
                                       [&](std::size_t, const json::Value& field) -> Read<void> {
                                           // The conversion reports no error, so a null is kept as
                                           // a value like any other; only an absent key leads to
                                           // the missing-field failure below.
                                           value = ordered_json(field);
                                           return {};
                                       });
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    if (!(*seen)[0]) {
        return fail(json::missing_field(name));
    }
    return value;
}

// A body of a string under `name`, then "payload".
Read<std::pair<std::string, json::Value>> read_named_payload_body(const Body& body, std::string_view name,
                                                                  std::string_view short_description) {
    std::pair<std::string, json::Value> read;
    // The callback's index is a position in this list, so 0 means the string and 1 the payload,
    // whatever the order of the keys in the JSON text.
    const std::array<std::string_view, 2> names{name, "payload"};
    auto seen = detail::read_fields<2>(body, names, UnknownFields::Reject, short_description,
                                       [&](std::size_t index, const json::Value& field) -> Read<void> {
                                           if (index == 0) {
                                               return detail::assign(read.first, detail::read_string(field));
                                           }
                                           read.second = ordered_json(field);
                                           return {};
                                       });
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    // Checked in declared order, so when both keys are absent the error names the first: an
    // emitEvent body with neither reports "type", not "payload".
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (!(*seen)[index]) {
            return fail(json::missing_field(names[index]));
        }
    }
    return read;
}

// Picks the variant by the inner tag, then lets one of the two body helpers check the fields. The
// helpers return bare values, and the case alone decides which struct receives them, so
// setVariable and emitEvent differ only in the name of their string key.
Read<PluginInboundEvent> read_event(const json::Value& value) {
    auto tagged = detail::read_inner_union(value, event_type());
    if (!tagged) {
        return fail(std::move(tagged.error()));
    }
    const Body& body = tagged->body;
    switch (tagged->variant) {
        case 0: {
            auto payload = read_value_body(body, "payload",
                                           "struct variant PluginInboundEvent::SendToEditor with 1 element");
            if (!payload) {
                return fail(std::move(payload.error()));
            }
            return PluginInboundEvent{PluginInboundEvent::SendToEditor{std::move(*payload)}};
        }
        case 1: {
            auto payload = read_value_body(
                body, "payload", "struct variant PluginInboundEvent::SetPluginSettings with 1 element");
            if (!payload) {
                return fail(std::move(payload.error()));
            }
            return PluginInboundEvent{PluginInboundEvent::SetPluginSettings{std::move(*payload)}};
        }
        case 2: {
            auto read = read_named_payload_body(
                body, "key", "struct variant PluginInboundEvent::SetVariable with 2 elements");
            if (!read) {
                return fail(std::move(read.error()));
            }
            return PluginInboundEvent{
                PluginInboundEvent::SetVariable{std::move(read->first), std::move(read->second)}};
        }
        // Stands for position 3, "emitEvent", and gives every path a return. A fifth tag added to
        // event_type() without its own case would end up here and be read as an emitEvent.
        default: {
            auto read = read_named_payload_body(
                body, "type", "struct variant PluginInboundEvent::EmitEvent with 2 elements");
            if (!read) {
                return fail(std::move(read.error()));
            }
            return PluginInboundEvent{
                PluginInboundEvent::EmitEvent{std::move(read->first), std::move(read->second)}};
        }
    }
}

Read<PluginInboundRequest> read_request(const json::Value& value) {
    auto tagged = detail::read_inner_union(value, request_type());
    if (!tagged) {
        return fail(std::move(tagged.error()));
    }
    // The variant is not consulted, because getPluginSettings is the only one; a second request
    // type would need a switch here. The body is still checked, although it yields no value.
    if (auto body = detail::read_unit_body(tagged->body); !body) {
        return fail(std::move(body.error()));
    }
    return PluginInboundRequest{PluginInboundRequest::GetPluginSettings{}};
}

// Each variant carries one JSON value under a key of its own ("value", "options" or "produces"),
// so the same helper serves all three. Nothing here ties the answer to a request; that is left to
// the "requestId" in the envelope.
Read<PluginInboundResponse> read_response(const json::Value& value) {
    auto tagged = detail::read_inner_union(value, response_type());
    if (!tagged) {
        return fail(std::move(tagged.error()));
    }
    const Body& body = tagged->body;
    switch (tagged->variant) {
        case 0: {
            auto read = read_value_body(body, "value",
                                        "struct variant PluginInboundResponse::ResolveSource with 1 element");
            if (!read) {
                return fail(std::move(read.error()));
            }
            return PluginInboundResponse{PluginInboundResponse::ResolveSource{std::move(*read)}};
        }
        case 1: {
            auto read = read_value_body(
                body, "options", "struct variant PluginInboundResponse::ResolveOptions with 1 element");
            if (!read) {
                return fail(std::move(read.error()));
            }
            return PluginInboundResponse{PluginInboundResponse::ResolveOptions{std::move(*read)}};
        }
        // Position 2, "trigger"; as in read_event, the last tag is the default.
        default: {
            auto read = read_value_body(body, "produces",
                                        "struct variant PluginInboundResponse::Trigger with 1 element");
            if (!read) {
                return fail(std::move(read.error()));
            }
            return PluginInboundResponse{PluginInboundResponse::Trigger{std::move(*read)}};
        }
    }
}

Read<WsPluginMessage> read_event_envelope(const Body& body) {
    std::optional<PluginInboundEvent> event;
    auto seen = detail::read_fields<1>(body, {"event"}, UnknownFields::Reject,
                                       "struct variant WsPluginMessage::Event with 1 element",
                                       [&](std::size_t, const json::Value& field) -> Read<void> {
                                           // The nested read happens inside the callback, so an
                                           // error deep in the event comes back through `seen`
                                           // like an error of the envelope's own fields.
                                           return detail::assign(event, read_event(field));
                                       });
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    if (!(*seen)[0]) {
        return fail(json::missing_field("event"));
    }
    // The optional may be dereferenced only because of the check above: a seen "event" means that
    // the callback ran and filled it.
    return WsPluginMessage{WsPluginMessage::Event{std::move(*event)}};
}

// Requests and responses: "requestId", then "event" read by `read_inner`.
template <typename Envelope, typename ReadInner>
Read<WsPluginMessage> read_identified_envelope(const Body& body, std::string_view short_description,
                                               ReadInner read_inner) {
    // Needs a default-constructible type with members `request_id` and `event`. Until both keys
    // are known to be seen, `event` merely holds its first alternative, which says nothing about
    // the message.
    Envelope envelope;
    auto seen =
        detail::read_fields<2>(body, {"requestId", "event"}, UnknownFields::Reject, short_description,
                               [&](std::size_t index, const json::Value& field) -> Read<void> {
                                   if (index == 0) {
                                       return detail::assign(envelope.request_id, detail::read_string(field));
                                   }
                                   return detail::assign(envelope.event, read_inner(field));
                               });
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    // With both keys absent, "requestId" is the one reported.
    if (!(*seen)[0]) {
        return fail(json::missing_field("requestId"));
    }
    if (!(*seen)[1]) {
        return fail(json::missing_field("event"));
    }
    return WsPluginMessage{std::move(envelope)};
}

// Called back by the message reader with the position of the "type" tag in envelope_type(). Events
// have a reader of their own because they carry no "requestId"; the other two share a template and
// differ in the struct and the inner reader.
Read<WsPluginMessage> read_envelope_body(std::size_t variant, const Body& body) {
    switch (variant) {
        case 0:
            return read_event_envelope(body);
        case 1:
            return read_identified_envelope<WsPluginMessage::Request>(
                body, "struct variant WsPluginMessage::Request with 2 elements", read_request);
        default:
            return read_identified_envelope<WsPluginMessage::Response>(
                body, "struct variant WsPluginMessage::Response with 2 elements", read_response);
    }
}

}  // namespace

// The table is a function-local static, so the returned view stays valid after this object is
// gone.
std::string_view PluginInboundEvent::name() const {
    return event_type().variants[value.index()];
}

// Relies on the shared order described at response_type(): a held Trigger has index 2 and yields
// "trigger".
std::string_view PluginInboundResponse::name() const {
    return response_type().variants[value.index()];
}

Result<WsPluginMessage, MessageReadError> parse_plugin_message(std::string_view text) {
    return detail::read_message<WsPluginMessage>(text, envelope_type(), read_envelope_body);
}

}  // namespace quorvane::server
