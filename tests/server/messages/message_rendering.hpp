/*
 * Turns a read message into one line by visiting its variants from the outside in: the envelope
 * picks the leading word, and the inner event or response supplies its name and JSON. The render
 * overloads share one name so that read_as can work with editor and plugin parsers alike and
 * choose by the parsed type.
 */
#pragma once

// One-line renderings of read messages, so that tables of frames can state what each one reads
// as: "event sendToPlugin {\"a\":1}", "request \"r-1\" getPluginSettings".

#include <string>

#include "kit/json/writer.hpp"
#include "kit/overloaded.hpp"
#include "server/messages/editor_messages.hpp"
#include "server/messages/plugin_messages.hpp"

namespace quorvane::server {

inline std::string render(const WsEditorMessage& message) {
    return std::visit(Overloaded{
                          [](const WsEditorMessage::Event& event) {
                              // The return type is spelled out so that the visit yields a
                              // reference into the event; a deduced one would copy the payload.
                              // The single generic lambda needs a payload member in every event
                              // variant.
                              const json::Value& payload = std::visit(
                                  [](const auto& variant) -> const json::Value& { return variant.payload; },
                                  event.event.value);
                              return "event " + std::string(event.event.name()) + " " + json::write(payload);
                          },
                          [](const WsEditorMessage::Request& request) {
                              // The id is quoted so that an empty one still shows, as in request
                              // "" getPluginSettings. The request's name is a literal, so a
                              // further kind of request would need its own branch here.
                              return "request " + json::quote(request.request_id) + " getPluginSettings";
                          },
                      },
                      message.value);
}

inline std::string render(const PluginInboundEvent& event) {
    std::string out = "event " + std::string(event.name()) + " ";
    // The two named variants carry a key or type that is printed before the payload. Other
    // variants fall to the generic lambda, which needs just a payload member; an exact
    // non-template match is preferred over it.
    std::visit(Overloaded{
                   [&](const PluginInboundEvent::SetVariable& variable) {
                       out += json::quote(variable.key) + " " + json::write(variable.payload);
                   },
                   [&](const PluginInboundEvent::EmitEvent& emitted) {
                       out += json::quote(emitted.type) + " " + json::write(emitted.payload);
                   },
                   [&](const auto& relay) { out += json::write(relay.payload); },
               },
               event.value);
    return out;
}

inline std::string render(const PluginInboundResponse& response) {
    // The variants name their JSON differently, so each gets its own lambda, and all must return
    // the same reference type for the visit to compile.
    const json::Value& value =
        std::visit(Overloaded{
                       [](const PluginInboundResponse::ResolveSource& source) -> const json::Value& {
                           return source.value;
                       },
                       [](const PluginInboundResponse::ResolveOptions& options) -> const json::Value& {
                           return options.options;
                       },
                       [](const PluginInboundResponse::Trigger& trigger) -> const json::Value& {
                           return trigger.produces;
                       },
                   },
                   response.value);
    return std::string(response.name()) + " " + json::write(value);
}

inline std::string render(const WsPluginMessage& message) {
    return std::visit(Overloaded{
                          [](const WsPluginMessage::Event& event) { return render(event.event); },
                          [](const WsPluginMessage::Request& request) {
                              return "request " + json::quote(request.request_id) + " getPluginSettings";
                          },
                          [](const WsPluginMessage::Response& response) {
                              return "response " + json::quote(response.request_id) + " " +
                                     render(response.event);
                          },
                      },
                      message.value);
}

// The rendering of what the text reads as, or the error's text.
template <typename Parse>
std::string read_as(Parse parse, const std::string& text) {
    auto read = parse(text);
    // The prefix keeps a refusal apart from a rendered message: {"type":"event"} given to the
    // editor parser becomes "error: missing field `event`".
    return read ? render(*read) : "error: " + read.error().text();
}

}  // namespace quorvane::server
