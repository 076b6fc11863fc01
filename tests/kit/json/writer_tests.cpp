/*
 * Checks the text produced for numbers, strings, trees and records, mostly by comparing it with
 * exact expected output. Much of it is then read back by the tree reader, because the text must be
 * valid JSON and must give the same value again. Broken UTF-8 is the exception to an exact round
 * trip: it is replaced while writing, and the tests require that writing the result again changes
 * nothing. Both ways of writing, from a tree and field by field into a string, have to replace it
 * alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kit/json/object_writer.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::json {
namespace {

TEST(JsonWriter, NumberTextFollowsTheFixedAndScientificLayout) {
    // Plain notation covers 1e15 and 0.00001, while 1e16 and 0.000001 switch to an exponent. Whole
    // values keep ".0" so that they read back as floats. Doubles near 1234567890123456.7 lie 0.25
    // apart, so that one is stored as .75, and .8 is enough to find it again. JSON has no infinity
    // or NaN, hence null.
    const std::vector<std::pair<double, std::string>> rows = {
        {5.0, "5.0"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {0.00001, "0.00001"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
        {0.000001, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {2.0, "2.0"},
        {-0.5, "-0.5"},
        {0.1, "0.1"},
        {123.456, "123.456"},
        {1.5e15, "1500000000000000.0"},
        {1234567890123456.7, "1234567890123456.8"},
        {0.000012345, "0.000012345"},
        {-1.25e-10, "-1.25e-10"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& [value, expected] : rows) {
        EXPECT_EQ(format_number(value), expected) << expected;
    }
}

TEST(JsonWriter, EveryFiniteDoubleReadsBackExactly) {
    std::mt19937_64 random(2026);
    int checked = 0;
    while (checked < 100000) {
        // Random bits, unlike random values, spread over all exponents and reach subnormal numbers
        // too.
        const std::uint64_t bits = random();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) {
            // Infinities and NaNs are written as null and cannot come back, so they are left out
            // and not counted.
            continue;
        }
        ++checked;
        const std::string text = format_number(value);
        const auto result = parse(text);
        ASSERT_TRUE(result.has_value()) << text;
        ASSERT_TRUE(result->is_float()) << text;
        const double back = *result->to_double();
        // Comparing the bytes also catches a lost sign on zero, which == would miss.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    }
}

TEST(JsonWriter, StringsEscapeOnlyQuoteBackslashAndControlCharacters) {
    // Control characters without a short escape take the four-digit form in lowercase hex. The
    // slash and DEL stay as they are. The row with NUL gives its length because the literal would
    // otherwise end at once.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x1b[0m", R"("\u001b[0m")"},
        {"/ \x7f h\xc3\xa9 \xf0\x9f\x98\x80", "\"/ \x7f h\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"", R"("")"},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(quote(text), expected);
        const auto back = parse(expected);
        ASSERT_TRUE(back.has_value()) << expected;
        EXPECT_EQ(*back->if_string(), text);
    }
}

// Each ill-formed sequence (its longest valid start, or one stray byte) becomes one U+FFFD.
TEST(JsonWriter, InvalidUtf8BecomesReplacementCharactersAndStillReads) {
    const std::string r = "\xEF\xBF\xBD";
    // The number of replacements depends on how far a sequence could still have been valid. E2 82
    // is a proper start that was cut, so it becomes one. ED A0 can begin nothing valid, so the
    // three bytes of the surrogate become three. A byte that stops a sequence is handled on its
    // own, which keeps the quote escaped.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"caf\xe9.png", "caf" + r + ".png"},                    // Latin-1 file name
        {"\xe9t\xe9", r + "t" + r},
        {"\x80", r},                                            // stray continuation byte
        {"\xff\xfe", r + r},                                    // bytes that never start a sequence
        {"\xc0\xaf", r + r},                                    // overlong '/'
        {"\xed\xa0\x80", r + r + r},                            // surrogate U+D800
        {"\xf4\x90\x80\x80", r + r + r + r},                     // above U+10FFFF
        {"\xe2\x82", r},                                        // cut at the end
        {"\xe2\x82x", r + "x"},                                 // cut before an ASCII byte
        {"\xf0\x9f\x98\"", r + "\\\""},                        // cut before a quote, still escaped
        {"\xe2\x82\xac \xf0\x9f\x98\x80 " + r, "\xe2\x82\xac \xf0\x9f\x98\x80 " + r},  // valid text untouched
    };
    for (const auto& [text, expected] : rows) {
        const std::string written = quote(text);
        EXPECT_EQ(written, "\"" + expected + "\"") << written;
        const auto back = parse(written);
        ASSERT_TRUE(back.has_value()) << written << " -> " << back.error().text();
        // Written again, the text is unchanged: the replacement is stable.
        EXPECT_EQ(quote(*back->if_string()), written);
    }
}

TEST(JsonWriter, EveryWriterReplacesInvalidUtf8InKeysAndValues) {
    const std::string latin1 = "ma\xefs";
    const std::string fixed = "ma\xEF\xBF\xBDs";

    Object tree;
    tree.add(latin1, Value(Array{Value(latin1)}));
    const std::string tree_text = write(Value(std::move(tree)));
    EXPECT_EQ(tree_text, "{\"" + fixed + "\":[\"" + fixed + "\"]}");

    std::string record;
    {
        // The block ends the writer before record is examined: the closing brace is expected there
        // and no call in the block writes it.
        ObjectWriter writer(record);
        writer.text("name", latin1);
        writer.optional_text("label", latin1);
    }
    EXPECT_EQ(record, "{\"name\":\"" + fixed + "\",\"label\":\"" + fixed + "\"}");

    for (const std::string& text : {tree_text, record}) {
        const auto back = parse(text);
        ASSERT_TRUE(back.has_value()) << text << " -> " << back.error().text();
        // Reading and writing again gives the same text, so the replaced key and values are stable
        // in both outputs.
        EXPECT_EQ(write(*back), text);
    }
}

TEST(JsonWriter, TreesAreWrittenCompactInStoredOrder) {
    Object inner;
    inner.add("z", Value(1));
    inner.add("a", Value(std::uint64_t{18446744073709551615u}));
    inner.add("z", Value(nullptr));  // repeated keys are written as stored
    Object outer;
    outer.add("list", Value(Array{Value(true), Value(false), Value(-3), Value(2.0), Value("s")}));
    outer.add("inner", Value(std::move(inner)));
    outer.add("empty", Value(Object{}));
    EXPECT_EQ(write(Value(std::move(outer))),
              R"({"list":[true,false,-3,2.0,"s"],"inner":{"z":1,"a":18446744073709551615,"z":null},"empty":{}})");
    // The lowest 64-bit integer has no positive counterpart in its type, so a writer that negates
    // first would get it wrong.
    EXPECT_EQ(write(Value(INT64_MIN)), "-9223372036854775808");
}

}  // namespace
}  // namespace quorvane::json
