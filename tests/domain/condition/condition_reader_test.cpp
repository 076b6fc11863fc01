/*
 * Checks how conditions are read from JSON, both straight from text with parse_raw_condition and
 * from an already parsed value with deserialize_raw_condition_from_value. The tests cover the
 * spellings that mean the same condition, the exact wording and position of errors, which of
 * several faults is reported, the nesting limit and damaged text. Small helpers splice fragments
 * into an otherwise valid condition, so that a reported fault belongs to the fragment. The value
 * reader is measured against the text reader, so a change to the rules of one has to be made in
 * the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/condition.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::domain {
namespace {

// The baseline for the equivalence table: object form throughout, tags as strings, and neither
// args nor action.
const std::string canonical_predicate =
    R"({"type":"predicate","source":{"group":"g","key":"k"},"op":"eq","operand":{"type":"string","value":"on"}})";

// For text that has to read. On failure it records the text with the reader's error and returns a
// default condition, so the caller can go on without touching an empty result. The EXPECT matters
// even where two reads are compared, since two defaults from two failures could be equal.
RawCondition read(const std::string& text) {
    auto condition = parse_raw_condition(text);
    EXPECT_TRUE(condition.has_value()) << text << "\n  -> " << (condition ? "" : condition.error().text());
    return condition ? *condition : RawCondition{};
}

// For text that has to fail. Accepted text gives a marker that matches no expected error, so a
// wrong acceptance shows up as a plain string mismatch. The returned text includes the position
// when the error has one.
std::string read_error(const std::string& text) {
    auto condition = parse_raw_condition(text);
    if (condition) {
        return "<read>";
    }
    return condition.error().text();
}

RawCondition predicate(RawSourceRef source, ConditionOp op, RawOperand operand) {
    return RawCondition{RawCondition::Predicate{std::move(source), op, std::move(operand)}};
}

TEST(ConditionReader, ReadsTheEditorsPredicateInsideAnAnd) {
    const RawCondition condition = read(R"({"type":"and","conditions":[)" + canonical_predicate + "]}");
    // The if_ accessors give null when the condition is of another kind, so each is asserted
    // before it is followed.
    ASSERT_NE(condition.if_and(), nullptr);
    ASSERT_EQ(condition.if_and()->conditions.size(), 1u);
    const auto* inner = condition.if_and()->conditions[0].if_predicate();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->source.group, "g");
    EXPECT_EQ(inner->source.key, "k");
    // A member left out of the source is no fault: args become null and the action has no value.
    EXPECT_TRUE(inner->source.args.is_null());
    EXPECT_FALSE(inner->source.action.has_value());
    EXPECT_EQ(inner->op, ConditionOp::Eq);
    ASSERT_NE(inner->operand.if_string(), nullptr);
    EXPECT_EQ(*inner->operand.if_string(), "on");
}

// Every row reads exactly as its canonical form.
TEST(ConditionReader, AcceptsEveryEquivalentForm) {
    struct Row {
        std::string text;
        std::string canonical;
    };
    // The array form lists the tag first and then the fields in order; a source is group, key,
    // args, action, of which the last two may be left out. In a nested condition index 0 is
    // "predicate" and 1 is "and", so [[1,[]]] is a list holding one empty "and". For the operator,
    // index 0 is "eq".
    const std::vector<Row> rows = {
        // Members in any order, the tag last, the operand's value before its type.
        {R"({"op":"eq","operand":{"value":"on","type":"string"},"source":{"key":"k","group":"g"},"type":"predicate"})",
         canonical_predicate},
        // Whitespace of every kind around tokens.
        {" \t\r\n" + canonical_predicate + "\n ", canonical_predicate},
        // Unknown members are passed over at every level, whatever they hold.
        {R"({"comment":1,"type":"predicate","source":{"group":"g","comment":[{}],"key":"k"},"op":"eq",)"
         R"("operand":{"comment":null,"type":"string","value":"on"}})",
         canonical_predicate},
        // Operator and operand tag as one-member objects with null or an empty object.
        {R"({"type":"predicate","source":{"group":"g","key":"k"},"op":{"eq":null},"operand":{"type":{"string":{}},"value":"on"}})",
         canonical_predicate},
        {R"({"type":"predicate","source":{"group":"g","key":"k"},"op":{"eq":{}},"operand":{"type":{"string":null},"value":"on"}})",
         canonical_predicate},
        // The operator by its index.
        {R"({"type":"predicate","source":{"group":"g","key":"k"},"op":0,"operand":{"type":"string","value":"on"}})",
         canonical_predicate},
        // Array forms at every level.
        {R"(["predicate",{"group":"g","key":"k"},"eq",{"type":"string","value":"on"}])", canonical_predicate},
        {R"(["predicate",["g","k"],"eq",["string","on"]])", canonical_predicate},
        {R"(["predicate",["g","k",null],"eq",["string","on"]])", canonical_predicate},
        {R"(["predicate",["g","k",null,null],"eq",["string","on"]])", canonical_predicate},
        // A source whose action is null has none; args written as null are null.
        {R"({"type":"predicate","source":{"group":"g","key":"k","args":null,"action":null},"op":"eq","operand":{"type":"string","value":"on"}})",
         canonical_predicate},
        // Nested conditions may name their tag by index; the array form of "and".
        {R"({"type":"and","conditions":[{"type":0,"source":{"group":"g","key":"k"},"op":"eq","operand":["string","on"]}]})",
         R"({"type":"and","conditions":[)" + canonical_predicate + "]}"},
        {R"(["and",[)" + canonical_predicate + "]]",
         R"({"type":"and","conditions":[)" + canonical_predicate + "]}"},
        {R"({"type":"and","conditions":[[1,[]]]})",
         R"({"type":"and","conditions":[{"type":"and","conditions":[]}]})"},
        // An integer number operand is the nearest double.
        {R"(["predicate",["g","k"],"gt",{"type":"number","value":3}])",
         R"(["predicate",["g","k"],"gt",{"type":"number","value":3.0}])"},
        {R"(["predicate",["g","k"],"lt",["number",-2]])",
         R"(["predicate",["g","k"],{"lt":null},["number",-2e0]])"},
    };
    for (const Row& row : rows) {
        // Both sides go through the same reader, so this shows only that they agree; the values
        // themselves are pinned by the tests before and after this one.
        EXPECT_EQ(read(row.text), read(row.canonical)) << row.text;
    }
}

TEST(ConditionReader, ReadsPayloadsOfEveryKind) {
    // The JSON integer 3 has to arrive as the double 3.0, since a number operand has no integer
    // kind.
    EXPECT_EQ(read(R"(["predicate",["g","k"],"gte",{"type":"number","value":3}])"),
              predicate(RawSourceRef{"g", "k", {}, {}}, ConditionOp::Gte, RawOperand{3.0}));
    EXPECT_EQ(read(R"(["predicate",["g","k"],"notEq",["bool",true]])"),
              predicate(RawSourceRef{"g", "k", {}, {}}, ConditionOp::NotEq, RawOperand{true}));
    EXPECT_EQ(read(R"(["predicate",["g","k"],"lte",["source",{"group":"h","key":"j","action":""}]])"),
              predicate(RawSourceRef{"g", "k", {}, {}}, ConditionOp::Lte,
                        RawOperand{RawSourceRef{"h", "j", {}, std::string()}}));
    // Args are passed through untouched.
    const RawCondition with_args = read(
        R"(["predicate",{"group":"g","key":"k","args":{"b":[1,"x"]},"action":"press"},"eq",["string",""]])");
    const auto& source = with_args.if_predicate()->source;
    // Compared as a parsed tree, so the nested array and its mix of number and string must survive
    // as they were written.
    EXPECT_EQ(source.args, *json::parse(R"({"b":[1,"x"]})"));
    EXPECT_EQ(source.action, std::optional<std::string>("press"));
}

TEST(ConditionReader, KeepsNestedListsInArrayOrder) {
    // The outer list has two entries. The first goes down through two more "and" levels to the
    // predicates a and b, the second is an "and" with nothing in it.
    const RawCondition condition =
        read(R"({"type":"and","conditions":[{"type":"and","conditions":[{"type":"and","conditions":[)"
             R"(["predicate",["g","a"],"eq",["string","1"]],["predicate",["g","b"],"eq",["string","2"]]]}]},)"
             R"({"type":"and","conditions":[]}]})");
    const auto& outer = condition.if_and()->conditions;
    // Asserted before the entries are indexed, since a shorter list would make the next lines read
    // past its end.
    ASSERT_EQ(outer.size(), 2u);
    // An empty "and" is kept as an entry of its own, not dropped or merged into its neighbour.
    EXPECT_TRUE(outer[1].if_and()->conditions.empty());
    const auto& innermost = outer[0].if_and()->conditions[0].if_and()->conditions;
    ASSERT_EQ(innermost.size(), 2u);
    EXPECT_EQ(innermost[0].if_predicate()->source.key, "a");
    EXPECT_EQ(innermost[1].if_predicate()->source.key, "b");
}

// A valid source for the helpers below, so that a fault in their result comes from the operand or
// operator under test.
const std::string source = R"({"group":"g","key":"k"})";

// The operand is pasted in as raw JSON and not checked, so callers can pass a wrong shape such as
// [] as easily as a valid one. A string operand has to bring its own quotes.
std::string with_operand(const std::string& operand) {
    return R"({"type":"predicate","source":)" + source + R"(,"op":"eq","operand":)" + operand + "}";
}

// Works like with_operand for the operator: with_op("6") gives the index 6, while a name needs
// quotes inside the argument. The operand is a valid bool in array form, leaving the operator as
// the one thing that can be at fault.
std::string with_op(const std::string& op) {
    return R"({"type":"predicate","source":)" + source + R"(,"op":)" + op + R"(,"operand":["bool",true]})";
}

// The same again for the source, which may be an object, an array or something that is neither,
// such as null.
std::string with_source(const std::string& source_text) {
    return R"({"type":"predicate","source":)" + source_text + R"(,"op":"eq","operand":["bool",true]})";
}

// These texts are all well-formed JSON with an accepted outer tag, so the fault lies in the fields
// or in a nested condition. Such errors carry no line or column, unlike those of the next test.
TEST(ConditionReader, RejectsFieldFaultsWithoutPosition) {
    struct Row {
        std::string text;
        std::string error;
    };
    // Names are matched with their case, so "And", "LT" and "Eq" are unknown. Lengths of a
    // condition array leave out the tag: ["predicate"] has length 0 and ["predicate",["g","k"]]
    // length 1. An operand array counts its tag, so ["bool"] has length 1 and ["bool",true,1]
    // length 3. An operator may be an index from 0 to 5, but an operand's type may not be an index
    // at all. A repeated source is refused as a duplicate although its second value {} lacks
    // fields too.
    const std::vector<Row> rows = {
        {R"({"type":"and"})", "missing field `conditions`"},
        {R"({"type":"and","conditions":{}})", "invalid type: map, expected a sequence"},
        {R"({"type":"and","conditions":["x"]})",
         R"(invalid type: string "x", expected internally tagged enum RawCondition)"},
        {R"({"type":"and","conditions":[null]})",
         "invalid type: null, expected internally tagged enum RawCondition"},
        {R"({"type":"and","conditions":[{}]})", "missing field `type`"},
        {R"({"type":"and","conditions":[{"type":2}]})",
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {R"({"type":"and","conditions":[{"type":-1}]})",
         "invalid type: integer `-1`, expected variant identifier"},
        {R"({"type":"and","conditions":[{"type":"And"}]})",
         "unknown variant `And`, expected `predicate` or `and`"},
        {R"({"type":"and","conditions":[{"type":"and","type":"and"}]})", "duplicate field `type`"},
        {R"({"type":"and","conditions":[],"conditions":[]})", "duplicate field `conditions`"},
        {R"({"type":"predicate","op":"eq","operand":["bool",true]})", "missing field `source`"},
        {R"({"type":"predicate","source":{"group":"g","key":"k"},"operand":["bool",true]})",
         "missing field `op`"},
        {R"({"type":"predicate","source":{"group":"g","key":"k"},"op":"eq"})", "missing field `operand`"},
        {R"({"type":"predicate","source":{"group":"g","key":"k"},"source":{},"op":"eq"})",
         "duplicate field `source`"},
        {with_op(R"("LT")"), "unknown variant `LT`, expected one of `eq`, `notEq`, `gt`, `gte`, `lt`, `lte`"},
        {with_op(R"("noteq")"),
         "unknown variant `noteq`, expected one of `eq`, `notEq`, `gt`, `gte`, `lt`, `lte`"},
        {with_op("6"), "invalid value: integer `6`, expected variant index 0 <= i < 6"},
        {with_op("1.5"), "invalid type: floating point `1.5`, expected variant identifier"},
        {with_op("{}"), "invalid value: map, expected map with a single key"},
        {with_op(R"({"eq":null,"lt":null})"), "invalid value: map, expected map with a single key"},
        {with_op(R"({"eq":1})"), "invalid type: integer `1`, expected unit"},
        {with_op(R"({"Eq":null})"),
         "unknown variant `Eq`, expected one of `eq`, `notEq`, `gt`, `gte`, `lt`, `lte`"},
        {with_op("true"), "invalid type: boolean `true`, expected string or map"},
        {with_operand(R"({"type":"number","value":"3"})"), R"(invalid type: string "3", expected f64)"},
        {with_operand(R"({"type":"string","value":3})"), "invalid type: integer `3`, expected a string"},
        {with_operand(R"({"type":"bool","value":"true"})"),
         R"(invalid type: string "true", expected a boolean)"},
        {with_operand(R"({"type":"source","value":"g.k"})"),
         R"(invalid type: string "g.k", expected struct RawSourceRef)"},
        {with_operand(R"({"type":"number"})"), "missing field `value`"},
        {with_operand(R"({"value":1})"), "missing field `type`"},
        {with_operand(R"({"comment":1})"), "missing field `type`"},
        {with_operand(R"({"type":"number","type":"number","value":1})"), "duplicate field `type`"},
        {with_operand(R"({"type":"number","value":1,"type":"number"})"), "duplicate field `type`"},
        {with_operand(R"({"value":1,"value":2,"type":"number"})"), "duplicate field `value`"},
        {with_operand(R"({"type":"number","value":1,"value":2})"), "duplicate field `value`"},
        {with_operand(R"({"type":"text","value":1})"),
         "unknown variant `text`, expected one of `string`, `number`, `bool`, `source`"},
        {with_operand(R"({"type":1,"value":1})"), "invalid type: integer `1`, expected string or map"},
        {with_operand(R"("on")"), R"(invalid type: string "on", expected adjacently tagged enum RawOperand)"},
        {with_operand(R"(["bool",true,1])"), "invalid length 3, expected 2 elements in sequence"},
        {with_operand(R"(["bool"])"), "invalid length 1, expected adjacently tagged enum RawOperand"},
        {with_operand("[]"), "invalid length 0, expected adjacently tagged enum RawOperand"},
        {with_source(R"({"group":"g"})"), "missing field `key`"},
        {with_source(R"({"key":"k"})"), "missing field `group`"},
        {with_source(R"({"group":5,"key":"k"})"), "invalid type: integer `5`, expected a string"},
        {with_source(R"({"group":"g","key":"k","action":5})"),
         "invalid type: integer `5`, expected a string"},
        {with_source(R"({"group":"g","group":"g","key":"k"})"), "duplicate field `group`"},
        {with_source(R"(["g"])"), "invalid length 1, expected struct RawSourceRef with 4 elements"},
        {with_source(R"(["g","k",null,null,1])"), "invalid length 5, expected 4 elements in sequence"},
        {with_source("null"), "invalid type: null, expected struct RawSourceRef"},
        {R"(["predicate",["g","k"],"eq",["bool",true],1])",
         "invalid length 4, expected 3 elements in sequence"},
        {R"(["predicate",["g","k"]])",
         "invalid length 1, expected struct variant RawCondition::Predicate with 3 elements"},
        {R"(["predicate"])",
         "invalid length 0, expected struct variant RawCondition::Predicate with 3 elements"},
        {R"(["and"])", "invalid length 0, expected struct variant RawCondition::And with 1 element"},
        {R"(["and",[],[]])", "invalid length 2, expected 1 element in sequence"},
    };
    for (const Row& row : rows) {
        auto condition = parse_raw_condition(row.text);
        // An assertion, because the checks below ask for the error, which is there only after a
        // failed read.
        ASSERT_FALSE(condition.has_value()) << row.text;
        EXPECT_EQ(condition.error().text(), row.error) << row.text;
        // Checked on the error itself and not just through its text, so callers can tell from the
        // missing position that the JSON was well formed.
        EXPECT_FALSE(condition.error().position.has_value()) << row.text;
    }
}

// Faults of the JSON syntax and of the outermost tag carry a line and a column, and both are part
// of the compared string.
TEST(ConditionReader, RejectsFaultsOfTheTextWithTheirPosition) {
    struct Row {
        std::string text;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"null", "invalid type: null, expected internally tagged enum RawCondition at line 1 column 4"},
        {R"("and")",
         R"(invalid type: string "and", expected internally tagged enum RawCondition at line 1 column 5)"},
        {"12 ",
         "invalid type: integer `12`, expected internally tagged enum RawCondition at line 1 column 2"},
        {"{}", "missing field `type` at line 1 column 2"},
        {"[]", "missing field `type` at line 1 column 2"},
        {R"({"type":"Predicate"})",
         "unknown variant `Predicate`, expected `predicate` or `and` at line 1 column 19"},
        {"{\n  \"type\": \"nope\"\n}",
         "unknown variant `nope`, expected `predicate` or `and` at line 2 column 16"},
        // The outer tag is a string only; the index form is for nested conditions.
        {R"({"type":0})", "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
        {R"({"type": [1]})", "invalid type: sequence, expected variant identifier at line 1 column 9"},
        {R"([{"a":1}])", "invalid type: map, expected variant identifier at line 1 column 1"},
        {R"(["bogus",1])", "unknown variant `bogus`, expected `predicate` or `and` at line 1 column 8"},
        {R"({"type":"and","type":"and","conditions":[]})", "duplicate field `type` at line 1 column 20"},
        {R"({"type":"and","conditions":[]} x)", "trailing characters at line 1 column 32"},
        {R"({"type":"and","conditions":[]}{})", "trailing characters at line 1 column 31"},
        {R"({"type":"and","conditions":[tru]})", "expected ident at line 1 column 32"},
        {R"({"type":"and","conditions":[1,]})", "trailing comma at line 1 column 31"},
        {"{\"type\":\"and\",\"conditions\":[\"\xff\"]}", "invalid unicode code point at line 1 column 30"},
        {R"(["predicate",["g","k"],"eq",["number",1e400]])", "number out of range at line 1 column 43"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(read_error(row.text), row.error) << row.text;
    }
}

// Faults come in the order a reader streaming the text meets them: syntax before fields, the
// outer tag as soon as it is read, fields before trailing characters.
TEST(ConditionReader, ReportsFaultsInReadingOrder) {
    struct Row {
        std::string text;
        std::string error;
    };
    // Fields are judged after the whole object has been read: in the first row "conditions" is a
    // map, yet the broken literal after it is reported, at the brace in column 38. The outer tag
    // is judged as soon as it is reached, so {"type":"bogus","x":tru} stops at the closing quote
    // of "bogus", column 15, and the broken literal is not seen. With {"type":"and"} x the object
    // is complete, so the missing field is named before the stray x.
    const std::vector<Row> rows = {
        // A syntax fault anywhere comes before a fault of the fields.
        {R"({"type":"and","conditions":{},"x":tru})", "expected ident at line 1 column 38"},
        {R"({"x":tru,"type":"bogus"})", "expected ident at line 1 column 9"},
        // A fault of the outer tag comes before a later syntax fault.
        {R"({"type":"bogus","x":tru})",
         "unknown variant `bogus`, expected `predicate` or `and` at line 1 column 15"},
        {R"({"x":[1,{"y":2}],"type":5,"z":)",
         "invalid type: integer `5`, expected variant identifier at line 1 column 25"},
        {R"({"type":{"a":)", "invalid type: map, expected variant identifier at line 1 column 8"},
        {R"({"type":"and","type")", "duplicate field `type` at line 1 column 20"},
        {R"(["bogus",)", "unknown variant `bogus`, expected `predicate` or `and` at line 1 column 8"},
        // A valid tag lets the later syntax fault through.
        {R"({"type":"and","conditions":[] ,)", "EOF while parsing an object at line 1 column 31"},
        // Fields and the outer tag come before trailing characters.
        {R"({"type":"and"} x)", "missing field `conditions`"},
        {R"({"type":"nope"} x)", "unknown variant `nope`, expected `predicate` or `and` at line 1 column 14"},
        {"null x", "invalid type: null, expected internally tagged enum RawCondition at line 1 column 4"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(read_error(row.text), row.error) << row.text;
    }
}

// Gives 2 + arrays levels. At least one array is needed, since with none the member would have no
// value and the text would not be JSON.
std::string nested_args(std::size_t arrays) {
    // The outer object and the source object are two levels; each array adds one.
    return R"({"type":"predicate","source":{"group":"g","key":"k","args":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + R"(},"op":"eq","operand":["bool",true]})";
}

// Opens all the levels first and closes them afterwards, leaving the innermost list empty. Each
// "and" adds two levels, its object and its list, so a depth of 64 makes 128; a depth of 0 gives
// empty text.
std::string nested_ands(std::size_t depth) {
    std::string text;
    for (std::size_t level = 0; level < depth; ++level) {
        text += R"({"type":"and","conditions":[)";
    }
    for (std::size_t level = 0; level < depth; ++level) {
        text += "]}";
    }
    return text;
}

TEST(ConditionReader, Reads127LevelsAndRefusesThe128th) {
    // 2 + 125 = 127 levels, the deepest text that reads.
    EXPECT_TRUE(parse_raw_condition(nested_args(125)).has_value());
    const std::string too_deep = nested_args(126);
    // The text before the first bracket is 59 characters long, so the 126th bracket, which opens
    // level 128, stands at column 59 + 126 = 185. Any change to the fixed part of nested_args
    // moves this number.
    EXPECT_EQ(read_error(too_deep), "recursion limit exceeded at line 1 column 185");

    // Each "and" is an object holding an array: 63 of them and one more object make 127 levels.
    const std::string deepest = nested_ands(63).insert(63 * 28, R"({"type":"and","conditions":5})");
    EXPECT_EQ(read_error(deepest), "invalid type: integer `5`, expected a sequence");
    // The first 24 characters are exactly the message; the cut leaves out the position that
    // follows it.
    EXPECT_EQ(read_error(nested_ands(64)).substr(0, 24), "recursion limit exceeded");
}

// Takes the same conditions through json::parse first, so that the reader is given a tree instead
// of text. Results are compared with the text reader, and errors with the same wording.
TEST(ConditionReader, ReadsAParsedValueByTheSameRules) {
    const std::vector<std::string> accepted = {
        canonical_predicate,
        R"(["and",[[0,["g","k"],{"gte":{}},["number",2]]]])",
        nested_args(125),
    };
    for (const std::string& text : accepted) {
        // Duplicates must be kept in the tree, because it is the condition reader that has to
        // report them. The same options serve the rejected list below, where a repeated "type"
        // depends on it.
        auto value = json::parse(text, {.depth_budget = 128, .duplicate_keys = json::DuplicateKeys::Keep});
        ASSERT_TRUE(value.has_value()) << text;
        auto from_value = deserialize_raw_condition_from_value(*value);
        ASSERT_TRUE(from_value.has_value()) << text << " -> " << from_value.error().text();
        // The text reader serves as the reference, so this holds only as long as both accept the
        // same spellings.
        EXPECT_EQ(*from_value, read(text));
    }
    // The outer tag may not be an index here either, just as in text. Even faults that carry a
    // position when read from text, such as null or a wrong outer tag, have none here, since a
    // value knows nothing of lines and columns.
    const std::vector<std::pair<std::string, std::string>> rejected = {
        {"null", "invalid type: null, expected internally tagged enum RawCondition"},
        {R"({"type":0})", "invalid type: integer `0`, expected variant identifier"},
        {R"({"type":"and","type":"and","conditions":[]})", "duplicate field `type`"},
        {"{}", "missing field `type`"},
        {R"({"type":"and","conditions":[{"type":"predicate"}]})", "missing field `source`"},
    };
    for (const auto& [text, error] : rejected) {
        auto value = json::parse(text, {.depth_budget = 128, .duplicate_keys = json::DuplicateKeys::Keep});
        ASSERT_TRUE(value.has_value()) << text;
        auto from_value = deserialize_raw_condition_from_value(*value);
        ASSERT_FALSE(from_value.has_value()) << text;
        EXPECT_EQ(from_value.error().text(), error);
        EXPECT_FALSE(from_value.error().position.has_value());
    }
}

// Both readers count the same unit, JSON levels (args and ignored members included), and share
// one boundary: 127 levels read, the 128th fails before any field is looked at.
TEST(ConditionReader, TextAndValueReadersShareTheNestingLimit) {
    // Puts the inner text inside the given number of "and" conditions, which adds two levels for
    // each. The total is 2 * ands plus the levels of the inner text itself.
    const auto ands_around = [](std::size_t ands, const std::string& inner) {
        std::string text;
        for (std::size_t level = 0; level < ands; ++level) text += R"({"type":"and","conditions":[)";
        text += inner;
        for (std::size_t level = 0; level < ands; ++level) text += "]}";
        return text;
    };
    // Hides the depth in a member the reader ignores. The object is one level and each array one
    // more, while "conditions" reaches only level 2, so the ignored member alone decides the
    // result. With 126 arrays the total is 127 and with 127 it is 128.
    const auto commented = [](std::size_t arrays) {
        return R"({"comment":)" + std::string(arrays, '[') + std::string(arrays, ']') +
               R"(,"type":"and","conditions":[]})";
    };
    // Three levels deep: the condition, its source and the empty args array. The array counts
    // although it holds nothing, so 62 conditions around it make 2 * 62 + 3 = 127.
    const std::string predicate_with_empty_args =
        R"({"type":"predicate","source":{"group":"g","key":"k","args":[]},"op":"eq","operand":["bool",true]})";
    const std::string too_deep = "recursion limit exceeded";
    struct Row {
        std::string text;
        std::string error;  // empty when the condition reads
    };
    // The rows with field faults stay at 127 levels, so the limit does not get in first: 62
    // conditions around an "and" whose list holds [] make 124 + 3, and the [] then lacks its tag.
    // With one more array inside, the total is 128 and the limit is reported instead.
    const std::vector<Row> rows = {
        {nested_args(125), ""},                                                           // 2 + 125
        {nested_args(126), too_deep},                                                     // 2 + 126
        {ands_around(62, predicate_with_empty_args), ""},                                 // 2 * 62 + 3
        {ands_around(62, R"({"type":"and","conditions":[[[]]]})"), too_deep},             // 2 * 62 + 4
        {ands_around(63, R"({"type":"and","conditions":[]})"), too_deep},                 // 2 * 63 + 2
        // Faults of the fields at 127 levels are the same for both readers.
        {ands_around(62, R"({"type":"and","conditions":[[]]})"), "missing field `type`"},
        {ands_around(63, R"({"type":"and","conditions":"x"})"),
         "invalid type: string \"x\", expected a sequence"},
        {commented(126), ""},                                                             // 1 + 126
        {commented(127), too_deep},                                                       // 1 + 127
    };
    for (const Row& row : rows) {
        const auto from_text = parse_raw_condition(row.text);
        // A reader with room to spare builds the tree that the value reader is given.
        auto value = json::parse(row.text, {.depth_budget = 512, .duplicate_keys = json::DuplicateKeys::Keep});
        // The budget of 512 is well above the 128 levels of the deepest row. If it were near the
        // limit, the parser could refuse the text and the value reader would not be tried.
        ASSERT_TRUE(value.has_value()) << row.text;
        const auto from_value = deserialize_raw_condition_from_value(*value);
        // Used in the failure messages only, where it shows on which side of the limit a failing
        // row lies.
        const std::size_t levels = json::nesting_depth(*value, 512);
        if (row.error.empty()) {
            ASSERT_TRUE(from_text.has_value()) << levels << " levels: " << from_text.error().text();
            ASSERT_TRUE(from_value.has_value()) << levels << " levels: " << from_value.error().text();
            // Success alone is not enough: the two readers must also build equal conditions.
            EXPECT_EQ(*from_value, *from_text);
            continue;
        }
        ASSERT_FALSE(from_text.has_value()) << levels << " levels";
        ASSERT_FALSE(from_value.has_value()) << levels << " levels";
        // Only the message is compared for the text reader, because its limit error also carries a
        // position. The value reader has none, so there the full text can be compared.
        EXPECT_EQ(from_text.error().message, row.error) << levels << " levels";
        EXPECT_EQ(from_value.error().text(), row.error) << levels << " levels";
    }
}

// The value is put together in memory, where no parser limit holds it back, so the reader has to
// stop by itself before its recursion grows with the input.
TEST(ConditionReader, RefusesAValueBuiltDeeperThanTheLimitWithoutCrashing) {
    // The starting condition has two levels, its object and its empty list. Each of the 1000 turns
    // below adds two more, which makes 2002.
    json::Value condition = *json::parse(R"({"type":"and","conditions":[]})");
    for (int level = 0; level < 1000; ++level) {
        json::Array list;
        // The condition so far is moved into the new list and gets a new value at the end of the
        // turn, so the growing tree is not copied each time.
        list.push_back(std::move(condition));
        json::Object wrapper;
        wrapper.add("type", "and");
        wrapper.add("conditions", std::move(list));
        condition = std::move(wrapper);
    }
    auto read = deserialize_raw_condition_from_value(condition);
    ASSERT_FALSE(read.has_value());
    // The whole text is compared and ends after the message, so this error has no position either.
    EXPECT_EQ(read.error().text(), "recursion limit exceeded");
}

}  // namespace
}  // namespace quorvane::domain

namespace quorvane::domain {
namespace {

// Every cut and every one-byte change of a real condition gives a condition or a clear error.
TEST(ConditionReader, NeverFailsSilentlyOnCutOrDamagedText) {
    // Packs many forms into one condition: an ignored member whose string holds an escaped quote
    // and a bracket, spaces around a colon, a unicode escape, nested args, a null action, an
    // operator as an object and an operand with its value before its type. Damage at any place
    // therefore lands in a different part of the reader.
    const std::string text =
        R"({"x":[1,{"y":"\"]"}],"type" : "and", "conditions":[["predicate",{"group":"g","key":"k\u00e9",)"
        R"("args":{"a":[true,null,-1.5e3]},"action":null},{"lt":{}},{"value":2,"type":"number"}]]})";
    // The undamaged text has to read, or the failures provoked below would prove nothing.
    ASSERT_TRUE(parse_raw_condition(text).has_value());
    // Brackets, quote, comma, colon and backslash change the structure; the space, digit, letter
    // and minus change what stands inside a token.
    const std::string replacements = "{}[]\",:\\ 0a-";
    // Stops short of the full length, so each prefix lacks at least the closing brace and has to
    // fail. The first cut, at 0, tries the empty text.
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
        auto read = parse_raw_condition(text.substr(0, cut));
        ASSERT_FALSE(read.has_value()) << cut;
        EXPECT_FALSE(read.error().message.empty());
        for (char replacement : replacements) {
            std::string damaged = text;
            // Overwrites one character in place, so the length stays the same. The replacement can
            // equal what was there, which leaves the text valid.
            damaged[cut] = replacement;
            auto damaged_read = parse_raw_condition(damaged);
            // Success is allowed, since damage can give another valid condition: turning the group
            // "g" into "0" still reads. Only a failure is checked, and it must come with a
            // message.
            if (!damaged_read) {
                EXPECT_FALSE(damaged_read.error().message.empty()) << damaged;
            }
        }
    }
}

}  // namespace
}  // namespace quorvane::domain
