/*
 * Pins the exact text of the frames sent to clients, editors and plugins, byte for byte, including
 * member order, nulls and escapes. Small helpers wrap an event or message, serialize it and turn a
 * failure into readable text, so that the tests can be tables of written and expected strings.
 * Payloads with free-form JSON are given with keys out of order, which shows that the serializers
 * sort them, while the fixed members keep the order of their message. The last test covers the one
 * refusal, a value nested too deeply.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kit/json/reader.hpp"
#include "server/messages/outbound_messages.hpp"

namespace quorvane::server {
namespace {

namespace view = domain::view;

// Keeps repeated keys, so that a payload such as {"a":1,"a":2} reaches the serializer with both
// entries. Text that fails to parse marks the test as failed and yields a default value, so the
// remaining rows are still compared.
json::Value parsed_json(const std::string& text) {
    auto value = json::parse(text, {128, json::DuplicateKeys::Keep});
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json::Value();
}

// Wraps the event in the event envelope, so it cannot be used for responses. A failure comes back
// as "error: " and its message, which matches no expected frame and therefore shows up in the row
// comparison with its cause.
std::string client_text(ClientOutboundEvent event) {
    auto text =
        serialize_client_outbound(ClientOutboundMessage{ClientOutboundMessage::Event{std::move(event)}});
    return text ? *text : "error: " + text.error().message;
}

// Takes a whole message, unlike client_text, so the caller picks the envelope: an event or a
// response.
std::string editor_text(EditorOutboundMessage message) {
    auto text = serialize_editor_outbound(message);
    return text ? *text : "error: " + text.error().message;
}

// The plugin role has a third envelope, the request, which is why the caller builds the message
// here as well.
std::string plugin_text(PluginOutboundMessage message) {
    auto text = serialize_plugin_outbound(message);
    return text ? *text : "error: " + text.error().message;
}

// Both strings are complete before any comparison starts, since the serializing happens while the
// table is being built.
struct OutboundRow {
    std::string written;
    std::string expected;
};

// EXPECT lets the loop go on after a mismatch, so one run reports every differing row. The two
// strings in the failure output identify the row.
void expect_rows(const std::vector<OutboundRow>& rows) {
    for (const OutboundRow& row : rows) {
        EXPECT_EQ(row.written, row.expected);
    }
}

// A state that mixes set and unset optionals at several levels: board 2 is a page holding one
// item, while board 3 has no name, no page and no items. The expected text in the clientState row
// below repeats these values, so a change here needs the same change there.
view::ClientStatePayload client_state() {
    // By position: item id 10 on board 2, row 0, column 1. The state starts out empty and is
    // filled in below.
    view::ItemView item{10, 2, 0, 1, view::StateView{}};
    item.state.id = 5;
    item.state.title = domain::TitleState{"Play", domain::TextAlign::Middle, std::nullopt, "#fff", 14};
    // The values follow the member order seen in the written icon: id 3, path, version 2, color
    // unset, scale 100, mode unset.
    item.state.icon = domain::IconState{3, "icons/play.png", 2, std::nullopt, 100, std::nullopt};
    item.state.color = domain::ColorState{"#000"};
    view::Board page{2, "b-uuid", "Main", std::nullopt, view::Page{2, 0}, {item}};
    view::Board folder{3, "f-uuid", std::nullopt, "folder.png", std::nullopt, {}};
    // Profile 1 with spacing 4, border color #111, radius 8 and background color #222. The four
    // unset members lie between these values, so members written in the wrong order or under the
    // wrong key would change the text.
    view::Style style{1, 4, std::nullopt, "#111", 8, std::nullopt, std::nullopt, std::nullopt, "#222"};
    return view::ClientStatePayload{"c-1", 1, 2, {page, folder}, view::Layout{1, 3, 5}, style};
}

// An unset optional is written as null and its key stays, as in the style row, where just
// profileId has a value. An event without data has no payload key at all, whereas an empty item
// list still gives "payload":[].
TEST(OutboundMessages, WritesEveryClientEvent) {
    using Event = ClientOutboundEvent;
    // An emptied cell: id 0 at the cell, every state member null.
    const view::ItemView deleted{0, 3, 1, 2, view::StateView{}};
    // Long frames are split over adjacent raw string literals, which the language joins without a
    // separator. A comma placed between two pieces would end the argument early.
    expect_rows({
        {client_text({Event::ConnectionPending{}}),
         R"({"type":"event","event":{"event":"connectionPending"}})"},
        {client_text({Event::ConnectionRejected{RejectionReason::Denied}}),
         R"({"type":"event","event":{"event":"connectionRejected","reason":"Denied"}})"},
        {client_text({Event::ConnectionRejected{RejectionReason::Blocked}}),
         R"({"type":"event","event":{"event":"connectionRejected","reason":"Blocked"}})"},
        {client_text({Event::ClientDeleted{}}), R"({"type":"event","event":{"event":"clientDeleted"}})"},
        {client_text({Event::ProfileChanged{-5}}),
         R"({"type":"event","event":{"event":"profileChanged","payload":-5}})"},
        {client_text({Event::ItemsState{{deleted}}}),
         R"({"type":"event","event":{"event":"itemsState","payload":[{"id":0,"boardId":3,"row":1,"col":2,)"
         R"("state":{"id":null,"title":null,"icon":null,"color":null}}]}})"},
        {client_text({Event::ItemsState{}}),
         R"({"type":"event","event":{"event":"itemsState","payload":[]}})"},
        {client_text({Event::BoardState{view::Board{7, "u", std::nullopt, std::nullopt, std::nullopt, {}}}}),
         R"({"type":"event","event":{"event":"boardState","payload":{"boardId":7,"uuid":"u","name":null,"icon":null,)"
         R"("page":null,"items":[]}}})"},
        {client_text({Event::StyleState{view::Style{4}}}),
         R"({"type":"event","event":{"event":"styleState","payload":{"profileId":4,"spacing":null,"itemBorder":null,)"
         R"("itemBorderColor":null,"itemBorderRadius":null,"itemBackgroundColor":null,"itemBackgroundImage":null,)"
         R"("backgroundImage":null,"backgroundColor":null}}})"},
        {client_text({Event::LayoutState{view::Layout{4, 2, std::nullopt}}}),
         R"({"type":"event","event":{"event":"layoutState","payload":{"profileId":4,"rows":2,"cols":null}}})"},
        {client_text({Event::CurrentStateChanged{}}),
         R"({"type":"event","event":{"event":"currentStateChanged"}})"},
        {client_text({Event::ClientState{client_state()}}),
         R"({"type":"event","event":{"event":"clientState","payload":{"clientUuid":"c-1","profileId":1,"boardId":2,)"
         R"("boards":[{"boardId":2,"uuid":"b-uuid","name":"Main","icon":null,"page":{"boardId":2,"position":0},)"
         R"("items":[{"id":10,"boardId":2,"row":0,"col":1,"state":{"id":5,)"
         R"("title":{"value":"Play","align":"middle","font":null,"color":"#fff","size":14},)"
         R"("icon":{"id":3,"path":"icons/play.png","version":2,"color":null,"scale":100,"mode":null},)"
         R"("color":{"value":"#000"}}}]},)"
         R"({"boardId":3,"uuid":"f-uuid","name":null,"icon":"folder.png","page":null,"items":[]}],)"
         R"("layout":{"profileId":1,"rows":3,"cols":5},)"
         R"("style":{"profileId":1,"spacing":4,"itemBorder":null,"itemBorderColor":"#111","itemBorderRadius":8,)"
         R"("itemBackgroundColor":null,"itemBackgroundImage":null,"backgroundImage":null,"backgroundColor":"#222"}}}})"},
    });
}

// The same response object goes through all three serializers and must give the same text. The
// settings are parsed as {"b":1,"a":2} and expected as {"a":2,"b":1}, so the sorting is checked
// for each role too.
TEST(OutboundMessages, WritesResponsesInTheEnvelopeOfTheRoleThatAsked) {
    const OutboundResponse settings{OutboundResponse::GetPluginSettings{parsed_json(R"({"b":1,"a":2})")}};
    const OutboundResponse none{OutboundResponse::GetPluginSettings{json::Value(json::Object{})}};
    const std::string expected =
        R"({"type":"response","requestId":"7f0c-id","event":{"event":"getPluginSettings","payload":{"a":2,"b":1}}})";
    // Stays empty when serializing fails, so the comparison below reports the failure. The
    // serializer is called directly because client_text builds event envelopes.
    std::string client;
    if (auto text = serialize_client_outbound({ClientOutboundMessage::Response{"7f0c-id", settings}})) {
        client = *text;
    }
    expect_rows({
        {client, expected},
        {editor_text({EditorOutboundMessage::Response{"7f0c-id", settings}}), expected},
        {plugin_text({PluginOutboundMessage::Response{"7f0c-id", settings}}), expected},
        {plugin_text({PluginOutboundMessage::Response{"", none}}),
         R"({"type":"response","requestId":"","event":{"event":"getPluginSettings","payload":{}}})"},
    });
}

// A payload may be any JSON value, not just an object: 3 is written bare. Sorting reaches inner
// objects, so {"v":{"y":1,"x":0}} becomes {"v":{"x":0,"y":1}}.
TEST(OutboundMessages, WritesEditorAndPluginEvents) {
    expect_rows({
        {editor_text({EditorOutboundMessage::Event{{EditorOutboundEvent::Authenticated{}}}}),
         R"({"type":"event","event":{"event":"authenticated"}})"},
        {editor_text({EditorOutboundMessage::Event{
             {EditorOutboundEvent::SendToEditor{parsed_json(R"({"b":[],"a":null})")}}}}),
         R"({"type":"event","event":{"event":"sendToEditor","payload":{"a":null,"b":[]}}})"},
        {plugin_text({PluginOutboundMessage::Event{{PluginOutboundEvent::Authenticated{}}}}),
         R"({"type":"event","event":{"event":"authenticated"}})"},
        {plugin_text({PluginOutboundMessage::Event{{PluginOutboundEvent::SendToPlugin{json::Value(3)}}}}),
         R"({"type":"event","event":{"event":"sendToPlugin","payload":3}})"},
        {plugin_text({PluginOutboundMessage::Event{
             {PluginOutboundEvent::SetPluginSettings{parsed_json(R"({"v":{"y":1,"x":0}})")}}}}),
         R"({"type":"event","event":{"event":"setPluginSettings","payload":{"v":{"x":0,"y":1}}}})"},
    });
}

// Keys inside args are sorted, but the members around it keep a fixed order, for example action,
// uuid, itemId, type, args. Null args are written as null instead of being left out, and an item
// id of 0 is written like any other.
TEST(OutboundMessages, WritesPluginRequests) {
    using Request = PluginOutboundRequest;
    // Spliced between two raw literals in each expected frame, so the request must carry the id
    // unchanged.
    const std::string id = "0b7e2f9a-5d3c-4e1f-9a8b-7c6d5e4f3a2b";
    expect_rows({
        {plugin_text({PluginOutboundMessage::Request{
             id, {Request::ResolveSource{"cpu", 0, parsed_json(R"({"b":1,"a":2})")}}}}),
         R"({"type":"request","requestId":")" + id +
             R"(","event":{"event":"resolveSource","key":"cpu","itemId":0,"args":{"a":2,"b":1}}})"},
        {plugin_text(
             {PluginOutboundMessage::Request{id, {Request::ResolveOptions{"devices", json::Value()}}}}),
         R"({"type":"request","requestId":")" + id +
             R"(","event":{"event":"resolveOptions","key":"devices","args":null}})"},
        {plugin_text({PluginOutboundMessage::Request{
             id,
             {Request::Trigger{"toggle", "a-uuid", 12, domain::TriggerType::Press,
                               json::Value(json::Object{})}}}}),
         R"({"type":"request","requestId":")" + id +
             R"(","event":{"event":"trigger","action":"toggle","uuid":"a-uuid","itemId":12,"type":"press","args":{}}})"},
        {plugin_text(
             {PluginOutboundMessage::Request{id,
                                             {Request::Trigger{"say", "s-uuid", 0, domain::TriggerType::Event,
                                                               parsed_json(R"({"text":"hi"})")}}}}),
         R"({"type":"request","requestId":")" + id +
             R"(","event":{"event":"trigger","action":"say","uuid":"s-uuid","itemId":0,"type":"event","args":{"text":"hi"}}})"},
    });
}

// Strings get exactly the escapes that JSON requires; numbers their plain forms.
TEST(OutboundMessages, WritesValuesAsHeld) {
    // Cuts the payload's text out of a sendToEditor frame, so the rows can state just the value.
    // The length drops the prefix and the two closing braces: for 0.1 the frame is the prefix,
    // three characters and }}, which leaves "0.1".
    const auto payload_text = [](json::Value payload) {
        auto text = serialize_editor_outbound(
            {EditorOutboundMessage::Event{{EditorOutboundEvent::SendToEditor{payload}}}});
        const std::string prefix = R"({"type":"event","event":{"event":"sendToEditor","payload":)";
        EXPECT_TRUE(text && text->starts_with(prefix) && text->ends_with("}}"));
        return text ? text->substr(prefix.size(), text->size() - prefix.size() - 2) : std::string();
    };
    expect_rows({
        {payload_text(json::Value("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é ✓")),
         "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é ✓\""},
        {payload_text(json::Value(std::string("nul\0!", 5))), R"("nul\u0000!")"},
        {payload_text(json::Value(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808"},
        {payload_text(json::Value(std::uint64_t{18446744073709551615u})), "18446744073709551615"},
        {payload_text(json::Value(0.1)), "0.1"},
        {payload_text(json::Value(std::numeric_limits<double>::quiet_NaN())), "null"},
        {payload_text(json::Value(std::numeric_limits<double>::infinity())), "null"},
        {payload_text(parsed_json(R"({"é":1,"z":2,"Z":3,"":4})")), R"({"":4,"Z":3,"z":2,"é":1})"},
        {payload_text(parsed_json(R"({"a":1,"a":{"c":1,"b":2}})")), R"({"a":{"b":2,"c":1}})"},
    });
}

// A value no reader could have produced is refused instead of being written.
TEST(OutboundMessages, RefusesAValueNestedDeeperThanAnyReaderAccepts) {
    // Wraps a null in the given number of arrays, from the inside out: nested(2) is [[null]].
    // Building the value in code avoids the parser and its own depth limit.
    const auto nested = [](int levels) {
        json::Value value;
        for (int level = 0; level < levels; ++level) {
            value = json::Value(json::Array{std::move(value)});
        }
        return value;
    };
    const auto write = [](json::Value args) {
        return serialize_plugin_outbound({PluginOutboundMessage::Request{
            "r", {PluginOutboundRequest::ResolveOptions{"k", std::move(args)}}}});
    };
    // The deepest accepted value ends in 127 brackets, followed by the braces that close the event
    // and the frame.
    auto deepest = write(nested(127));
    ASSERT_TRUE(deepest.has_value());
    EXPECT_TRUE(deepest->ends_with(std::string(127, ']') + "}}"));
    // One array more crosses the limit and gives an error in place of a partly written frame.
    auto too_deep = write(nested(128));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace quorvane::server
