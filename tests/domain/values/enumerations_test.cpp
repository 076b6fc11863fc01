/*
 * Pins the text forms of two enumerations. TriggerType has one spelling per value, while TextAlign
 * is read from plain text, from a stored column and from two JSON shapes, a string or an object
 * with one null member. The readers differ in whether they accept an absent value and in whether a
 * bad text is an error or is replaced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/text_align.hpp"
#include "domain/trigger_type.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/value.hpp"

namespace quorvane::domain {
namespace {

// ASSERT cannot be used in a function that returns a value, so text that fails to parse is
// reported through EXPECT and the test goes on with a default Value.
json::Value parse_json(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

TEST(TriggerType, ParsesAndRendersTheSixTexts) {
    const std::vector<std::pair<std::string_view, TriggerType>> rows = {
        {"every", TriggerType::Every}, {"press", TriggerType::Press},   {"release", TriggerType::Release},
        {"hold", TriggerType::Hold},   {"repeat", TriggerType::Repeat}, {"event", TriggerType::Event},
    };
    for (const auto& [text, type] : rows) {
        EXPECT_EQ(TriggerType::from_str(text).value(), type);
        EXPECT_EQ(type.text(), text);
        EXPECT_EQ(to_string(type), text);
    }
}

TEST(TriggerType, RejectsOtherSpellingsWithTheTextGiven) {
    for (std::string_view text : {"Press", "PRESS", "", " press", "press "}) {
        auto parsed = TriggerType::from_str(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), "unknown TriggerType: '" + std::string(text) + "'");
    }
}

// For the same text from_str reports an error; from_stored falls back to Every instead, and does
// not match Press to press by ignoring case.
TEST(TriggerType, StoredTextThatDoesNotParseIsEvery) {
    EXPECT_EQ(TriggerType::from_stored("Press"), TriggerType::Every);
    EXPECT_EQ(TriggerType::from_stored("click"), TriggerType::Every);
    EXPECT_EQ(TriggerType::from_stored("hold"), TriggerType::Hold);
}

TEST(TextAlign, TextFormsAndStoredColumn) {
    EXPECT_EQ(TextAlign::from_str("middle").value(), TextAlign::Middle);
    EXPECT_EQ(TextAlign(TextAlign::Bottom).text(), "bottom");
    // The capitalised form is not read back: from_str and from_stored both refuse Top.
    EXPECT_EQ(TextAlign(TextAlign::Bottom).snapshot_text(), "Bottom");
    EXPECT_EQ(TextAlign::from_str("").error(), "unknown TextAlign: ''");
    EXPECT_EQ(TextAlign::from_str("Top").error(), "unknown TextAlign: 'Top'");
    EXPECT_EQ(TextAlign::from_stored(std::string("top")), TextAlign::Top);
    EXPECT_EQ(TextAlign::from_stored(std::string("Top")), std::nullopt);
    EXPECT_EQ(TextAlign::from_stored(std::string("left")), std::nullopt);
    EXPECT_EQ(TextAlign::from_stored(std::nullopt), std::nullopt);
}

TEST(TextAlign, CommandArgumentForms) {
    EXPECT_EQ(read_optional_text_align(parse_json("null")).value(), std::nullopt);
    EXPECT_EQ(read_optional_text_align(parse_json(R"("middle")")).value(), TextAlign::Middle);
    EXPECT_EQ(read_optional_text_align(parse_json(R"({"middle":null})")).value(), TextAlign::Middle);
    EXPECT_EQ(read_optional_text_align(parse_json(R"("left")")).error(),
              "unknown variant `left`, expected one of `top`, `middle`, `bottom`");
    // The object form needs exactly one member, in lower case, whose value is null.
    for (std::string_view text : {R"({"middle":1})", "1", "true", R"(["top"])", "{}",
                                  R"({"top":null,"bottom":null})", R"("Middle")", R"({"Middle":null})"}) {
        EXPECT_FALSE(read_optional_text_align(parse_json(text))) << text;
    }
}

TEST(TextAlign, ArchiveRecordForms) {
    EXPECT_EQ(read_text_align(parse_json("{\"bottom\": null}")).value(), TextAlign::Bottom);
    EXPECT_EQ(read_text_align(parse_json(" \"top\"")).value(), TextAlign::Top);
    EXPECT_FALSE(read_text_align(parse_json(R"({"bottom":null,"x":null})")));
    EXPECT_FALSE(read_text_align(parse_json(R"("Bottom")")));
    // Null means no alignment to read_optional_text_align, but here a value is required.
    EXPECT_FALSE(read_text_align(parse_json("null")));
    // Each form alone.
    EXPECT_FALSE(deserialize_text_align(parse_json(R"({"top":null})")));
    // deserialize_text_align refuses the object form and deserialize_text_align_from_value the
    // string form, though read_text_align takes both.
    EXPECT_FALSE(deserialize_text_align_from_value(parse_json(R"("top")")));
    EXPECT_EQ(deserialize_text_align_from_value(parse_json(R"({"top":null})")).value(), TextAlign::Top);
}

TEST(TextAlign, TitleViewMember) {
    std::string out;
    // The function appends to out and adds no comma, so the caller separates the members; an
    // absent alignment is written as null instead of being left out.
    serialize_text_align_field(out, TextAlign::Middle);
    out += ',';
    serialize_text_align_field(out, std::nullopt);
    EXPECT_EQ(out, R"("align":"middle","align":null)");
}

}  // namespace
}  // namespace quorvane::domain
