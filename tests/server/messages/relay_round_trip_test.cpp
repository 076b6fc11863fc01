#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/messages/editor_messages.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/messages/plugin_messages.hpp"

namespace quorvane::server {
namespace {

// Payloads of every kind, in the forms a peer may send them.
const std::vector<std::string> relayed_payloads = {
    "null",
    "false",
    "0",
    "-7",
    "18446744073709551615",
    "-9223372036854775808",
    "99999999999999999999",
    "-0",
    "1.5",
    "1e300",
    "5e-324",
    "0.1",
    R"("")",
    R"("quote \" backslash \\ slash \/ controls \b\f\n\r\t\u0001\u001F unicode é ✓ \u00e9 \ud83d\ude00")",
    "[]",
    "{}",
    R"([1,[2,[3,{"k":[]}]]])",
    R"({"z":1,"a":{"y":[true],"b":null},"m":"x","a":0})",
    R"({"type":"event","event":{"event":"press","payload":7}})",
};

// An editor panel's sendToPlugin goes to the plugin as its own sendToPlugin event; the frame the
// plugin gets reads back, on the editor route, as the same event.
TEST(RelayRoundTrip, EditorPayloadReachesThePluginUnchangedInMeaning) {
    for (const std::string& payload : relayed_payloads) {
        const std::string frame =
            R"({"type":"event","event":{"event":"sendToPlugin","payload":)" + payload + "}}";
        auto inbound = parse_editor_message(frame);
        ASSERT_TRUE(inbound.has_value()) << frame << "\n  -> " << inbound.error().text();
        const auto& relay = std::get<EditorInboundEvent::SendToPlugin>(inbound->if_event()->event.value);

        auto written = serialize_plugin_outbound(
            {PluginOutboundMessage::Event{{PluginOutboundEvent::SendToPlugin{relay.payload}}}});
        ASSERT_TRUE(written.has_value());
        auto again = parse_editor_message(*written);
        ASSERT_TRUE(again.has_value()) << *written;
        EXPECT_EQ(*again, *inbound) << frame << "\n  -> " << *written;

        // Written once in the ordered form, the text is a fixed point.
        auto rewritten =
            serialize_plugin_outbound({PluginOutboundMessage::Event{{PluginOutboundEvent::SendToPlugin{
                std::get<EditorInboundEvent::SendToPlugin>(again->if_event()->event.value).payload}}}});
        ASSERT_TRUE(rewritten.has_value());
        EXPECT_EQ(*rewritten, *written);
    }
}

// A plugin's sendToEditor reaches its editor panels, and its setPluginSettings comes back to it.
TEST(RelayRoundTrip, PluginPayloadsReachTheEditorAndThePluginUnchangedInMeaning) {
    for (const std::string& payload : relayed_payloads) {
        const std::string to_editor =
            R"({"type":"event","event":{"event":"sendToEditor","payload":)" + payload + "}}";
        auto sent = parse_plugin_message(to_editor);
        ASSERT_TRUE(sent.has_value()) << to_editor << "\n  -> " << sent.error().text();
        const auto& relay = std::get<PluginInboundEvent::SendToEditor>(sent->if_event()->event.value);
        auto written = serialize_editor_outbound(
            {EditorOutboundMessage::Event{{EditorOutboundEvent::SendToEditor{relay.payload}}}});
        ASSERT_TRUE(written.has_value());
        auto again = parse_plugin_message(*written);
        ASSERT_TRUE(again.has_value()) << *written;
        EXPECT_EQ(*again, *sent) << to_editor;

        const std::string settings =
            R"({"type":"event","event":{"event":"setPluginSettings","payload":)" + payload + "}}";
        auto stored = parse_plugin_message(settings);
        ASSERT_TRUE(stored.has_value()) << settings;
        const auto& value =
            std::get<PluginInboundEvent::SetPluginSettings>(stored->if_event()->event.value).payload;
        auto echoed = serialize_plugin_outbound(
            {PluginOutboundMessage::Event{{PluginOutboundEvent::SetPluginSettings{value}}}});
        ASSERT_TRUE(echoed.has_value());
        auto echoed_read = parse_plugin_message(*echoed);
        ASSERT_TRUE(echoed_read.has_value()) << *echoed;
        EXPECT_EQ(*echoed_read, *stored) << settings;
    }
}

// The relay shapes coincide: a frame already in the ordered form is written back byte for byte.
TEST(RelayRoundTrip, OrderedFramesAreWrittenBackByteForByte) {
    const std::string frame =
        R"({"type":"event","event":{"event":"sendToPlugin","payload":{"a":[1,2.5,"\u0001"],"b":{"c":null}}}})";
    auto inbound = parse_editor_message(frame);
    ASSERT_TRUE(inbound.has_value());
    const auto& relay = std::get<EditorInboundEvent::SendToPlugin>(inbound->if_event()->event.value);
    auto written = serialize_plugin_outbound(
        {PluginOutboundMessage::Event{{PluginOutboundEvent::SendToPlugin{relay.payload}}}});
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, frame);
}

}  // namespace
}  // namespace quorvane::server
