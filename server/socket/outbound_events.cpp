/*
 * Each function builds one event, wraps it in the message type of its receiver (client, plugin or
 * editor) and serializes it. The result passes through text_of, so callers get either the JSON
 * text or a plain error string, whichever of the three serializers ran. No state is kept between
 * calls.
 */
#include "server/socket/outbound_events.hpp"

#include "server/messages/outbound_messages.hpp"

namespace quorvane::server {
namespace {

Result<std::string, std::string> text_of(Result<std::string, OutboundWriteError> written) {
    // Only the message is kept, so callers need not handle the serializer's own error type.
    if (!written) return fail(std::move(written.error().message));
    return std::move(*written);
}

Result<std::string, std::string> client_event(ClientOutboundEvent event) {
    return text_of(serialize_client_outbound(ClientOutboundMessage{ClientOutboundMessage::Event{std::move(event)}}));
}

}  // namespace

Result<std::string, std::string> connection_pending_text() {
    return client_event(ClientOutboundEvent{ClientOutboundEvent::ConnectionPending{}});
}

Result<std::string, std::string> connection_rejected_text(RejectionReason reason) {
    return client_event(ClientOutboundEvent{ClientOutboundEvent::ConnectionRejected{reason}});
}

Result<std::string, std::string> encode_plugin_authenticated() {
    return text_of(serialize_plugin_outbound(
        PluginOutboundMessage{PluginOutboundMessage::Event{PluginOutboundEvent{PluginOutboundEvent::Authenticated{}}}}));
}

Result<std::string, std::string> encode_editor_authenticated() {
    return text_of(serialize_editor_outbound(
        EditorOutboundMessage{EditorOutboundMessage::Event{EditorOutboundEvent{EditorOutboundEvent::Authenticated{}}}}));
}

}  // namespace quorvane::server
