// The editor route's frame reader on any bytes: it reads a message or names its fault, and what
// it reads survives the relay to the plugin (written as the plugin's event, read back the same).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"
#include "kit/overloaded.hpp"
#include "server/messages/editor_messages.hpp"
#include "server/messages/outbound_messages.hpp"

using quorvane::fuzz::check;
namespace json = quorvane::json;
namespace server = quorvane::server;

namespace {

// The plugin event that carries the editor event's payload on.
server::PluginOutboundEvent relayed(const server::EditorInboundEvent& event) {
    return std::visit(
        quorvane::Overloaded{
            [](const server::EditorInboundEvent::SendToPlugin& relay) {
                return server::PluginOutboundEvent{server::PluginOutboundEvent::SendToPlugin{relay.payload}};
            },
            [](const server::EditorInboundEvent::SetPluginSettings& settings) {
                return server::PluginOutboundEvent{
                    server::PluginOutboundEvent::SetPluginSettings{settings.payload}};
            },
        },
        event.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto message = server::parse_editor_message(text);
    const auto tree = json::parse(text, {.depth_budget = 128, .duplicate_keys = json::DuplicateKeys::Keep});
    if (!message) {
        const auto& error = message.error();
        check(!error.message.empty(), "a failed read names its fault");
        if (error.position) {
            check(error.position->line >= 1, "a position has a line");
        } else {
            check(tree.has_value() || tree.error().message == "trailing characters",
                  "a fault of the fields comes from a message read whole");
        }
        return 0;
    }
    check(tree.has_value(), "a message is JSON text");
    if (const auto* event = message->if_event()) {
        const auto written =
            server::serialize_plugin_outbound({server::PluginOutboundMessage::Event{relayed(event->event)}});
        check(written.has_value(), "a payload read from a frame can be written");
        const auto again = server::parse_editor_message(*written);
        check(again.has_value() && *again == *message, "the relayed frame reads as the same event");
    }
    return 0;
}
