/*
 * Pins how plugin frames are read: which shapes are accepted, what they mean and the exact error
 * text for those that are refused. Each row's frame goes through parse_plugin_message and comes
 * back as one string, either a rendering of the message or its error, so accepted and refused
 * frames share the same row type and comparison. The first table shows the alternative spellings
 * of a frame, and the second goes from the outer tag through the envelopes to the event, request
 * and response bodies.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_rendering.hpp"
#include "server/messages/plugin_messages.hpp"

namespace quorvane::server {
namespace {

// The rendering names the envelope, then the quoted request id if there is one, then the body's
// name and values, as in: response "r-1" resolveSource "on".
struct PluginRow {
    std::string text;
    std::string expected;  // the rendering, or "error: " and the error's text
};

// Binds the shared rendering helper to the plugin parser, so that a row needs just the frame's
// text.
std::string read_plugin(const std::string& text) {
    return read_as(parse_plugin_message, text);
}

// Payload objects are rendered with sorted keys, so {"b":"x","a":1} is expected as {"a":1,"b":"x"}
// and the order in the frame does not matter.
TEST(PluginMessages, ReadsEventsRequestsAndResponses) {
    // A frame or body may be an object or an array that starts with its tag:
    // ["event",["setVariable","k",-1.5]] equals the object form with key and payload. A body's tag
    // may also be its position in the list of names, counted from 0, so event 3 is emitEvent and
    // response 1 is resolveOptions. An unknown member beside getPluginSettings is ignored, as the
    // "whatever" row shows, although bodies with data refuse one. An empty request id is accepted.
    const std::vector<PluginRow> rows = {
        {R"({"type":"event","event":{"event":"sendToEditor","payload":{"b":"x","a":1}}})",
         R"(event sendToEditor {"a":1,"b":"x"})"},
        {R"({"type":"event","event":{"event":"setPluginSettings","payload":{}}})",
         "event setPluginSettings {}"},
        {R"({"type":"event","event":{"event":"setVariable","key":"cpu","payload":null}})",
         R"(event setVariable "cpu" null)"},
        // Members in either order; the inner "type" of emitEvent is the event's type, not a tag.
        {R"({"type":"event","event":{"payload":42,"key":"cpu","event":"setVariable"}})",
         R"(event setVariable "cpu" 42)"},
        {R"({"type":"event","event":{"event":"emitEvent","type":"button","payload":{"pressed":true}}})",
         R"(event emitEvent "button" {"pressed":true})"},
        {R"({"event":{"type":"t","event":3,"payload":[]},"type":"event"})", R"(event emitEvent "t" [])"},
        {R"(["event",["setVariable","k",-1.5]])", R"(event setVariable "k" -1.5)"},
        {R"({"type":"request","requestId":"q","event":{"event":"getPluginSettings","whatever":[1]}})",
         R"(request "q" getPluginSettings)"},
        {R"({"type":"response","requestId":"r-1","event":{"event":"resolveSource","value":"on"}})",
         R"(response "r-1" resolveSource "on")"},
        // Any value is read; the port that asked decides what it means.
        {R"({"type":"response","requestId":"r-1","event":{"event":"resolveOptions","options":{"value":1}}})",
         R"(response "r-1" resolveOptions {"value":1})"},
        {R"({"type":"response","requestId":"r-1","event":{"event":"trigger","produces":null}})",
         R"(response "r-1" trigger null)"},
        {R"(["response","r-2",{"event":"trigger","produces":[1,{"b":0,"a":0}]}])",
         R"(response "r-2" trigger [1,{"a":0,"b":0}])"},
        {R"(["response","",[1,[]]])", R"(response "" resolveOptions [])"},
    };
    // The frame is printed with a mismatch because the rendering alone does not show which
    // spelling produced it.
    for (const PluginRow& row : rows) {
        EXPECT_EQ(read_plugin(row.text), row.expected) << row.text;
    }
}

// The texts are compared whole, so a change in wording, in the order of the listed names or in the
// choice of the first error breaks a row. The list wording depends on its size: one name stands
// alone, two are joined by "or", and three or more follow "one of".
TEST(PluginMessages, RefusesMalformedFramesWithTheExactText) {
    // Just the errors about the outer tag carry a position, the column of the last character read:
    // in {"type":"push" the closing quote is column 14, and the second "type" ends at column 22.
    // Lengths leave out the tag, so ["response","r"] has length 1 and a fourth element makes it 3.
    // When several things are wrong, one is reported: an empty emitEvent names type before
    // payload, an unknown x comes before missing members, and the 5 in ["setVariable",5] is
    // refused for its type before the short length matters.
    const std::vector<PluginRow> rows = {
        {R"({"type":"push","event":{}})",
         "error: unknown variant `push`, expected one of `event`, `request`, `response` at line 1 column 14"},
        {R"({"type":"event","type":"event","event":{"event":"sendToEditor","payload":1}})",
         "error: duplicate field `type` at line 1 column 22"},
        // Envelopes.
        {R"({"type":"event","event":{"event":"sendToEditor","payload":1},"requestId":"r"})",
         "error: unknown field `requestId`, expected `event`"},
        {R"({"type":"response","requestId":"r","event":{"event":"trigger","produces":1},"extra":0})",
         "error: unknown field `extra`, expected `requestId` or `event`"},
        {R"({"type":"request","requestId":"r","event":{"event":"getPluginSettings"},"payload":{}})",
         "error: unknown field `payload`, expected `requestId` or `event`"},
        {R"({"type":"response"})", "error: missing field `requestId`"},
        {R"({"type":"response","requestId":"r"})", "error: missing field `event`"},
        {R"({"type":"response","requestId":["r"],"event":{"event":"trigger","produces":1}})",
         "error: invalid type: sequence, expected a string"},
        {R"(["event"])",
         "error: invalid length 0, expected struct variant WsPluginMessage::Event with 1 element"},
        {R"(["response","r"])",
         "error: invalid length 1, expected struct variant WsPluginMessage::Response with 2 elements"},
        {R"(["request","r"])",
         "error: invalid length 1, expected struct variant WsPluginMessage::Request with 2 elements"},
        {R"(["response","r",{"event":"trigger","produces":1},null])",
         "error: invalid length 3, expected 2 elements in sequence"},
        // Event bodies.
        {R"({"type":"event","event":{"event":"sendToEditor","payload":1,"x":1}})",
         "error: unknown field `x`, expected `payload`"},
        {R"({"type":"event","event":{"event":"setVariable","key":"k","payload":1,"x":1}})",
         "error: unknown field `x`, expected `key` or `payload`"},
        {R"({"type":"event","event":{"event":"emitEvent","x":1,"type":"t","payload":1}})",
         "error: unknown field `x`, expected `type` or `payload`"},
        {R"({"type":"event","event":{"event":"setVariable","key":5,"payload":1}})",
         "error: invalid type: integer `5`, expected a string"},
        {R"({"type":"event","event":{"event":"emitEvent","type":null,"payload":1}})",
         "error: invalid type: null, expected a string"},
        {R"({"type":"event","event":{"event":"emitEvent"}})", "error: missing field `type`"},
        {R"({"type":"event","event":{"event":"emitEvent","type":"t"}})", "error: missing field `payload`"},
        {R"({"type":"event","event":{"event":"setVariable","payload":1}})", "error: missing field `key`"},
        {R"({"type":"event","event":{"event":"setVariable","key":"a","key":"a","payload":1}})",
         "error: duplicate field `key`"},
        {R"({"type":"event","event":{"event":"sendToEditor"}})", "error: missing field `payload`"},
        {R"({"type":"event","event":{"event":4,"payload":1}})",
         "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {R"({"type":"event","event":{"event":"resolveSource","value":1}})",
         "error: unknown variant `resolveSource`, expected one of `sendToEditor`, `setPluginSettings`, "
         "`setVariable`, "
         "`emitEvent`"},
        {R"(["event",["setVariable","k"]])",
         "error: invalid length 1, expected struct variant PluginInboundEvent::SetVariable with 2 elements"},
        {R"(["event",["emitEvent"]])",
         "error: invalid length 0, expected struct variant PluginInboundEvent::EmitEvent with 2 elements"},
        {R"(["event",["sendToEditor"]])",
         "error: invalid length 0, expected struct variant PluginInboundEvent::SendToEditor with 1 element"},
        {R"(["event",["setVariable",5]])", "error: invalid type: integer `5`, expected a string"},
        {R"(["event",["setVariable","k",1,2]])", "error: invalid length 3, expected 2 elements in sequence"},
        // Request and response bodies.
        {R"(["request","r",["getPluginSettings",{}]])",
         "error: invalid length 1, expected 0 elements in sequence"},
        {R"({"type":"request","requestId":"r","event":{"event":"setVariable"}})",
         "error: unknown variant `setVariable`, expected `getPluginSettings`"},
        {R"({"type":"response","requestId":"r","event":{"event":"resolveSource","value":1,"x":1}})",
         "error: unknown field `x`, expected `value`"},
        {R"({"type":"response","requestId":"r","event":{"event":"resolveOptions"}})",
         "error: missing field `options`"},
        {R"({"type":"response","requestId":"r","event":{"event":"trigger","produces":1,"produces":1}})",
         "error: duplicate field `produces`"},
        {R"({"type":"response","requestId":"r","event":{"event":3,"produces":1}})",
         "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"({"type":"response","requestId":"r","event":{"event":"getPluginSettings"}})",
         "error: unknown variant `getPluginSettings`, expected one of `resolveSource`, `resolveOptions`, "
         "`trigger`"},
        {R"(["response","r",["resolveSource"]])",
         "error: invalid length 0, expected struct variant PluginInboundResponse::ResolveSource with 1 "
         "element"},
        {R"(["response","r",["resolveOptions"]])",
         "error: invalid length 0, expected struct variant PluginInboundResponse::ResolveOptions with 1 "
         "element"},
        {R"(["response","r",["trigger"]])",
         "error: invalid length 0, expected struct variant PluginInboundResponse::Trigger with 1 element"},
    };
    // EXPECT keeps going after a mismatch, so a change in shared wording shows all the rows it
    // affects in one run.
    for (const PluginRow& row : rows) {
        EXPECT_EQ(read_plugin(row.text), row.expected) << row.text;
    }
}

}  // namespace
}  // namespace quorvane::server
