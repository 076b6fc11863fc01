// The pull reader against the tree reader: the same texts give the same values, the same failure
// texts and the same positions, whether a value is stepped through or skipped; skipping takes
// nothing from the nesting budget.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kit/json/pull_reader.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::json {
namespace {

// Builds the tree by stepping through every container, as a record reader does.
bool pull_value(PullReader& in, Value& out) {
    // peek picks the branch and the matching begin or read call then takes the value. A failure at
    // any depth returns false at once and leaves the reader's error for the caller to fetch.
    Next next{};
    if (!in.peek(next)) return false;
    if (next == Next::Array) {
        if (!in.begin_array()) return false;
        Array array;
        for (;;) {
            bool more = false;
            if (!in.next_element(more)) return false;
            if (!more) break;
            Value element;
            if (!pull_value(in, element)) return false;
            array.push_back(std::move(element));
        }
        out = Value(std::move(array));
    } else if (next == Next::Object) {
        if (!in.begin_object()) return false;
        Object object;
        std::string key;
        for (;;) {
            bool more = false;
            if (!in.next_key(more, key)) return false;
            if (!more) break;
            // Taken before the member's value is read: the recursive call drives the same reader
            // through the keys of nested objects, and this position must stay that of the outer
            // key.
            const Position key_end = in.key_end();
            Value member;
            if (!pull_value(in, member)) return false;
            // The key is copied, not moved, because next_key fills the same string again on the
            // next round.
            object.members.push_back(Member{key, std::move(member), key_end});
        }
        out = Value(std::move(object));
    } else if (!in.read_scalar(out)) {
        return false;
    }
    // Set last, since assigning a finished container to out replaces the whole Value, its end
    // included.
    out.end = in.position();
    return true;
}

// finish runs after a successful value and refuses what follows it: "true false" yields a value
// first and fails here. The short circuit leaves the first error in the reader.
Result<Value, ReadError> pulled(std::string_view text, std::size_t budget) {
    PullReader in(text, budget);
    Value value;
    if (!pull_value(in, value) || !in.finish()) return fail(in.error());
    return value;
}

// Stepping with a budget of 2 would fail at the second nested container, so agreement with the
// unbounded tree read shows that depth does not limit a skip. Success carries a null whose content
// is not compared.
Result<Value, ReadError> skipped(std::string_view text) {
    PullReader in(text, 2);
    if (!in.skip_value() || !in.finish()) return fail(in.error());
    return Value(nullptr);
}

// Repeated keys are kept because pull_value appends members without looking for repeats. Under the
// rejecting default, a text with "a" twice would fail on this side alone.
Result<Value, ReadError> tree(std::string_view text, std::size_t budget) {
    return parse(text, {.depth_budget = budget, .duplicate_keys = DuplicateKeys::Keep});
}

// Same outcome as the tree reader; the skip agrees with a tree reader of unbounded depth.
void expect_same(const std::string& text) {
    // A budget of n admits n - 1 open containers: [[[]]] reads under 128 and fails under 3, so one
    // text exercises both outcomes.
    for (const std::size_t budget : {std::size_t{128}, std::size_t{3}}) {
        const auto expected = tree(text, budget);
        const auto actual = pulled(text, budget);
        ASSERT_EQ(expected.has_value(), actual.has_value()) << text << " budget " << budget;
        if (expected) {
            EXPECT_EQ(*actual, *expected) << text;
            // The end has its own check because equality of values does not cover positions:
            // parsed values elsewhere compare equal to freshly built ones.
            EXPECT_EQ(actual->end, expected->end) << text;
        } else {
            EXPECT_EQ(actual.error(), expected.error()) << text << " budget " << budget;
        }
    }
    // The limit lies far above the depth of the texts used here, so the failures left are those of
    // the text itself.
    const auto unbounded = tree(text, std::size_t{1} << 40);
    const auto skip = skipped(text);
    ASSERT_EQ(unbounded.has_value(), skip.has_value()) << text;
    if (!unbounded) {
        EXPECT_EQ(skip.error(), unbounded.error()) << text;
    }
}

// No results are listed, since the tree reader supplies them. The entries cover cut and malformed
// literals, numbers at the edge of their range, surrogates, broken UTF-8, misplaced commas and
// nesting around the small budget.
const std::vector<std::string> texts = {
    "",
    "  \n ",
    "null",
    "nul",
    "nux",
    "True",
    "true false",
    "-0",
    "01",
    "1.",
    "1e",
    "-",
    "1e999",
    "1e-999",
    "18446744073709551616",
    "-9223372036854775809",
    "\"a\\u00e9\\ud83d\\ude00\"",
    "\"\\ud83d\"",
    "\"\\ude00\"",
    "\"\\x\"",
    "\"tab\there\"",
    "\"\xc3\"",
    "\"\xff\"",
    "\"abc",
    "[",
    "[1",
    "[1,",
    "[1 2]",
    "[1,]",
    "[,1]",
    "[ ]",
    "{",
    "{ }",
    "{\"a\"",
    "{\"a\":",
    "{\"a\":1",
    "{\"a\":1,",
    "{\"a\" 1}",
    "{\"a\":1 \"b\":2}",
    "{\"a\":1,}",
    "{1:2}",
    "{\"a\":1,\"a\":[2,{\"b\":null}]}",
    "[[[]]]",
    "[[[[]]]]",
    "{\"a\":{\"b\":{\"c\":{}}}}",
    "{\"a\":{\"b\":{\"c\":{\"d\":1}}}}",
    "[{\"k\":[true,false,null,-1.5e3,\"s\"]},[],{}]\n",
    "{\n  \"x\": [\n    1,\n    2\n  ]\n} x",
};

TEST(JsonPullReader, AgreesWithTheTreeReaderOnValuesFailuresAndPositions) {
    for (const auto& text : texts) expect_same(text);
    // Every prefix and a spread of one-byte changes of a document with every kind of value.
    const std::string document =
        "{\"name\":\"x\\n\\u0041\",\"list\":[1,-2,3.5e-1,true,false,null,[],{}],\n"
        " \"deep\":[[{\"a\":[{\"b\":\"\xc3\xa9\"}]}]],\"n\":18446744073709551615}";
    // The bound is inclusive, so the run goes from the empty text to the whole document.
    for (std::size_t length = 0; length <= document.size(); ++length) expect_same(document.substr(0, length));
    std::mt19937 random(7);
    const std::string bytes = "[]{}\",:\\ \n0-1.eE\"tfnu";
    for (int round = 0; round < 3000; ++round) {
        std::string changed = document;
        // One byte is overwritten and the length stays the same. The fixed seed repeats the same
        // changes on each run, and the replacements come from JSON's own characters so that they
        // disturb the grammar.
        changed[random() % changed.size()] = bytes[random() % bytes.size()];
        expect_same(changed);
    }
}

TEST(JsonPullReader, SkippingTakesNothingFromTheBudget) {
    // 100000 levels against a budget of 3: charging skipped containers to the budget would fail at
    // once.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string text = "{\"keep\":[1],\"skip\":" + deep + ",\"after\":[2]}";
    PullReader in(text, 3);
    ASSERT_TRUE(in.begin_object());
    bool more = false;
    std::string key;
    ASSERT_TRUE(in.next_key(more, key));
    ASSERT_EQ(key, "keep");
    ASSERT_TRUE(in.skip_value());
    ASSERT_TRUE(in.next_key(more, key));
    ASSERT_EQ(key, "skip");
    ASSERT_TRUE(in.skip_value()) << in.error().text();
    ASSERT_TRUE(in.next_key(more, key));
    ASSERT_EQ(key, "after");
    // The budget of 3 still allows the two levels open here and no third.
    ASSERT_TRUE(in.begin_array());
    // next_element has to announce an element before it is skipped, and again to consume the
    // closing bracket before the object goes on.
    ASSERT_TRUE(in.next_element(more));
    ASSERT_TRUE(more);
    ASSERT_TRUE(in.skip_value());
    ASSERT_TRUE(in.next_element(more));
    ASSERT_FALSE(more);
    ASSERT_TRUE(in.next_key(more, key));
    ASSERT_FALSE(more);
    EXPECT_TRUE(in.finish());

    PullReader nested("[[[]]]", 3);
    ASSERT_TRUE(nested.begin_array());
    ASSERT_TRUE(nested.next_element(more));
    ASSERT_TRUE(nested.begin_array());
    ASSERT_TRUE(nested.next_element(more));
    // Two arrays are open, which is what a budget of 3 admits; the third bracket, at column 3, is
    // refused.
    EXPECT_FALSE(nested.begin_array());
    EXPECT_EQ(nested.error().text(), "recursion limit exceeded at line 1 column 3");
}

// Skipping by form alone takes numbers beyond a double's range, and refuses what is no number
// with the texts and places of the strict skip.
TEST(JsonPullReader, SkippingBySyntaxTakesAnyNumberAndNothingElse) {
    const auto skip = [](std::string_view text, NumberCheck numbers) -> std::string {
        PullReader in(text, 2);
        if (!in.skip_value(numbers) || !in.finish()) return in.error().text();
        return "ok";
    };
    struct Case {
        std::string text;
        std::string strict;
        std::string syntax;
    };
    // Range failures point at the number's last byte. In "[1e400,01]" the strict skip stops at
    // column 6, while the syntax skip passes that number and stops at the 1 after the leading
    // zero, column 9.
    const std::vector<Case> cases = {
        {"1e400", "number out of range at line 1 column 5", "ok"},
        {"[-1.5E+999,{\"a\":[1e400]}]", "number out of range at line 1 column 10", "ok"},
        {"[1e400,01]", "number out of range at line 1 column 6", "invalid number at line 1 column 9"},
        {"[1e,2]", "invalid number at line 1 column 4", "invalid number at line 1 column 4"},
        {"-", "EOF while parsing a value at line 1 column 1", "EOF while parsing a value at line 1 column 1"},
        {"1e-400", "ok", "ok"},
        {"[1.5,2]", "ok", "ok"},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(skip(entry.text, NumberCheck::Range), entry.strict) << entry.text;
        EXPECT_EQ(skip(entry.text, NumberCheck::Syntax), entry.syntax) << entry.text;
    }
}

}  // namespace
}  // namespace quorvane::json
