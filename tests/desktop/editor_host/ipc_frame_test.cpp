/*
 * Checks the text frames exchanged with the page in both directions. Incoming text goes through
 * read_ipc_frame, which gives either a call with id, command and arguments or an error holding a
 * reason and, where one could be found, the id. That error feeds refusal_frame, so the page can
 * match the refusal to its call. The remaining tests cover the frames for answers, rejections and
 * events, and the throttle that limits repeated log lines.
 */
#include "desktop/window/editor/ipc_frame.hpp"

#include <gtest/gtest.h>

#include "kit/log/line_throttle.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::desktop::editor {
namespace {

TEST(IpcFrame, ReadsACallAndLeftOutArgumentsAsAnEmptyObject) {
    auto frame = read_ipc_frame(R"({"id":9007199254740991,"cmd":"get_boards","args":{"profileId":1}})");
    ASSERT_TRUE(frame) << frame.error().text;
    // The largest id accepted is 2^53 - 1, the last integer up to which a JavaScript number is
    // exact; one more is refused in the cases below.
    EXPECT_EQ(frame->id, max_call_id);
    EXPECT_EQ(frame->cmd, "get_boards");
    EXPECT_EQ(frame->args.if_object()->find("profileId")->to_int64(), 1);

    frame = read_ipc_frame(R"( {"cmd":"get_events","id":0} )");
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->args.is_object() && frame->args.if_object()->empty());
}

// Every frame with a numeric id is answered under that id, even when the id itself, another key
// or a later part of the text is wrong; only frames without one are dropped.
TEST(IpcFrame, RefusesAnythingButAStrictCall) {
    // The id is kept as text, because a refusal must repeat even an id that is no valid call id,
    // such as -1 or 1.5. A string id counts as none, a repeated id is answered under its first
    // value, and an "id" nested inside "args" is not taken for the frame's own.
    struct Case {
        std::string text;
        std::optional<std::string> id;
        std::string reason;
    };
    // A key this long shows that the reason quotes only the beginning of a name, both for unknown
    // and for duplicate fields.
    const std::string long_key(100000, 'k');
    const Case cases[] = {
        {"", std::nullopt, "EOF while parsing a value"},
        {"[1]", std::nullopt, "expected an object"},
        {R"({"cmd":"x"})", std::nullopt, "missing field `id`"},
        {R"({"id":-1,"cmd":"x"})", "-1", "`id` must be a non-negative integer"},
        {R"({"id":1.5,"cmd":"x"})", "1.5", "`id` must be a non-negative integer"},
        {R"({"id":"1","cmd":"x"})", std::nullopt, "`id` must be a non-negative integer"},
        {R"({"id":9007199254740992,"cmd":"x"})", "9007199254740992", "`id` must be a non-negative integer"},
        {R"({"id":1,"id":2,"cmd":"x"})", "1", "duplicate field `id`"},
        {R"({"id":4,"cmd":"x","args":{"a":1,"a":2}})", "4", "duplicate field `a`"},
        {R"({"cmd":"x","cmd":"y","id":5})", "5", "duplicate field `cmd`"},
        {R"({"id":6,"cmd":"x","args":{"a":[{"b":1,"b":1}]}})", "6", "duplicate field `b`"},
        // Frames the reader gives up on before or after the id.
        {R"({"id":8,"cmd":"x","args":{"n":1e999}})", "8", "number out of range"},
        {R"({"args":{"n":[1e999,"}"]},"cmd":"x", "id" : 9 })", "9", "number out of range"},
        {R"({"id":10,"cmd":"x","args":{"s":"\u12"}})", "10", "escape"},
        {R"({"id":11,"cmd":"x","args":{)", "11", "EOF"},
        {R"({"id":1e999,"cmd":"x"})", std::nullopt, "number out of range"},
        {R"({"args":{"id":3},"cmd":"x","n":1e999})", std::nullopt, "number out of range"},
        {R"({"id":3})", "3", "missing field `cmd`"},
        {R"({"id":3,"cmd":""})", "3", "`cmd` must be a non-empty string"},
        {R"({"id":3,"cmd":7})", "3", "`cmd` must be a non-empty string"},
        {R"({"id":3,"cmd":"x","args":null})", "3", "`args` must be an object"},
        {R"({"id":3,"cmd":"x","args":{},"extra":true})", "3", "unknown field `extra`"},
        {R"({"id":3,"cmd":"x",")" + long_key + R"(":1})", "3", "unknown field `kkkk"},
        {R"({"id":7,"cmd":"x",")" + long_key + R"(":1,")" + long_key + R"(":2})", "7",
         "duplicate field `kkkk"},
    };
    for (const auto& c : cases) {
        const auto frame = read_ipc_frame(c.text);
        ASSERT_FALSE(frame) << c.text.substr(0, 80);
        // Compares the optionals, so a frame that must be dropped fails here if an id is found for
        // it after all.
        EXPECT_EQ(frame.error().id, c.id) << c.text.substr(0, 80);
        EXPECT_TRUE(frame.error().text.starts_with("invalid call frame: ")) << c.text.substr(0, 80);
        EXPECT_NE(frame.error().text.find(c.reason), std::string::npos)
            << c.text.substr(0, 80) << " -> " << frame.error().text.substr(0, 200);
        // The reason never repeats much of what the page sent.
        EXPECT_LT(frame.error().text.size(), 400u) << c.text.substr(0, 80);
        // Without an id there is nothing to answer under. With one, the refusal has to start with
        // that id exactly as it was sent and still parse as JSON, even when the reason quotes the
        // broken input.
        if (c.id) {
            const auto answer = refusal_frame(frame.error());
            EXPECT_TRUE(answer.starts_with("{\"id\":" + *c.id + ",\"ok\":false,")) << answer.substr(0, 80);
            EXPECT_TRUE(json::parse(answer)) << answer.substr(0, 80);
        }
    }
    EXPECT_EQ(rejection_frame(-1, "no"), R"({"id":-1,"ok":false,"error":"no"})");
}

// One line a second gets through; the next one tells how many were held back meanwhile.
TEST(LineThrottle, LetsOneLineAnIntervalThroughAndCountsTheRest) {
    using namespace std::chrono_literals;
    // The caller passes the time in, so the test steps through five seconds without waiting.
    log::LineThrottle throttle(1s);
    const log::LineThrottle::Clock::time_point start{};
    EXPECT_EQ(throttle.admit(start), std::optional<std::uint64_t>(0));
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(throttle.admit(start + i * 100ms), std::nullopt);
    // A full interval after the last admitted line is enough. The result is the number held back
    // since then, here the five from 100 to 500 ms, and the count starts again at zero.
    EXPECT_EQ(throttle.admit(start + 1s), std::optional<std::uint64_t>(5));
    // Only 999 ms have passed since the line at 1 s, so this one is held back and is the single
    // line reported at 5 s.
    EXPECT_EQ(throttle.admit(start + 1999ms), std::nullopt);
    EXPECT_EQ(throttle.admit(start + 5s), std::optional<std::uint64_t>(1));
}

TEST(IpcFrame, WritesAnswersRejectionsAndEventsAsJson) {
    EXPECT_EQ(answer_frame(4, R"({"success":true,"data":null,"error":null})"),
              R"({"id":4,"ok":true,"result":{"success":true,"data":null,"error":null}})");
    // An empty result is written as null, since nothing after "result": would leave the frame
    // invalid JSON.
    EXPECT_EQ(answer_frame(4, ""), R"({"id":4,"ok":true,"result":null})");
    const auto rejection = rejection_frame(5, "bad \"quote\"\n");
    EXPECT_TRUE(json::parse(rejection)) << rejection;
    // The payload goes in as finished JSON, so [1] stays an array and does not become a string.
    EXPECT_EQ(event_frame("variable:updated", "[1]"), R"({"event":"variable:updated","payload":[1]})");
}

}  // namespace
}  // namespace quorvane::desktop::editor
