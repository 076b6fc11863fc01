// The plugin route's frame reader on any bytes: it reads a message or names its fault, and every
// JSON value it reads survives being written to an editor panel and read back.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"
#include "kit/overloaded.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/messages/plugin_messages.hpp"

using quorvane::fuzz::check;
namespace json = quorvane::json;
namespace server = quorvane::server;

namespace {

// The JSON value that the message carries, if any.
const json::Value* carried_value(const server::WsPluginMessage& message) {
    // The result points into `message`, so it is valid only while that message lives. Each lambda
    // spells out its return type because std::visit needs one common type, and `nullptr` alone
    // would deduce another.
    return std::visit(
        quorvane::Overloaded{
            [](const server::WsPluginMessage::Event& event) -> const json::Value* {
                // One generic lambda serves every event kind through its `payload` member; a kind
                // without one would not compile here.
                return std::visit([](const auto& variant) { return &variant.payload; }, event.event.value);
            },
            [](const server::WsPluginMessage::Request&) -> const json::Value* { return nullptr; },
            [](const server::WsPluginMessage::Response& response) -> const json::Value* {
                // The responses name their value differently, so each kind has its own lambda.
                // With no catch-all, a new response kind fails to compile until it is handled
                // here.
                return std::visit(quorvane::Overloaded{
                                      [](const server::PluginInboundResponse::ResolveSource& source) {
                                          return &source.value;
                                      },
                                      [](const server::PluginInboundResponse::ResolveOptions& options) {
                                          return &options.options;
                                      },
                                      [](const server::PluginInboundResponse::Trigger& trigger) {
                                          return &trigger.produces;
                                      },
                                  },
                                  response.event.value);
            },
        },
        message.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto message = server::parse_plugin_message(text);
    // A second, plain JSON parse of the same bytes, made before the outcome is looked at because
    // both branches below judge the message reader against it.
    const auto tree = json::parse(text, {.depth_budget = 128, .duplicate_keys = json::DuplicateKeys::Keep});
    if (!message) {
        const auto& error = message.error();
        check(!error.message.empty(), "a failed read names its fault");
        if (error.position) {
            check(error.position->line >= 1, "a position has a line");
        } else {
            // Trailing characters count as read whole: in `{} x` the object is complete before the
            // parse fails. The match is on the exact error text, so rewording it in the JSON
            // reader breaks this check.
            check(tree.has_value() || tree.error().message == "trailing characters",
                  "a fault of the fields comes from a message read whole");
        }
        return 0;
    }
    check(tree.has_value(), "a message is JSON text");
    // Requests give null here and skip the round trip.
    if (const json::Value* value = carried_value(*message)) {
        // Whatever kind of message the value came from, it is sent as a SendToEditor event, so
        // response values take the same route as event payloads.
        const auto written = server::serialize_editor_outbound(
            {server::EditorOutboundMessage::Event{{server::EditorOutboundEvent::SendToEditor{*value}}}});
        check(written.has_value(), "a value read from a frame can be written");
        // The frame written for the editor is fed back to the plugin reader, which relies on both
        // directions using the same shape for this event.
        const auto again = server::parse_plugin_message(*written);
        check(again.has_value(), "the relayed frame reads");
        const auto* relay =
            std::get_if<server::PluginInboundEvent::SendToEditor>(&again->if_event()->event.value);
        // `relay` is null when the frame came back as another event kind, so it is tested before
        // its payload is compared.
        check(relay != nullptr && relay->payload == *value, "the relayed frame carries the same value");
    }
    return 0;
}
