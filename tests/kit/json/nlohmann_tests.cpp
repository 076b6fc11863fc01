/*
 * Checks the bridge between the project's own Value and nlohmann::ordered_json, and the writer
 * that turns the latter into text. Text is parsed, bridged, written and bridged back, so that
 * number kinds, key order and escapes can be compared at each stage.
 */
#include <gtest/gtest.h>

#include "kit/json/nlohmann.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::json {
namespace {

TEST(JsonNlohmann, RoundTripKeepsKindsAndOrder) {
    const std::string text =
        R"({"z":1,"a":-2,"big":18446744073709551615,"f":2.0,"s":"q\"\u001f","l":[null,true,{}],"o":{"b":1,"a":2}})";
    const auto value = parse(text);
    ASSERT_TRUE(value.has_value());
    const nlohmann::ordered_json bridged = to_nlohmann(*value);
    EXPECT_TRUE(bridged["z"].is_number_unsigned());
    // is_number_integer is also true for unsigned numbers, so the second condition is needed to
    // show that -2 is held as signed.
    EXPECT_TRUE(bridged["a"].is_number_integer() && !bridged["a"].is_number_unsigned());
    EXPECT_TRUE(bridged["f"].is_number_float());
    // "z" comes before "a" in the text; a container that sorts its keys would begin with "a".
    EXPECT_EQ(bridged.begin().key(), "z");

    EXPECT_EQ(write(bridged), text);
    const Value back = from_nlohmann(bridged);
    EXPECT_EQ(back, *value);
    // Members 1, 2 and 3 are "a", "big" and "f", one for each kind of number.
    EXPECT_EQ(back.if_object()->members[1].value.type(), Type::Integer);
    EXPECT_EQ(back.if_object()->members[2].value.type(), Type::Unsigned);
    EXPECT_EQ(back.if_object()->members[3].value.type(), Type::Float);
}

TEST(JsonNlohmann, RepeatedKeysKeepTheLastValue) {
    ReadOptions keep;
    // Lets both "a" members through the reader, so the bridge has to settle them: the key stays in
    // its first place and takes the last value, 3.
    keep.duplicate_keys = DuplicateKeys::Keep;
    const auto value = parse(R"({"a":1,"b":2,"a":3})", keep);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(write(to_nlohmann(*value)), R"({"a":3,"b":2})");
}

TEST(JsonNlohmann, WriterUsesTheSystemNumberTextAndEscapes) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["n"] = 1e16;
    value["m"] = 5.0;
    value["i"] = -4;
    value["s"] = "\x01/\xc3\xa9";
    // JSON has no infinity, so the writer puts null.
    value["inf"] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(write(value), "{\"n\":1e+16,\"m\":5.0,\"i\":-4,\"s\":\"\\u0001/\xc3\xa9\",\"inf\":null}");
}

TEST(JsonNlohmann, WriterReplacesInvalidUtf8SoTheTextReadsBack) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    // A lone 0xE9 byte is not valid UTF-8. Each one becomes U+FFFD, the bytes EF BF BD, in keys as
    // well as in values, and the "t" between two of them is kept.
    value["caf\xe9"] = "\xe9t\xe9";
    value["list"] = nlohmann::ordered_json::array({"\xff"});
    const std::string text = write(value);
    EXPECT_EQ(text, "{\"caf\xEF\xBF\xBD\":\"\xEF\xBF\xBDt\xEF\xBF\xBD\",\"list\":[\"\xEF\xBF\xBD\"]}");
    const auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    // Writing the parsed text again changes nothing, so the replacement happens once and is
    // stable.
    EXPECT_EQ(write(to_nlohmann(*back)), text);
}

}  // namespace
}  // namespace quorvane::json
