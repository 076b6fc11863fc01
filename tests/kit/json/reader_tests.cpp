/*
 * Pins down the tree reader by its results: which texts it refuses and with what message and
 * position, how deep it nests, how it treats repeated keys, and what kinds and values it gives to
 * numbers and strings. Tables of exact expectations come first for each topic, and two randomized
 * tests then look for inputs the tables miss. Those two send accepted values through the writer
 * and back through the reader, so they depend on both sides agreeing. Calls without options use
 * the defaults, which refuse repeated keys and a 128th nested container.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::json {
namespace {

struct SyntaxCase {
    std::string text;
    std::string expected;  // message with position
};

TEST(JsonReader, MalformedTextsGiveTheFixedTextAndPosition) {
    const std::vector<SyntaxCase> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n\t ", "EOF while parsing a value at line 2 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nux", "expected ident at line 1 column 3"},
        {"True", "expected value at line 1 column 1"},
        {"[tru]", "expected ident at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing an object at line 1 column 7"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},     // overlong
        {"\"\xe0\x80\xaf\"", "invalid unicode code point at line 1 column 3"}, // overlong
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"}, // surrogate
        {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},  // above U+10FFFF
        {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xc3", "EOF while parsing a string at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {".5", "expected value at line 1 column 1"},
        {"+1", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"[1e99999999999999999999999]", "number out of range at line 1 column 26"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}\n x", "trailing characters at line 2 column 2"},
        {"nulll", "trailing characters at line 1 column 5"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},  // a byte-order mark is no whitespace
        {"\f1", "expected value at line 1 column 1"},
        {"[1,\n  2,\r\n  x]", "expected value at line 3 column 3"},
    };
    for (const SyntaxCase& row : cases) {
        const auto result = parse(row.text);
        ASSERT_FALSE(result.has_value()) << row.text;
        // The whole text is compared, message and position together, so changing the wording or
        // the counting in the reader breaks these rows.
        EXPECT_EQ(result.error().text(), row.expected) << row.text;
    }
}

// The result is balanced, with the given number of openers followed by as many closers.
std::string nested(std::size_t levels, char open, char close) {
    return std::string(levels, open) + std::string(levels, close);
}

// A container is refused when it would use up the last unit of the budget, so the default of 128
// leaves 127 usable levels, for arrays and objects alike.
TEST(JsonReader, DepthBudgetAllows127LevelsAndRejects128) {
    EXPECT_TRUE(parse(nested(127, '[', ']')).has_value());
    std::string objects;
    for (int level = 0; level < 127; ++level) {
        objects += "{\"a\":";
    }
    // The innermost member needs a value; a scalar takes no level, so the depth stays at 127.
    objects += "1" + std::string(127, '}');
    EXPECT_TRUE(parse(objects).has_value());

    const auto deep = parse(nested(128, '[', ']'));
    ASSERT_FALSE(deep.has_value());
    // The failure is raised at the opening bracket that goes too deep, the 128th byte, before any
    // closer is read.
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");

    // Closing gives the budget back: many siblings at level 127 are fine.
    std::string siblings = std::string(126, '[') + "[],[],[]" + std::string(126, ']');
    // The text opens 129 arrays in total but has at most 127 open at one time. It would fail if
    // closing an array did not restore its level.
    EXPECT_TRUE(parse(siblings).has_value());

    ReadOptions small;
    small.depth_budget = 3;
    // With a budget of 3, two arrays around a scalar pass and a third array does not.
    EXPECT_TRUE(parse("[[1]]", small).has_value());
    EXPECT_EQ(parse("[[[1]]]", small).error().message, "recursion limit exceeded");
}

TEST(JsonReader, NestingDepthCountsTheLevelsTheBudgetCounts) {
    // The depth is that of the deepest chain of open containers, and scalars add nothing. In the
    // fifth row the chain is the outer array, the object, the object under "b" and the array under
    // "c", which makes 4.
    const std::vector<std::pair<std::string, std::size_t>> rows = {
        {"1", 0},
        {"[]", 1},
        {"{}", 1},
        {R"({"a":[]})", 2},
        {R"([1,[2,[3]],{"b":{"c":[]}},4])", 4},
        {R"([[[]],[[[[]]]],[]])", 5},  // the deepest path is not the first one
        {nested(127, '[', ']'), 127},
        {nested(128, '[', ']'), 128},
        {nested(300, '[', ']'), 200},  // counted no further than the limit
    };
    for (const auto& [text, depth] : rows) {
        // The larger budget lets the rows with 128 and 300 levels be read at all, so that their
        // depth can be measured.
        const auto value = parse(text, {.depth_budget = 1000});
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_EQ(nesting_depth(*value, 200), depth) << text;
        // The default budget reads exactly the values that stay below it.
        EXPECT_EQ(parse(text).has_value(), nesting_depth(*value, 200) < 128) << text;
    }
    // An empty array counts as 1, but a limit of 0 holds the result at 0.
    EXPECT_EQ(nesting_depth(Value(Array{}), 0), 0u);
}

// The million brackets are never closed, yet the error is the depth limit and not the end of the
// text: reading stops at the 128th bracket, which also bounds the recursion.
TEST(JsonReader, HugeNestingNeverExhaustsTheStack) {
    const auto result = parse(std::string(1'000'000, '['));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "recursion limit exceeded");
}

TEST(JsonReader, RepeatedKeysFollowThePolicy) {
    const auto rejected = parse("{\"a\":1,\n \"a\":2}");
    ASSERT_FALSE(rejected.has_value());
    // Column 4 of the second line is the closing quote of the repeated key, so the repeat is
    // reported before its value is read.
    EXPECT_EQ(rejected.error().text(), "duplicate field `a` at line 2 column 4");

    // Keys are compared after escapes are resolved.
    EXPECT_EQ(parse("{\"a\":1,\"\\u0061\":2}").error().message, "duplicate field `a`");

    // Large objects use an index for the check; it must still find the repetition.
    std::string large = "{";
    // The loop leaves a trailing comma, so each check below completes the object with its own last
    // members.
    for (int index = 0; index < 40; ++index) {
        large += "\"k" + std::to_string(index) + "\":" + std::to_string(index) + ",";
    }
    EXPECT_TRUE(parse(large + "\"last\":0}").has_value());
    // The first repeat is of an early key, the next one of a key that was itself added after the
    // other forty.
    EXPECT_EQ(parse(large + "\"k3\":0}").error().message, "duplicate field `k3`");
    EXPECT_EQ(parse(large + "\"new\":0,\"new\":1}").error().message, "duplicate field `new`");

    ReadOptions keep;
    keep.duplicate_keys = DuplicateKeys::Keep;
    const auto kept = parse("{\"a\":1,\"b\":2,\"a\":3}", keep);
    ASSERT_TRUE(kept.has_value());
    // The reference points into kept, which has to stay alive while the members are examined.
    const Object& object = *kept->if_object();
    ASSERT_EQ(object.size(), 3u);
    EXPECT_EQ(object.members[0].key, "a");
    // Keep stores both entries in the order of the text, with b between them, and leaves it to the
    // caller to choose.
    EXPECT_EQ(object.members[2].key, "a");
    EXPECT_EQ(object.members[2].value, Value(3));
    EXPECT_EQ(*object.find("a"), Value(1));  // find gives the first
}

TEST(JsonReader, IntegersKeepTheirKindAndFloatsBeyond64Bits) {
    struct Row {
        std::string text;
        Type type;
        Value value;
    };
    // Whole numbers without a sign are Unsigned up to 2^64 - 1, and negative ones are Integer down
    // to -2^63; one step beyond either end gives a Float. A fraction or an exponent also makes a
    // Float, even for 1E2, and so does -0, as an integer could not hold its sign. Too small a
    // number becomes 0.0 instead of failing, and a zero with a huge exponent is still zero.
    const std::vector<Row> rows = {
        {"0", Type::Unsigned, Value(std::uint64_t{0})},
        {"5", Type::Unsigned, Value(std::uint64_t{5})},
        {"18446744073709551615", Type::Unsigned, Value(std::uint64_t{18446744073709551615u})},
        {"18446744073709551616", Type::Float, Value(18446744073709551616.0)},
        {"-1", Type::Integer, Value(std::int64_t{-1})},
        {"-9223372036854775808", Type::Integer, Value(INT64_MIN)},
        {"-9223372036854775809", Type::Float, Value(-9223372036854775809.0)},
        {"-0", Type::Float, Value(-0.0)},
        {"1.5", Type::Float, Value(1.5)},
        {"1E2", Type::Float, Value(100.0)},
        {"-2.5e-3", Type::Float, Value(-0.0025)},
        {"1e-400", Type::Float, Value(0.0)},
        {"0e99999999999", Type::Float, Value(0.0)},
        {"4.9406564584124654e-324", Type::Float, Value(4.9406564584124654e-324)},
        {"1.7976931348623157e308", Type::Float, Value(1.7976931348623157e308)},
    };
    for (const Row& row : rows) {
        const auto result = parse(row.text);
        // The streamed error text is evaluated only when the assertion fails, which is when there
        // is an error to show.
        ASSERT_TRUE(result.has_value()) << row.text << ": " << result.error().text();
        EXPECT_EQ(result->type(), row.type) << row.text;
        EXPECT_EQ(*result, row.value) << row.text;
    }
    // The rows cannot settle the sign, because -0.0 and 0.0 compare equal as doubles; signbit
    // tells them apart, also after an underflow.
    EXPECT_TRUE(std::signbit(*parse("-0").value().to_double()));
    EXPECT_TRUE(std::signbit(*parse("-1e-400").value().to_double()));
}

TEST(JsonReader, StringEscapesDecodeToUtf8) {
    struct Row {
        std::string text;
        std::string expected;
    };
    // The surrogate pair d83d de00 joins into one four-byte character, and hex digits are taken in
    // either case. The expected NUL is built with an explicit length, since a plain literal would
    // end at it. DEL and well-formed multi-byte text pass through unchanged.
    const std::vector<Row> rows = {
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\u0000")", std::string("\0", 1)},
        {"\"h\xc3\xa9llo \xf0\x9f\x98\x80 \xef\xbf\xbf\"", "h\xc3\xa9llo \xf0\x9f\x98\x80 \xef\xbf\xbf"},
        {"\"\x7f\"", "\x7f"},
    };
    for (const Row& row : rows) {
        const auto result = parse(row.text);
        ASSERT_TRUE(result.has_value()) << row.text << ": " << result.error().text();
        EXPECT_EQ(*result->if_string(), row.expected) << row.text;
    }
}

TEST(JsonReader, RecordsPositionsAfterValuesAndKeys) {
    const auto result = parse("{\"a\": [1, true],\n  \"bc\" : \"x\"}  ");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->end, (Position{2, 13}));
    const Object& object = *result->if_object();
    // The key's end is its closing quote, not the colon; in the second member a space separates
    // the two.
    EXPECT_EQ(object.members[0].key_end, (Position{1, 4}));
    EXPECT_EQ(object.members[0].value.end, (Position{1, 15}));
    EXPECT_EQ(object.members[0].value.if_array()->at(0).end, (Position{1, 8}));
    EXPECT_EQ(object.members[0].value.if_array()->at(1).end, (Position{1, 14}));
    EXPECT_EQ(object.members[1].key_end, (Position{2, 6}));
    EXPECT_EQ(object.members[1].value.end, (Position{2, 12}));
}

TEST(JsonReader, WhitespaceAroundOneValueIsAccepted) {
    const auto result = parse(" \t\r\n [ 1 , { } , [ ] , \"\" ] \n");
    ASSERT_TRUE(result.has_value());
    // Writing the value back shows both that the four kinds of whitespace were skipped and that
    // the empty containers and the empty string survived.
    EXPECT_EQ(write(*result), "[1,{},[],\"\"]");
}

TEST(JsonReader, GarbageNeverCrashesAndAlwaysFailsOrReads) {
    // Random texts built from JSON-ish pieces; every one must end in a value or a clear error,
    // and every value read must write back to a text that reads to the same value.
    const std::vector<std::string> pieces = {"[", "]", "{", "}", ",", ":", "\"", "\\", "\\u", "d800", "1",
                                             "-", ".", "e", "0", "true", "nul", " ", "\n", "\"k\"",
                                             "\xc3", "\xa9", "\xff", "\t", "1e999", "9999999999999999999999"};
    std::mt19937 random(12345);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Between 0 and 11 pieces, so the empty text occurs too.
        const int count = static_cast<int>(random() % 12);
        for (int index = 0; index < count; ++index) {
            text += pieces[random() % pieces.size()];
        }
        const auto result = parse(text);
        if (result.has_value()) {
            // The written text may differ from the input in spacing or number form, so the values
            // are compared and not the texts.
            const auto again = parse(write(*result));
            ASSERT_TRUE(again.has_value()) << text;
            EXPECT_EQ(*again, *result) << text;
        } else {
            EXPECT_FALSE(result.error().message.empty());
            EXPECT_GE(result.error().position.line, 1u);
        }
    }
}

TEST(JsonReader, MutatedDocumentsNeverCrash) {
    const std::string document =
        "{\"type\":\"event\",\"event\":{\"event\":\"press\",\"payload\":[1,-2,3.5e-3,true,null,"
        "\"h\\u00e9\\ud83d\\ude00\xc3\xa9\"]},\"n\":{\"a\":[[[]]]}}";
    // Checks the starting point first: if the intact document were refused, the mutations below
    // would mostly exercise that one failure.
    ASSERT_TRUE(parse(document).has_value());
    std::mt19937 random(777);
    for (int round = 0; round < 20000; ++round) {
        std::string text = document;
        // One to four edits keep most of the document intact, so damage also reaches the nested
        // parts and not just the first bytes.
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int edit = 0; edit < edits && !text.empty(); ++edit) {
            // The offset is drawn anew for each edit because erasing and inserting change the
            // length.
            const std::size_t at = random() % text.size();
            // Overwrites, erases or inserts one byte. The new byte may have any value, so broken
            // UTF-8 and control characters arise as well.
            switch (random() % 3) {
                case 0: text[at] = static_cast<char>(random() % 256); break;
                case 1: text.erase(at, 1); break;
                default: text.insert(at, 1, static_cast<char>(random() % 256)); break;
            }
        }
        const auto result = parse(text);
        if (result.has_value()) {
            const auto again = parse(write(*result));
            ASSERT_TRUE(again.has_value()) << text;
            EXPECT_EQ(*again, *result) << text;
        } else {
            // A column counts bytes within one line, so it cannot exceed the length of the whole
            // text.
            EXPECT_LE(result.error().position.column, text.size());
        }
    }
}

}  // namespace
}  // namespace quorvane::json
