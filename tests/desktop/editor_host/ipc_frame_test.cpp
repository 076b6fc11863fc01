#include "desktop/window/editor/ipc_frame.hpp"

#include <gtest/gtest.h>

#include "kit/json/reader.hpp"

namespace quorvane::desktop::editor {
namespace {

TEST(IpcFrame, ReadsACallAndLeftOutArgumentsAsAnEmptyObject) {
    auto frame = read_ipc_frame(R"({"id":9007199254740991,"cmd":"get_boards","args":{"profileId":1}})");
    ASSERT_TRUE(frame) << frame.error().text;
    EXPECT_EQ(frame->id, max_call_id);
    EXPECT_EQ(frame->cmd, "get_boards");
    EXPECT_EQ(frame->args.if_object()->find("profileId")->to_int64(), 1);

    frame = read_ipc_frame(R"( {"cmd":"get_events","id":0} )");
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->args.is_object() && frame->args.if_object()->empty());
}

TEST(IpcFrame, RefusesAnythingButAStrictCall) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> id;
        const char* reason;
    };
    const Case cases[] = {
        {"", std::nullopt, "EOF while parsing a value"},
        {"[1]", std::nullopt, "expected an object"},
        {R"({"cmd":"x"})", std::nullopt, "missing field `id`"},
        {R"({"id":-1,"cmd":"x"})", std::nullopt, "`id` must be a non-negative integer"},
        {R"({"id":1.5,"cmd":"x"})", std::nullopt, "`id` must be a non-negative integer"},
        {R"({"id":"1","cmd":"x"})", std::nullopt, "`id` must be a non-negative integer"},
        {R"({"id":9007199254740992,"cmd":"x"})", std::nullopt, "`id` must be a non-negative integer"},
        {R"({"id":1,"id":2,"cmd":"x"})", std::nullopt, "duplicate field `id`"},
        {R"({"id":3})", 3, "missing field `cmd`"},
        {R"({"id":3,"cmd":""})", 3, "`cmd` must be a non-empty string"},
        {R"({"id":3,"cmd":7})", 3, "`cmd` must be a non-empty string"},
        {R"({"id":3,"cmd":"x","args":null})", 3, "`args` must be an object"},
        {R"({"id":3,"cmd":"x","args":{},"extra":true})", 3, "unknown field `extra`"},
    };
    for (const auto& c : cases) {
        const auto frame = read_ipc_frame(c.text);
        ASSERT_FALSE(frame) << c.text;
        EXPECT_EQ(frame.error().id, c.id) << c.text;
        EXPECT_TRUE(frame.error().text.starts_with("invalid call frame: ")) << c.text;
        EXPECT_NE(frame.error().text.find(c.reason), std::string::npos) << c.text << " -> " << frame.error().text;
    }
}

TEST(IpcFrame, WritesAnswersRejectionsAndEventsAsJson) {
    EXPECT_EQ(answer_frame(4, R"({"success":true,"data":null,"error":null})"),
              R"({"id":4,"ok":true,"result":{"success":true,"data":null,"error":null}})");
    EXPECT_EQ(answer_frame(4, ""), R"({"id":4,"ok":true,"result":null})");
    const auto rejection = rejection_frame(5, "bad \"quote\"\n");
    EXPECT_TRUE(json::parse(rejection)) << rejection;
    EXPECT_EQ(event_frame("variable:updated", "[1]"), R"({"event":"variable:updated","payload":[1]})");
}

}  // namespace
}  // namespace quorvane::desktop::editor
