/*
 * Pins the exact wording of JSON decoding errors. The first test parses small texts and checks how
 * describe names the value found; the second checks the messages that build on such descriptions
 * or on lists of allowed names; the third checks how those lists are joined. The comparisons are
 * on whole strings, so any change of wording shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/json/decode.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::json {
namespace {

TEST(JsonDecode, FoundValuesAreDescribedByKind) {
    // The kind follows how the number is written: 5 is an integer, 5.0 a floating point.
    // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer but still described
    // as an integer. Strings are shown with their escapes put back, while valid UTF-8 stays as it
    // is.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-7", "integer `-7`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`"},
        {"5.0", "floating point `5.0`"},
        {"1e20", "floating point `1e+20`"},
        {R"("x")", R"(string "x")"},
        {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
        {"\"h\xc3\xa9\"", "string \"h\xc3\xa9\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& [text, expected] : rows) {
        const auto value = parse(text);
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_EQ(describe(*value), expected) << text;
    }
}

TEST(JsonDecode, ErrorTextsFollowTheSharedWording) {
    EXPECT_EQ(invalid_type(Value(5), "a string"), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(invalid_type(Value(nullptr), "internally tagged enum WsClientMessage"),
              "invalid type: null, expected internally tagged enum WsClientMessage");
    // Built from an unsigned 64-bit number, yet worded as an integer just like the signed 5 above.
    EXPECT_EQ(invalid_value(Value(std::uint64_t{6}), "variant index 0 <= i < 6"),
              "invalid value: integer `6`, expected variant index 0 <= i < 6");
    EXPECT_EQ(invalid_length(2, "struct variant WsPluginMessage::Response with 2 elements"),
              "invalid length 2, expected struct variant WsPluginMessage::Response with 2 elements");
    EXPECT_EQ(missing_field("requestId"), "missing field `requestId`");
    EXPECT_EQ(duplicate_field("type"), "duplicate field `type`");
    EXPECT_EQ(unknown_field("x", {"event"}), "unknown field `x`, expected `event`");
    EXPECT_EQ(unknown_field("x", {"requestId", "event"}), "unknown field `x`, expected `requestId` or `event`");
    EXPECT_EQ(unknown_field("x", {}), "unknown field `x`, there are no fields");
    EXPECT_EQ(unknown_variant("X", {"event", "request", "response"}),
              "unknown variant `X`, expected one of `event`, `request`, `response`");
    // The empty case speaks of variants here, while name_list({}) speaks of fields, so the two
    // need separate handling.
    EXPECT_EQ(unknown_variant("X", {}), "unknown variant `X`, there are no variants");
}

TEST(JsonDecode, NameListsJoinByCount) {
    // One name stands alone, two are joined by "or", and from three on, as in the variant message
    // above, they follow "one of" with commas.
    EXPECT_EQ(name_list({"a"}), "`a`");
    EXPECT_EQ(name_list({"a", "b"}), "`a` or `b`");
    EXPECT_EQ(name_list({"a", "b", "c", "d"}), "one of `a`, `b`, `c`, `d`");
    EXPECT_EQ(name_list({}), "there are no fields");
}

}  // namespace
}  // namespace quorvane::json
