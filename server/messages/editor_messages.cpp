/*
 * Turns the JSON text of one editor frame into an event or a request, or into the error that
 * stopped the reading. The outer tag picks the envelope, and each envelope has an "event" member
 * that is itself a union tagged by "event". The field readers are told to reject unknown fields.
 * Event payloads are kept as JSON instead of being read into typed fields, so their content is not
 * checked here.
 */
#include "server/messages/editor_messages.hpp"

#include "server/messages/message_reader.hpp"
#include "server/messages/ordered_json.hpp"

namespace quorvane::server {
namespace {

using detail::Body;
using detail::Read;
using detail::UnknownFields;

// "event" must stay first: read_envelope_body takes index 0 for it and any other index for
// "request".
const detail::TaggedUnion& envelope_type() {
    static const detail::TaggedUnion type{
        "type", {"event", "request"}, "internally tagged enum WsEditorMessage"};
    return type;
}

// The order has to match the alternatives in EditorInboundEvent, because read_event tests the
// position and name() indexes this list with it.
const detail::TaggedUnion& event_type() {
    static const detail::TaggedUnion type{
        "event", {"sendToPlugin", "setPluginSettings"}, "internally tagged enum EditorInboundEvent"};
    return type;
}

// With one tag in the list, read_request has no index to test. A second tag would need a branch
// there.
const detail::TaggedUnion& request_type() {
    static const detail::TaggedUnion type{
        "event", {"getPluginSettings"}, "internally tagged enum EditorInboundRequest"};
    return type;
}

// Shared by both events, which differ in type but not in shape. The callback converts the value
// and reports success, so a failure here comes from walking the fields or from an absent
// "payload".
template <typename Variant>
Read<EditorInboundEvent> read_payload_variant(const Body& body, std::string_view short_description) {
    Variant variant;
    auto seen = detail::read_fields<1>(body, {"payload"}, UnknownFields::Reject, short_description,
                                       [&](std::size_t, const json::Value& field) -> Read<void> {
                                           variant.payload = ordered_json(field);
                                           return {};
                                       });
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    if (!(*seen)[0]) {
        return fail(json::missing_field("payload"));
    }
    return EditorInboundEvent{std::move(variant)};
}

// Index 0 is "sendToPlugin"; the fall-through is "setPluginSettings", the one other tag in the
// list.
Read<EditorInboundEvent> read_event(const json::Value& value) {
    auto tagged = detail::read_inner_union(value, event_type());
    if (!tagged) {
        return fail(std::move(tagged.error()));
    }
    if (tagged->variant == 0) {
        return read_payload_variant<EditorInboundEvent::SendToPlugin>(
            tagged->body, "struct variant EditorInboundEvent::SendToPlugin with 1 element");
    }
    return read_payload_variant<EditorInboundEvent::SetPluginSettings>(
        tagged->body, "struct variant EditorInboundEvent::SetPluginSettings with 1 element");
}

Read<EditorInboundRequest> read_request(const json::Value& value) {
    auto tagged = detail::read_inner_union(value, request_type());
    if (!tagged) {
        return fail(std::move(tagged.error()));
    }
    // The request carries nothing but its tag, so the body is read only for its error and the
    // result is built from an empty variant.
    if (auto body = detail::read_unit_body(tagged->body); !body) {
        return fail(std::move(body.error()));
    }
    return EditorInboundRequest{EditorInboundRequest::GetPluginSettings{}};
}

Read<WsEditorMessage> read_event_envelope(const Body& body) {
    std::optional<EditorInboundEvent> event;
    auto seen = detail::read_fields<1>(body, {"event"}, UnknownFields::Reject,
                                       "struct variant WsEditorMessage::Event with 1 element",
                                       [&](std::size_t, const json::Value& field) -> Read<void> {
                                           return detail::assign(event, read_event(field));
                                       });
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    if (!(*seen)[0]) {
        return fail(json::missing_field("event"));
    }
    // The dereference relies on the two checks before it: the callback has run without an error,
    // so `event` holds a value.
    return WsEditorMessage{WsEditorMessage::Event{std::move(*event)}};
}

// Both fields are required, and the flags are tested in a fixed order: a request with neither is
// reported as lacking "requestId". The fields may arrive in either order, since the callback goes
// by index and not by position in the text.
Read<WsEditorMessage> read_request_envelope(const Body& body) {
    WsEditorMessage::Request request;
    auto seen =
        detail::read_fields<2>(body, {"requestId", "event"}, UnknownFields::Reject,
                               "struct variant WsEditorMessage::Request with 2 elements",
                               [&](std::size_t index, const json::Value& field) -> Read<void> {
                                   if (index == 0) {
                                       return detail::assign(request.request_id, detail::read_string(field));
                                   }
                                   return detail::assign(request.event, read_request(field));
                               });
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    if (!(*seen)[0]) {
        return fail(json::missing_field("requestId"));
    }
    if (!(*seen)[1]) {
        return fail(json::missing_field("event"));
    }
    return WsEditorMessage{std::move(request)};
}

Read<WsEditorMessage> read_envelope_body(std::size_t variant, const Body& body) {
    return variant == 0 ? read_event_envelope(body) : read_request_envelope(body);
}

}  // namespace

// Depends on the tag list and the std::variant having the same order; alternative 1 gives
// "setPluginSettings".
std::string_view EditorInboundEvent::name() const {
    return event_type().variants[value.index()];
}

// For {"type":"request","requestId":"a1","event":{"event":"getPluginSettings"}} the outer tag has
// index 1, so read_request_envelope stores "a1" and read_request supplies the GetPluginSettings
// value.
Result<WsEditorMessage, MessageReadError> parse_editor_message(std::string_view text) {
    return detail::read_message<WsEditorMessage>(text, envelope_type(), read_envelope_body);
}

}  // namespace quorvane::server
