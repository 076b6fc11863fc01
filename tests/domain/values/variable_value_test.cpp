/*
 * Pins how variable values are checked, stored, read and shown. A value is a text, a number or a
 * boolean, and check_type tests its kind against a declared VariableType. Stored text is JSON for
 * the bare value: to_stored_text writes it and parse_stored reads it back for one declared type.
 * Editor input goes through from_json instead, which takes the kind from the JSON itself. A
 * VariableValue can hold a non-finite number, but check_type and to_stored_text refuse it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "domain/variable.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/value.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::domain {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
const double not_a_number = std::nan("");

// Gives the reason of an InvalidVariableValue. Another kind of error comes back as its debug text
// in angle brackets, which matches no expected reason and so shows in the failure message.
std::string reason_of(const DomainError& error) {
    const auto* invalid = error.as<DomainError::InvalidVariableValue>();
    return invalid ? invalid->reason : "<" + error.debug() + ">";
}

json::Value parse_value(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

TEST(VariableType, NamesAreExactLowerCase) {
    EXPECT_EQ(VariableType::from_str("string").value(), VariableType::String);
    EXPECT_EQ(VariableType::from_str("number").value(), VariableType::Number);
    EXPECT_EQ(VariableType::from_str("boolean").value(), VariableType::Boolean);
    EXPECT_EQ(VariableType(VariableType::Boolean).name(), "boolean");
    for (std::string_view text : {"String", "NUMBER", "", "bool", " string"}) {
        auto parsed = VariableType::from_str(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().text(),
                  "Invalid variable value: unknown variable type '" + std::string(text) + "'");
    }
}

// A type arrives as a bare name or as an object with one member whose value is null; both spell a
// variant without data.
TEST(VariableType, EditorArgumentAcceptsNameOrUnitObject) {
    EXPECT_EQ(VariableType::from_json(parse_value(R"("number")")).value(), VariableType::Number);
    EXPECT_EQ(VariableType::from_json(parse_value(R"({"boolean":null})")).value(), VariableType::Boolean);
    EXPECT_EQ(VariableType::from_json(parse_value(R"("String")")).error(),
              "unknown variant `String`, expected one of `string`, `number`, `boolean`");
    // The message tells the cases apart: a wrong JSON kind, a member count other than one, an
    // unknown name, or a known name whose value is not null.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"string":1})", "invalid type: integer `1`, expected unit variant"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"string":null,"number":null})", "invalid value: map, expected map with a single key"},
        {R"({"text":null})", "unknown variant `text`, expected one of `string`, `number`, `boolean`"},
        {"1", "invalid type: integer `1`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
        {"true", "invalid type: boolean `true`, expected string or map"},
        {R"(["string"])", "invalid type: sequence, expected string or map"},
    };
    for (const auto& [text, error] : refused) {
        const auto read = VariableType::from_json(parse_value(text));
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), error) << text;
    }
}

TEST(VariableValue, CheckTypeReportsKindMismatchBeforeFiniteness) {
    struct Row {
        VariableValue value;
        VariableType type;
        std::string reason;  // empty when the check passes
    };
    // NaN appears twice: against String the kind mismatch is reported, and only against Number
    // does the finiteness rule show. Negative zero and the empty text are ordinary values and
    // pass.
    const std::vector<Row> rows = {
        {VariableValue("5"), VariableType::Number, "expected number value, got string value"},
        {VariableValue(true), VariableType::String, "expected string value, got boolean value"},
        {VariableValue(1.5), VariableType::Boolean, "expected boolean value, got number value"},
        {VariableValue(not_a_number), VariableType::String, "expected string value, got number value"},
        {VariableValue(not_a_number), VariableType::Number, "number value must be finite"},
        {VariableValue(infinity), VariableType::Number, "number value must be finite"},
        {VariableValue(-infinity), VariableType::Number, "number value must be finite"},
        {VariableValue(-0.0), VariableType::Number, ""},
        {VariableValue(""), VariableType::String, ""},
        {VariableValue(false), VariableType::Boolean, ""},
    };
    for (const Row& row : rows) {
        auto checked = row.value.check_type(row.type);
        if (row.reason.empty()) {
            EXPECT_TRUE(checked) << row.value.debug();
        } else {
            ASSERT_FALSE(checked) << row.value.debug();
            EXPECT_EQ(reason_of(checked.error()), row.reason);
        }
    }
}

TEST(VariableValue, StoredTextOfNumbersFollowsTheNumberRule) {
    // Plain decimals keep a fraction digit, so 5 is written 5.0. In these rows 1e15 is still plain
    // and 1e16 has an exponent; at the small end 0.00001 is plain and 0.000001 becomes 1e-6.
    // Positive exponents carry a plus sign. 12345678901234567 has no exact double; the nearest is
    // 12345678901234568, which gives the digits printed.
    const std::vector<std::pair<double, std::string>> rows = {
        {2.0, "2.0"},
        {-0.5, "-0.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5.0, "5.0"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {1.5e300, "1.5e+300"},
        {0.1, "0.1"},
        {123.456, "123.456"},
        {-1234567890123456.0, "-1234567890123456.0"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
    };
    for (const auto& [number, expected] : rows) {
        EXPECT_EQ(VariableValue(number).to_stored_text().value(), expected) << expected;
    }
}

TEST(VariableValue, StoredTextOfTextsAndBooleans) {
    EXPECT_EQ(VariableValue("a\"b").to_stored_text().value(), R"("a\"b")");
    EXPECT_EQ(VariableValue(std::string("\\ \b\t\n\f\r\x01\x1f\x7f") + "é").to_stored_text().value(),
              "\"\\\\ \\b\\t\\n\\f\\r\\u0001\\u001f\x7f"
              "é\"");
    EXPECT_EQ(VariableValue(true).to_stored_text().value(), "true");
    EXPECT_EQ(VariableValue(false).to_stored_text().value(), "false");
    for (double number : {not_a_number, infinity, -infinity}) {
        auto text = VariableValue(number).to_stored_text();
        ASSERT_FALSE(text);
        EXPECT_EQ(reason_of(text.error()), "number value must be finite");
    }
}

TEST(VariableValue, ParseStoredReadsTheDeclaredTypeOnly) {
    EXPECT_EQ(VariableValue::parse_stored(VariableType::Number, "7").value(), VariableValue(7.0));
    EXPECT_EQ(VariableValue::parse_stored(VariableType::Number, " \t7\r\n ").value(), VariableValue(7.0));
    EXPECT_EQ(VariableValue::parse_stored(VariableType::Number, "-2.5e3").value(), VariableValue(-2500.0));
    EXPECT_EQ(VariableValue::parse_stored(VariableType::String, R"("a\"b\u00e9")").value(),
              VariableValue("a\"bé"));
    EXPECT_EQ(VariableValue::parse_stored(VariableType::Boolean, "false").value(), VariableValue(false));
    // Refused here are trailing characters, valid JSON of another type, empty input, 1e400, which
    // exceeds the double range, a string with a byte that is not valid UTF-8, and a long run of
    // unclosed brackets.
    for (auto [type, text] : std::vector<std::pair<VariableType, std::string_view>>{
             {VariableType::Number, "7x"},
             {VariableType::String, "abc"},
             {VariableType::Boolean, "1"},
             {VariableType::Number, "\"7\""},
             {VariableType::String, "null"},
             {VariableType::Number, ""},
             {VariableType::Number, "NaN"},
             {VariableType::Number, "1e400"},
             {VariableType::String, "\"\xff\""},
             {VariableType::String,
              std::string_view("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                               "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                               "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[")},
         }) {
        auto parsed = VariableValue::parse_stored(type, text);
        ASSERT_FALSE(parsed) << text;
        // Bad stored text counts as an Infrastructure error, not as the InvalidVariableValue that
        // check_type gives.
        EXPECT_TRUE(parsed.error().is<DomainError::Infrastructure>())
            << text << " " << parsed.error().debug();
        EXPECT_EQ(parsed.error().text().rfind("Infrastructure error: ", 0), 0u);
    }
}

TEST(VariableValue, StoredTextReadsBackToTheSameValue) {
    for (double number : {0.1, -0.0, 1e-300, 5e-324, 1.7976931348623157e308, 3.0, 1e21, 0.3333333333333333}) {
        const VariableValue value(number);
        auto text = value.to_stored_text();
        ASSERT_TRUE(text);
        auto back = VariableValue::parse_stored(VariableType::Number, *text);
        ASSERT_TRUE(back) << *text;
        // Negative zero equals zero in a double comparison, so the sign bit is compared on its
        // own; a lost minus could otherwise go unnoticed.
        EXPECT_EQ(std::signbit(*back->if_number()), std::signbit(number));
        EXPECT_EQ(*back, value) << *text;
    }
}

TEST(VariableValue, EditorValueIsUntagged) {
    auto three = VariableValue::from_json(parse_value("3"));
    ASSERT_TRUE(three);
    EXPECT_EQ(*three, VariableValue(3.0));
    EXPECT_EQ(three->to_stored_text().value(), "3.0");
    // The largest unsigned 64-bit integer rounds to 18446744073709551616 as a double, and the
    // expected literal rounds the same way.
    EXPECT_EQ(VariableValue::from_json(parse_value("18446744073709551615")).value(),
              VariableValue(18446744073709551615.0));
    EXPECT_EQ(VariableValue::from_json(parse_value(R"("x")")).value(), VariableValue("x"));
    EXPECT_EQ(VariableValue::from_json(parse_value("true")).value(), VariableValue(true));
    // Null, lists and objects have no variable kind; the object tagged with String shows that a
    // kind name around the value is not unwrapped.
    for (std::string_view text : {"null", "[]", "{}", R"({"String":"x"})"}) {
        EXPECT_FALSE(VariableValue::from_json(parse_value(text))) << text;
    }
}

TEST(Variable, WrittenCompactInMemberOrder) {
    const Variable variable{"u-1", "Counter \"main\"", VariableType::Number, true, VariableValue(2.0)};
    EXPECT_EQ(to_json(variable),
              R"({"uuid":"u-1","name":"Counter \"main\"","type":"number","persistent":true,"value":2.0})");
    // Two routes lead to the same text, to_json directly and to_json_value through json::write,
    // and they must agree byte for byte, member order included.
    EXPECT_EQ(json::write(to_json_value(variable)), to_json(variable));

    const Variable text{"u-2", "t", VariableType::String, false, VariableValue("on")};
    EXPECT_EQ(to_json(text), R"({"uuid":"u-2","name":"t","type":"string","persistent":false,"value":"on"})");

    // A number that to_stored_text refuses is still written here, as null, and from_json would not
    // accept that null back as a value.
    const Variable broken{"u-3", "n", VariableType::Number, false, VariableValue(not_a_number)};
    EXPECT_EQ(to_json(broken),
              R"({"uuid":"u-3","name":"n","type":"number","persistent":false,"value":null})");
    EXPECT_EQ(json::write(to_json_value(broken)), to_json(broken));
}

TEST(VariableValue, DebugShowsKindAndPayload) {
    EXPECT_EQ(VariableValue("a").debug(), "String(\"a\")");
    EXPECT_EQ(VariableValue(2.0).debug(), "Number(2.0)");
    EXPECT_EQ(VariableValue(false).debug(), "Boolean(false)");
    // Debug text works for NaN too, so a failing check can print a value that has no stored text.
    EXPECT_EQ(VariableValue(not_a_number).debug(), "Number(NaN)");
}

}  // namespace
}  // namespace quorvane::domain
