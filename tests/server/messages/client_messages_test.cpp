/*
 * Checks parse_client_message from both sides: frames it must accept, compared as whole
 * WsClientMessage values, and frames it must refuse, compared with the exact error text. The tests
 * are tables walked by one loop, so a new case is usually just a new row. Accepted rows build
 * their expected value through message(), while refused rows go through read_error(), which
 * flattens the outcome to one string. The last test builds its input instead, to pin the nesting
 * limit on both sides.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/messages/client_messages.hpp"

namespace quorvane::server {
namespace {

// Wraps a bare event in the outer message so that table rows can state just the event. Callers
// brace the alternative, as in message({ClientEvent::Press{7}}), which builds the ClientEvent that
// is then moved into the envelope.
WsClientMessage message(ClientEvent event) {
    return WsClientMessage{WsClientMessage::Event{std::move(event)}};
}

// Gives the error's text, or the marker "<read>" when the text was accepted. No row expects that
// marker, so a frame that is wrongly accepted shows up as an ordinary string mismatch, and error()
// is never called on a successful read.
std::string read_error(const std::string& text) {
    auto read = parse_client_message(text);
    return read ? std::string("<read>") : read.error().text();
}

// One frame and the value it must read as. Several rows share the same expected value, which shows
// that different spellings of a frame mean the same message.
struct Accepted {
    std::string text;
    WsClientMessage expected;
};

TEST(ClientMessages, ReadsEveryEventInEveryAcceptedForm) {
    const WsClientMessage press7 = message({ClientEvent::Press{7}});
    // Tags may be given by name or by zero-based index in declaration order: press is 0, release
    // 1, hold 2, repeat 3, setBoardId 4 and clientRegister 5, so reordering the variants changes
    // what a numeric tag means. In array form position replaces the key: ["c-1",2,3] fills
    // clientUuid, profileId and boardId in that order, and a leading null stands for an absent
    // uuid. The ids -2147483648 and 2147483647 are the two ends of the 32-bit range and must both
    // be read unchanged.
    const std::vector<Accepted> rows = {
        {R"({"type":"event","event":{"event":"press","payload":7}})", press7},
        // The tag may stand after the body, at either layer.
        {R"({"event":{"payload":7,"event":"press"},"type":"event"})", press7},
        // Undeclared keys are passed over at every level, whatever they hold, even repeated.
        {R"({"x":{"deep":[1]},"type":"event","x":null,"event":{"event":"press","extra":{},"payload":7,"n":null}})",
         press7},
        // Whitespace of every kind around the message and its tokens.
        {" \t\r\n{ \"type\" : \"event\" ,\n\"event\" : { \"event\" : \"press\" , \"payload\" : 7 } }\n ",
         press7},
        // Array forms at both layers, and the inner tag by index.
        {R"(["event",["press",7]])", press7},
        {R"({"type":"event","event":[0,7]})", press7},
        {R"({"type":"event","event":{"event":0,"payload":7}})", press7},
        {R"({"type":"event","event":{"event":"release","payload":-2147483648}})",
         message({ClientEvent::Release{-2147483648}})},
        {R"({"type":"event","event":{"event":"hold","payload":2147483647}})",
         message({ClientEvent::Hold{2147483647}})},
        {R"({"type":"event","event":{"event":3,"payload":0}})", message({ClientEvent::Repeat{0}})},
        {R"({"type":"event","event":{"event":"setBoardId","payload":{"clientUuid":"c-1","profileId":2,"boardId":3}}})",
         message({ClientEvent::SetBoardId{{"c-1", 2, 3}}})},
        // Record members in any order, unknown ones skipped; the array form of the record.
        {R"({"type":"event","event":{"event":"setBoardId","payload":{"boardId":3,"x":"y","profileId":2,"clientUuid":"c-1"}}})",
         message({ClientEvent::SetBoardId{{"c-1", 2, 3}}})},
        {R"({"type":"event","event":{"event":"setBoardId","payload":["c-1",2,3]}})",
         message({ClientEvent::SetBoardId{{"c-1", 2, 3}}})},
        {R"({"type":"event","event":{"event":"clientRegister","payload":{"clientUuid":"c-1","name":"Phone"}}})",
         message({ClientEvent::ClientRegister{{"c-1", "Phone"}}})},
        // No uuid: absent and null alike; an empty name is read as it is.
        {R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Phone"}}})",
         message({ClientEvent::ClientRegister{{std::nullopt, "Phone"}}})},
        {R"({"type":"event","event":{"event":5,"payload":{"clientUuid":null,"name":""}}})",
         message({ClientEvent::ClientRegister{{std::nullopt, ""}}})},
        {R"({"type":"event","event":{"event":"clientRegister","payload":[null,"Phone"]}})",
         message({ClientEvent::ClientRegister{{std::nullopt, "Phone"}}})},
    };
    for (const Accepted& row : rows) {
        auto read = parse_client_message(row.text);
        // Has to be fatal, because the next line dereferences the result. The first refused frame
        // therefore ends the test and leaves later rows unchecked. The error text is streamed only
        // when the assertion fails, so error() is not asked of a successful read.
        ASSERT_TRUE(read.has_value()) << row.text << "\n  -> " << read.error().text();
        // Compares whole messages, so a wrong variant, a wrong field or a uuid that is present
        // instead of absent all fail here. The frame's text is printed because the rows carry no
        // names.
        EXPECT_EQ(*read, row.expected) << row.text;
    }
}

// The names are the same strings the parser accepts as tags, including their camel case: the
// refusal table shows that "Press" is not taken for "press".
TEST(ClientMessages, NamesEachEventByItsTag) {
    EXPECT_EQ(ClientEvent{ClientEvent::Press{1}}.name(), "press");
    EXPECT_EQ(ClientEvent{ClientEvent::Repeat{1}}.name(), "repeat");
    // The payload is left at its defaults, since the name depends on which alternative is held and
    // not on its contents.
    EXPECT_EQ(ClientEvent{ClientEvent::SetBoardId{}}.name(), "setBoardId");
    EXPECT_EQ(ClientEvent{ClientEvent::ClientRegister{}}.name(), "clientRegister");
}

// One frame and the complete error text expected for it. The comparison is for equality, so a
// change in wording, in a quoted name or in a column number breaks the row.
struct Refused {
    std::string text;
    std::string error;
};

// The rows also fix which fault wins when a frame has several. Syntax and the outer tag are
// checked while the text is read, so the earlier one in the text is reported, with its position.
// Field faults are found once the outer value is complete and carry no position; text after that
// value is complained about last. Thus a press without a payload followed by " x" reports the
// missing payload, not the trailing characters.
TEST(ClientMessages, RefusesMalformedFramesWithTheExactText) {
    // The three prefixes stop right after "payload": and leave two objects open, the event and the
    // message. A row has to add the value and then "}}", so a record payload ends in three braces.
    // Leaving them out turns the row into an end-of-input case: this prefix is 51 bytes long, so
    // adding just "7" fails at column 52.
    const std::string press_start = R"({"type":"event","event":{"event":"press","payload":)";
    const std::string set_board = R"({"type":"event","event":{"event":"setBoardId","payload":)";
    const std::string registration = R"({"type":"event","event":{"event":"clientRegister","payload":)";
    // A column is the last byte taken in when the fault was noticed. In {"type":"nope", the brace
    // is byte 1, the key fills 2 to 7, the colon is 8 and the value fills 9 to 14, hence column
    // 14. Lengths reported for tagged arrays leave out the tag, so ["event",["press",1],2] has
    // length 2. Numbers are quoted as read, not as written: 7e0 is reported as `7.0`. An integer
    // beyond 32 bits is an invalid value, whereas a float is an invalid type even when it is
    // whole.
    const std::vector<Refused> rows = {
        // The text itself, with positions.
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n ", "EOF while parsing a value at line 2 column 1"},
        {"null", "invalid type: null, expected internally tagged enum WsClientMessage at line 1 column 4"},
        {R"("event")",
         R"(invalid type: string "event", expected internally tagged enum WsClientMessage at line 1 column 7)"},
        {"7 ",
         "invalid type: integer `7`, expected internally tagged enum WsClientMessage at line 1 column 1"},
        {"{}", "missing field `type` at line 1 column 2"},
        {"[]", "missing field `type` at line 1 column 2"},
        {R"({"type":0,"event":{}})",
         "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
        {R"({"type":"Event","event":{}})", "unknown variant `Event`, expected `event` at line 1 column 15"},
        {R"({"type":"event","type":"event","event":{}})", "duplicate field `type` at line 1 column 22"},
        {R"(["request",1])", "unknown variant `request`, expected `event` at line 1 column 10"},
        {R"({"type":"event","event":{"event":"press","payload":7}}{})",
         "trailing characters at line 1 column 55"},
        {R"({"type":"event","event":{"event":"press","payload":7}} x)",
         "trailing characters at line 1 column 56"},
        {R"({"type":"event","event":{"event":"press","payload":tru}})", "expected ident at line 1 column 55"},
        {press_start + "7", "EOF while parsing an object at line 1 column 52"},
        // A fault of the outer tag comes before a later syntax fault, not an earlier one.
        {R"({"type":"nope","event":{)", "unknown variant `nope`, expected `event` at line 1 column 14"},
        {R"({"event":{,"type":"nope"})", "key must be a string at line 1 column 11"},
        {R"({"type":"event","event":{},"type":)", "duplicate field `type` at line 1 column 33"},
        {R"(["Event",{)", "unknown variant `Event`, expected `event` at line 1 column 8"},
        // Lines count from 1, columns are the bytes of the line read so far.
        {"{\n  \"type\":\n  \"nope\"\n}", "unknown variant `nope`, expected `event` at line 3 column 8"},
        {"{\"type\":\"event\",\n\"event\":{\"event\":\"press\",\"payload\":7}}\n\nx",
         "trailing characters at line 4 column 1"},
        // The fields, without positions, before trailing characters.
        {R"({"type":"event","event":{"event":"press"}} x)", "missing field `payload`"},
        {R"({"type":"event"})", "missing field `event`"},
        {R"({"type":"event","event":{"event":"press","payload":1},"event":{"event":"press","payload":1}})",
         "duplicate field `event`"},
        {R"({"type":"event","event":{"event":"nope"},"event":{}})",
         "unknown variant `nope`, expected one of `press`, `release`, `hold`, `repeat`, `setBoardId`, "
         "`clientRegister`"},
        {R"(["event"])", "invalid length 0, expected struct variant WsClientMessage::Event with 1 element"},
        {R"(["event",["press",1],2])", "invalid length 2, expected 1 element in sequence"},
        {R"({"type":"event","event":"press"})",
         R"(invalid type: string "press", expected internally tagged enum ClientEvent)"},
        {R"({"type":"event","event":null})",
         "invalid type: null, expected internally tagged enum ClientEvent"},
        {R"({"type":"event","event":{"payload":7}})", "missing field `event`"},
        {R"({"type":"event","event":[]})", "missing field `event`"},
        {R"({"type":"event","event":{"event":"press","event":"press","payload":7}})",
         "duplicate field `event`"},
        {R"({"type":"event","event":{"event":"Press","payload":7}})",
         "unknown variant `Press`, expected one of `press`, `release`, `hold`, `repeat`, `setBoardId`, "
         "`clientRegister`"},
        {R"({"type":"event","event":{"event":6,"payload":7}})",
         "invalid value: integer `6`, expected variant index 0 <= i < 6"},
        {R"({"type":"event","event":{"event":-1,"payload":7}})",
         "invalid type: integer `-1`, expected variant identifier"},
        {R"({"type":"event","event":{"event":1.0,"payload":7}})",
         "invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"type":"event","event":{"event":true,"payload":7}})",
         "invalid type: boolean `true`, expected variant identifier"},
        {R"({"type":"event","event":["press"]})",
         "invalid length 0, expected struct variant ClientEvent::Press with 1 element"},
        {R"({"type":"event","event":["clientRegister"]})",
         "invalid length 0, expected struct variant ClientEvent::ClientRegister with 1 element"},
        {R"({"type":"event","event":["press",1,2]})", "invalid length 2, expected 1 element in sequence"},
        {R"({"type":"event","event":{"event":"press","payload":7,"payload":7}})",
         "duplicate field `payload`"},
        // The item id.
        {press_start + "2147483648}}", "invalid value: integer `2147483648`, expected i32"},
        {press_start + "-2147483649}}", "invalid value: integer `-2147483649`, expected i32"},
        {press_start + "18446744073709551615}}",
         "invalid value: integer `18446744073709551615`, expected i32"},
        {press_start + "7.0}}", "invalid type: floating point `7.0`, expected i32"},
        {press_start + "7e0}}", "invalid type: floating point `7.0`, expected i32"},
        {press_start + "\"7\"}}", R"(invalid type: string "7", expected i32)"},
        {press_start + "true}}", "invalid type: boolean `true`, expected i32"},
        {press_start + "null}}", "invalid type: null, expected i32"},
        {press_start + "[7]}}", "invalid type: sequence, expected i32"},
        // The set-board record.
        {set_board + R"({"clientUuid":"c"}}})", "missing field `profileId`"},
        {set_board + R"({"clientUuid":"c","profileId":1}}})", "missing field `boardId`"},
        {set_board + R"({"profileId":1,"boardId":2}}})", "missing field `clientUuid`"},
        {set_board + R"({"clientUuid":5,"profileId":1,"boardId":2}}})",
         "invalid type: integer `5`, expected a string"},
        {set_board + R"({"clientUuid":"c","profileId":1,"profileId":1,"boardId":2}}})",
         "duplicate field `profileId`"},
        {set_board + R"({"clientUuid":"c","profileId":1,"boardId":2.5}}})",
         "invalid type: floating point `2.5`, expected i32"},
        {set_board + "5}}", "invalid type: integer `5`, expected struct SetBoardIdPayload"},
        {set_board + "null}}", "invalid type: null, expected struct SetBoardIdPayload"},
        {set_board + R"(["c",1]}})", "invalid length 2, expected struct SetBoardIdPayload with 3 elements"},
        {set_board + R"(["c",1,2,3]}})", "invalid length 4, expected 3 elements in sequence"},
        {set_board + R"([1,1]}})", "invalid type: integer `1`, expected a string"},
        // The registration record.
        {registration + R"({"clientUuid":"c"}}})", "missing field `name`"},
        {registration + R"({"name":7}}})", "invalid type: integer `7`, expected a string"},
        {registration + R"({"clientUuid":7,"name":"n"}}})", "invalid type: integer `7`, expected a string"},
        {registration + R"({"name":"a","name":"b"}}})", "duplicate field `name`"},
        {registration + R"({"clientUuid":null,"clientUuid":null,"name":"b"}}})",
         "duplicate field `clientUuid`"},
        {registration + R"("Phone"}})",
         R"(invalid type: string "Phone", expected struct ClientRegisterPayload)"},
        {registration + R"(["c"]}})",
         "invalid length 1, expected struct ClientRegisterPayload with 2 elements"},
        {registration + R"(["c","n",1]}})", "invalid length 3, expected 2 elements in sequence"},
    };
    for (const Refused& row : rows) {
        // Not fatal, unlike the check for accepted frames: both sides are plain strings, so the
        // loop can go on and report all the mismatching rows in one run.
        EXPECT_EQ(read_error(row.text), row.error) << row.text;
    }
}

// A message may nest 127 levels; the 128th fails while the text is read.
TEST(ClientMessages, LimitsNestingTo127Levels) {
    // Builds a valid press frame with exactly the given depth. The count must be at least 2, since
    // a smaller one would make the subtraction negative and the cast to size_t enormous.
    const auto nested = [](int levels) {
        // Two levels for the envelope and the event; the rest in an undeclared member.
        std::string text = R"({"type":"event","event":{"event":"press","payload":7,"x":)";
        // For 127 levels this opens 125 arrays inside the two objects, and the next line closes
        // the same number. The innermost array stays empty, so brackets are the sole source of
        // depth.
        text += std::string(static_cast<std::size_t>(levels - 2), '[');
        text += std::string(static_cast<std::size_t>(levels - 2), ']');
        return text + "}}";
    };
    // Depth counts even inside a member that is otherwise passed over, so the limit is probed
    // there, and the deepest allowed frame must still read as a plain press.
    auto deepest = parse_client_message(nested(127));
    ASSERT_TRUE(deepest.has_value()) << deepest.error().text();
    EXPECT_EQ(*deepest, message({ClientEvent::Press{7}}));
    // The text before the first bracket is 57 bytes long, and 128 levels need 126 brackets, so the
    // bracket that goes too deep is byte 57 + 126 = 183. Changing the frame text in the lambda
    // moves this column.
    EXPECT_EQ(read_error(nested(128)), "recursion limit exceeded at line 1 column 183");
}

}  // namespace
}  // namespace quorvane::server
