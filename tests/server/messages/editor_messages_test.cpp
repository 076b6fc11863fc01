/*
 * Checks parse_editor_message by turning its outcome into one line of text and comparing that with
 * a table. Both tests share the Row type and the read_editor helper, so accepted and refused
 * frames are written the same way and differ in the "error: " prefix. The first table covers
 * spellings that must be read, the second the refusals, their wording and which fault is reported
 * first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_rendering.hpp"
#include "server/messages/editor_messages.hpp"

namespace quorvane::server {
namespace {

// One frame and the single line it must come out as. Holding the outcome as text spares the rows
// from building JSON payload values by hand.
struct Row {
    std::string text;
    std::string expected;  // the rendering, or "error: " and the error's text
};

// Binds the shared read_as helper to the editor parser. Success and failure both come back as a
// string, so the loops need no separate check before comparing.
std::string read_editor(const std::string& text) {
    return read_as(parse_editor_message, text);
}

TEST(EditorMessages, ReadsEventsAndRequests) {
    // Events and requests are separate enums with their own numbering: index 0 is sendToPlugin in
    // an event but getPluginSettings in a request. Payloads may be JSON of any kind, null
    // included, so a null payload counts as present. They are written back compactly, which is why
    // {"b":1,"a":[true,null]} is expected with "a" first. An empty request id is accepted and
    // stays visible as "" in the expected line.
    const std::vector<Row> rows = {
        {R"({"type":"event","event":{"event":"sendToPlugin","payload":{"b":1,"a":[true,null]}}})",
         R"(event sendToPlugin {"a":[true,null],"b":1})"},
        {R"({"event":{"payload":null,"event":"sendToPlugin"},"type":"event"})", "event sendToPlugin null"},
        {R"({"type":"event","event":{"event":"setPluginSettings","payload":{"volume":3}}})",
         R"(event setPluginSettings {"volume":3})"},
        {R"({"type":"event","event":{"event":1,"payload":"x"}})", R"(event setPluginSettings "x")"},
        {R"(["event",["sendToPlugin",[1,2.5,"s"]]])", R"(event sendToPlugin [1,2.5,"s"])"},
        // Payload objects are ordered maps: keys sorted at every level, the last repeat winning.
        {R"({"type":"event","event":{"event":"sendToPlugin","payload":{"z":{"y":1,"x":2},"a":1,"a":2}}})",
         R"(event sendToPlugin {"a":2,"z":{"x":2,"y":1}})"},
        {R"({"type":"request","requestId":"r-1","event":{"event":"getPluginSettings"}})",
         R"(request "r-1" getPluginSettings)"},
        // The field-less request passes over every other key of its object.
        {R"({"type":"request","requestId":"r-1","event":{"extra":1,"event":"getPluginSettings","more":{"a":[]}}})",
         R"(request "r-1" getPluginSettings)"},
        {R"({"event":{"event":0},"requestId":"","type":"request"})", R"(request "" getPluginSettings)"},
        {R"(["request","r",["getPluginSettings"]])", R"(request "r" getPluginSettings)"},
    };
    for (const Row& row : rows) {
        // Depends on the writer as well as the parser: a change in spacing or number format in the
        // rendering would fail these rows although the frame was read correctly.
        EXPECT_EQ(read_editor(row.text), row.expected) << row.text;
    }
}

// The editor side is stricter than the client side, where an undeclared key is skipped. The
// exception is the request without fields, whose object tolerates extra keys, as the first table
// shows, while its array form refuses an extra element: ["getPluginSettings",1] has length 1 where
// 0 is expected.
TEST(EditorMessages, RefusesMalformedFramesWithTheExactText) {
    // Field faults are reported in the order the fields stand in the text. With requestId 5 before
    // an event named "nope" the id is blamed; with the two swapped the event is. Syntax comes
    // before both: the unknown key x is passed over in favour of the trailing comma at column 68,
    // although x stands earlier in the frame. An undeclared key ahead of the inner tag is still
    // judged against the variant that the tag selects, so the message lists `payload`. A map used
    // as the tag is refused at column 8, before its opening brace is consumed.
    const std::vector<Row> rows = {
        {R"({"type":"response","requestId":"r","event":{}})",
         "error: unknown variant `response`, expected `event` or `request` at line 1 column 18"},
        {R"({"type":null})", "error: invalid type: null, expected variant identifier at line 1 column 12"},
        {R"({"type":{"a":1}})", "error: invalid type: map, expected variant identifier at line 1 column 8"},
        {"true",
         "error: invalid type: boolean `true`, expected internally tagged enum WsEditorMessage at line 1 "
         "column 4"},
        // Undeclared keys are rejected in the envelopes and the events.
        {R"({"type":"event","event":{"event":"sendToPlugin","payload":1},"x":1})",
         "error: unknown field `x`, expected `event`"},
        {R"({"type":"event","requestId":"r","event":{"event":"sendToPlugin","payload":1}})",
         "error: unknown field `requestId`, expected `event`"},
        {R"({"type":"request","requestId":"r","event":{"event":"getPluginSettings"},"x":1})",
         "error: unknown field `x`, expected `requestId` or `event`"},
        {R"({"type":"event","event":{"event":"sendToPlugin","payload":1,"x":2}})",
         "error: unknown field `x`, expected `payload`"},
        {R"({"type":"event","event":{"x":2,"event":"sendToPlugin","payload":1}})",
         "error: unknown field `x`, expected `payload`"},
        // Missing and repeated fields.
        {R"({"type":"event"})", "error: missing field `event`"},
        {R"({"type":"request"})", "error: missing field `requestId`"},
        {R"({"type":"request","event":{"event":"getPluginSettings"}})", "error: missing field `requestId`"},
        {R"({"type":"request","requestId":"r"})", "error: missing field `event`"},
        {R"({"type":"event","event":{"event":"sendToPlugin"}})", "error: missing field `payload`"},
        {R"({"type":"event","event":{"event":"setPluginSettings","payload":1,"payload":1}})",
         "error: duplicate field `payload`"},
        {R"({"type":"request","requestId":"a","requestId":"a","event":{"event":"getPluginSettings"}})",
         "error: duplicate field `requestId`"},
        {R"({"type":"request","requestId":"r","event":{"event":"getPluginSettings","event":"getPluginSettings"}})",
         "error: duplicate field `event`"},
        // Field types, and the document order of the faults.
        {R"({"type":"request","requestId":5,"event":{"event":"getPluginSettings"}})",
         "error: invalid type: integer `5`, expected a string"},
        {R"({"type":"request","requestId":5,"event":{"event":"nope"}})",
         "error: invalid type: integer `5`, expected a string"},
        {R"({"type":"request","event":{"event":"nope"},"requestId":5})",
         "error: unknown variant `nope`, expected `getPluginSettings`"},
        {R"({"type":"request","requestId":"r","event":{"event":1}})",
         "error: invalid value: integer `1`, expected variant index 0 <= i < 1"},
        {R"({"type":"request","requestId":"r","event":"getPluginSettings"})",
         R"(error: invalid type: string "getPluginSettings", expected internally tagged enum EditorInboundRequest)"},
        {R"({"type":"event","event":{"event":"getPluginSettings"}})",
         "error: unknown variant `getPluginSettings`, expected `sendToPlugin` or `setPluginSettings`"},
        {R"({"type":"event","event":{"event":2,"payload":1}})",
         "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {R"({"type":"event","event":5})",
         "error: invalid type: integer `5`, expected internally tagged enum EditorInboundEvent"},
        // The array forms.
        {R"(["event"])",
         "error: invalid length 0, expected struct variant WsEditorMessage::Event with 1 element"},
        {R"(["request"])",
         "error: invalid length 0, expected struct variant WsEditorMessage::Request with 2 elements"},
        {R"(["request","r"])",
         "error: invalid length 1, expected struct variant WsEditorMessage::Request with 2 elements"},
        {R"(["request","r",["getPluginSettings"],1])",
         "error: invalid length 3, expected 2 elements in sequence"},
        {R"(["request","r",["getPluginSettings",1]])",
         "error: invalid length 1, expected 0 elements in sequence"},
        {R"(["event",["sendToPlugin"]])",
         "error: invalid length 0, expected struct variant EditorInboundEvent::SendToPlugin with 1 element"},
        {R"(["event",["setPluginSettings"]])",
         "error: invalid length 0, expected struct variant EditorInboundEvent::SetPluginSettings with 1 "
         "element"},
        {R"(["event",["setPluginSettings",1,2]])", "error: invalid length 2, expected 1 element in sequence"},
        // Syntax first, then fields, then trailing characters.
        {R"({"type":"event","x":1,"event":{"event":"sendToPlugin","payload":[1,]}})",
         "error: trailing comma at line 1 column 68"},
        {R"({"type":"event","x":1} {"type":"event"})", "error: unknown field `x`, expected `event`"},
        {R"({"type":"event","event":{"event":"sendToPlugin","payload":1}} {})",
         "error: trailing characters at line 1 column 63"},
    };
    for (const Row& row : rows) {
        // A frame that is wrongly accepted shows its rendering here in place of the "error: "
        // line, so the failure output tells what it was read as.
        EXPECT_EQ(read_editor(row.text), row.expected) << row.text;
    }
}

}  // namespace
}  // namespace quorvane::server
