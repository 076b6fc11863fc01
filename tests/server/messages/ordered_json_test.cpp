/*
 * Checks that ordering a JSON value by copy and writing it straight out in order give the same
 * text, and that the direct writer respects a depth budget. Each row is parsed once and then takes
 * both routes, ordered_json followed by json::write and append_ordered_json alone, and both
 * results are compared with one expected string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "server/messages/ordered_json.hpp"

namespace quorvane::server {
namespace {

// Repeated keys are kept by the parse, so that dropping them is left to the code under test.
// EXPECT is used because an ASSERT cannot leave a function that returns a value.
json::Value parsed(const std::string& text) {
    auto value = json::parse(text, {128, json::DuplicateKeys::Keep});
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json::Value();
}

struct OrderedRow {
    std::string text;
    std::string ordered;
};

// The copy and the writer agree: both are the ordered map of the value.
TEST(OrderedJson, SortsKeysByByteAndKeepsTheLastRepeat) {
    const std::vector<OrderedRow> rows = {
        {"[3,1,2]", "[3,1,2]"},
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
        // Byte order: upper case before lower case, a prefix before its extensions, UTF-8 last.
        {R"({"ab":1,"a":2,"B":3,"é":4,"~":5})", R"({"B":3,"a":2,"ab":1,"~":5,"é":4})"},
        {R"([{"y":{"d":1,"c":2},"x":[{"f":1,"e":2}]}])", R"([{"x":[{"e":2,"f":1}],"y":{"c":2,"d":1}}])"},
        {R"({"k":{"z":1},"k":{"y":2}})", R"({"k":{"y":2}})"},
    };
    for (const OrderedRow& row : rows) {
        const json::Value value = parsed(row.text);
        EXPECT_EQ(json::write(ordered_json(value)), row.ordered) << row.text;
        std::string written;
        ASSERT_TRUE(append_ordered_json(written, value, 128));
        EXPECT_EQ(written, row.ordered) << row.text;
    }
}

// An array or object costs one level even when empty: [[{}]] passes with 3 and fails with 2, while
// a bare 5 needs 0. The writer appends, so the text is cleared between calls.
TEST(OrderedJson, WritesNoDeeperThanItsBudget) {
    const json::Value value = parsed("[[{}]]");
    std::string written;
    EXPECT_TRUE(append_ordered_json(written, value, 3));
    EXPECT_EQ(written, "[[{}]]");
    written.clear();
    EXPECT_FALSE(append_ordered_json(written, value, 2));
    written.clear();
    EXPECT_TRUE(append_ordered_json(written, json::Value(5), 0));
    EXPECT_EQ(written, "5");
}

}  // namespace
}  // namespace quorvane::server
