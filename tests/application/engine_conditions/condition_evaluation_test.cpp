/*
 * Checks how a condition is decided, from comparing two values up to a whole tree of predicates
 * joined by "and". The first tests call the comparison directly. The fixture tests build
 * conditions from small helpers and run the check as a task against two resolvers that answer from
 * a map and count their calls. Those counts show what was asked, how often, and what was skipped,
 * while a log capture shows the reason given for a false result. Because the counts add up within
 * a test, a test with several checks has to allow for or reset what the earlier ones left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "application/engine/condition_evaluation.hpp"
#include "domain/run_store.hpp"
#include "domain/value_source.hpp"
#include "kit/log/log.hpp"
#include "support/application/run_task.hpp"

namespace quorvane::application {
namespace {

using domain::ConditionOp;
using V = ScalarValue;

// The log assertions match on this target as well as on level, message and fields, so it must
// equal the one the condition code logs under.
constexpr std::string_view conditions_target = "application::services::action_service";

// Answers from a fixed map by key, at once, and counts every call.
class CountingResolver final : public domain::ValueSourceResolver {
public:
    explicit CountingResolver(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    // The completion runs inside this call, before it returns. A key that is not in the map is
    // answered with nullopt, just like a key stored with nullopt, so a test can't tell the two
    // apart by the answer.
    void resolve(std::optional<std::int32_t>, const domain::SourceRef& source,
                 Completion completion) override {
        // Counted before the lookup, so a question that ends in nullopt counts too.
        ++calls;
        const auto found = answers.find(source.key);
        completion(found == answers.end() ? std::nullopt : found->second);
    }
    std::map<std::string, std::optional<V>> answers;
    // Atomic, so the count stays right whichever thread resolves. The map has no such protection
    // and is filled before a check starts.
    std::atomic<int> calls{0};

private:
    std::string name_;
};

// One row of the table, read as "left op right gives expected". The name is only used to label a
// failure.
struct CompareCase {
    std::string name;
    V left;
    ConditionOp op;
    V right;
    bool expected;
};

// Two texts know only equality, so "10" > "9" is false although both look like numbers. A text
// against a number or boolean is read as that type first. If it can't be read, the result is false
// for NotEq as well: "one" differs from 1.0, yet the row expects false. NotEq is therefore not the
// negation of Eq. Underflow reads as zero, but overflow makes the text unreadable.
TEST(CompareValueSources, FollowsTheCoercionTable) {
    const std::vector<CompareCase> cases = {
        {"texts equal", V("a"), ConditionOp::Eq, V("a"), true},
        {"texts differ by case", V("a"), ConditionOp::NotEq, V("A"), true},
        {"texts never order", V("b"), ConditionOp::Gt, V("a"), false},
        {"numeric-looking texts never order", V("10"), ConditionOp::Gt, V("9"), false},
        {"padded text reads as a number", V(" 12.5\t"), ConditionOp::Eq, V(12.5), true},
        {"text with trailing letters is no number", V("12.5abc"), ConditionOp::Eq, V(12.5), false},
        {"infinity text is no number", V("inf"), ConditionOp::Gt, V(1.0), false},
        {"nan text is no number", V("NaN"), ConditionOp::NotEq, V(1.0), false},
        {"text with exponent", V("1e3"), ConditionOp::Gte, V(1000.0), true},
        {"text below", V("-2"), ConditionOp::Lt, V(0.0), true},
        {"underflowing text reads as zero", V("1e-400"), ConditionOp::Eq, V(0.0), true},
        {"underflowing negative text reads as zero", V(" -1e-400"), ConditionOp::Eq, V(0.0), true},
        {"far underflowing text reads as zero", V("0.5e-99999999999999999999"), ConditionOp::Eq, V(0.0),
         true},
        {"subnormal text reads as itself", V("4.9406564584124654e-324"), ConditionOp::Eq,
         V(std::numeric_limits<double>::denorm_min()), true},
        {"subnormal text is above zero", V("1e-310"), ConditionOp::Gt, V(0.0), true},
        {"overflowing text is no number", V("1e400"), ConditionOp::NotEq, V(0.0), false},
        {"far overflowing text is no number", V("-0.1e99999999999999999999"), ConditionOp::Lt, V(0.0), false},
        {"number against text", V(1.0), ConditionOp::Eq, V("1"), true},
        {"number against non-number text", V(1.0), ConditionOp::NotEq, V("one"), false},
        {"upper-case true reads as a boolean", V("TRUE"), ConditionOp::Eq, V(true), true},
        {"yes is no boolean", V("yes"), ConditionOp::Eq, V(true), false},
        {"yes is no boolean for notEq either", V("yes"), ConditionOp::NotEq, V(true), false},
        {"empty text is no boolean", V(""), ConditionOp::Eq, V(false), false},
        {"boolean against text", V(false), ConditionOp::Eq, V(" false "), true},
        {"booleans never order", V(true), ConditionOp::Gt, V(false), false},
        {"booleans equal", V(true), ConditionOp::Eq, V(true), true},
        {"booleans differ", V(true), ConditionOp::NotEq, V(false), true},
        {"no rounding tolerance", V(0.30000000000000004), ConditionOp::Eq, V(0.3), false},
        {"gt", V(3.0), ConditionOp::Gt, V(2.0), true},
        {"gte equal", V(2.0), ConditionOp::Gte, V(2.0), true},
        {"lt", V(3.0), ConditionOp::Lt, V(2.0), false},
        {"lte", V(2.0), ConditionOp::Lte, V(2.0), true},
        {"notEq numbers", V(2.0), ConditionOp::NotEq, V(2.0), false},
    };
    for (const CompareCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(compare_value_sources(entry.left, entry.op, entry.right), entry.expected);
    }
}

// A number and a boolean are not converted into each other: 0.0 does not count as false, and even
// NotEq gives false. The warning shows each value with its type, left and right in the order they
// were passed.
TEST(CompareValueSources, ANumberAgainstABooleanIsALoggedMismatch) {
    log::CaptureSink sink;
    EXPECT_FALSE(compare_value_sources(V(1.0), ConditionOp::Eq, V(true)));
    EXPECT_FALSE(compare_value_sources(V(false), ConditionOp::NotEq, V(0.0)));
    EXPECT_TRUE(sink.contains(log::Level::Warn, conditions_target,
                              "Type mismatch between Value Sources, condition is false",
                              {{"left", "Number(1.0)"}, {"right", "Bool(true)"}}));
    EXPECT_TRUE(sink.contains(log::Level::Warn, conditions_target,
                              "Type mismatch between Value Sources, condition is false",
                              {{"left", "Bool(false)"}, {"right", "Number(0.0)"}}));
    // Drops the two warnings from above, so the empty list below speaks only for the number
    // against the text "1", a pair that converts without a warning.
    sink.clear();
    EXPECT_TRUE(compare_value_sources(V(1.0), ConditionOp::Eq, V("1")));
    EXPECT_TRUE(sink.events().empty());
}

// The arguments of the source are an empty object here. Without the last two parameters it is a
// plain variable with no action; run sources pass both.
domain::SourceRef source(std::string group, std::string key,
                         domain::SourceKind kind = domain::SourceKind::Variable,
                         std::optional<std::string> action = {}) {
    return domain::SourceRef{std::move(group), std::move(key), json::Value(json::Object()), kind,
                             std::move(action)};
}

// The right side may be a text, a number or another source, whichever the storage is given. Texts
// are passed as std::string, so that a literal is not left to convert on its own.
domain::Condition predicate(domain::SourceRef left, ConditionOp op, domain::Operand::Storage right) {
    return domain::Condition{
        domain::Condition::Predicate{std::move(left), op, domain::Operand{std::move(right)}}};
}

domain::Condition all(std::vector<domain::Condition> children) {
    return domain::Condition{domain::Condition::And{std::move(children)}};
}

// The "item" group has its own resolver, while the group "p" used in the tests has none and so
// reaches the fallback. The call counts of the two resolvers therefore tell which way a source
// went.
class ConditionCheck : public ::testing::Test {
protected:
    ConditionCheck() {
        // "missing" is a known key with no value, so the resolver is asked and answers nullopt.
        items->answers = {{"state", V("on")}, {"missing", std::nullopt}};
        plugin->answers = {{"level", V(4.0)}};
        registry.register_resolver(items);
        registry.set_fallback(plugin);
    }

    // Runs one whole decision to its end before returning, so counts and logs can be read straight
    // after. Passing nullopt checks a condition that belongs to no item.
    bool check(const domain::Condition& condition, std::optional<std::int32_t> item = 1) {
        return runner.run(check_condition(condition, item, registry, *store));
    }

    testing::TaskRunner runner{2};
    std::shared_ptr<CountingResolver> items = std::make_shared<CountingResolver>("item");
    std::shared_ptr<CountingResolver> plugin = std::make_shared<CountingResolver>("plugin");
    domain::ValueSourceResolverRegistry registry;
    std::shared_ptr<domain::RunStore> store = domain::RunStore::create();
};

TEST_F(ConditionCheck, EachSourceIsResolvedOncePerDecision) {
    const auto state = source("item", "state");
    const auto condition = all({predicate(state, ConditionOp::Eq, std::string("on")),
                                predicate(state, ConditionOp::NotEq, std::string("off")),
                                predicate(source("p", "level"), ConditionOp::Gt, source("item", "state"))});
    EXPECT_FALSE(check(condition));  // Number against a text that is no number
    EXPECT_EQ(items->calls.load(), 1);
    EXPECT_EQ(plugin->calls.load(), 1);
    // A new decision resolves afresh.
    EXPECT_TRUE(check(predicate(state, ConditionOp::Eq, std::string("on"))));
    // One call from the first decision and one from the second: answers are kept within a
    // decision, not between decisions.
    EXPECT_EQ(items->calls.load(), 2);
}

// An "and" with no children is true, also when nested, so it does not block its siblings. In the
// last check 4.0 >= 4.0 then decides.
TEST_F(ConditionCheck, AndShortCircuitsAndAnEmptyAndHolds) {
    EXPECT_TRUE(check(all({})));
    EXPECT_FALSE(check(all({predicate(source("item", "state"), ConditionOp::Eq, std::string("off")),
                            predicate(source("p", "level"), ConditionOp::Gt, 1.0)})));
    // The first predicate, "on" equal to "off", is false, so the level was not asked for at all.
    EXPECT_EQ(plugin->calls.load(), 0);
    EXPECT_TRUE(check(all({all({}), predicate(source("p", "level"), ConditionOp::Gte, 4.0)})));
}

// A missing value makes its predicate false on either side of the operator, and NotEq is no
// exception.
TEST_F(ConditionCheck, AbsentValuesMakeThePredicateFalseAndAreLoggedOncePerCheck) {
    log::CaptureSink sink;
    const auto missing = source("item", "missing");
    EXPECT_FALSE(check(all({predicate(missing, ConditionOp::NotEq, std::string("x"))})));
    EXPECT_FALSE(check(all({predicate(source("item", "state"), ConditionOp::Eq, missing)})));
    // The two checks above have already logged and counted the missing source, so both records
    // start again from zero.
    sink.clear();
    items->calls = 0;
    // Twice in one check: resolved and logged once.
    EXPECT_FALSE(check(all({predicate(source("p", "level"), ConditionOp::Gt, 0.0),
                            predicate(missing, ConditionOp::NotEq, std::string("x")),
                            predicate(missing, ConditionOp::Eq, std::string("x"))}),
                       std::nullopt));
    EXPECT_EQ(items->calls.load(), 1);
    // Counts the matching events, because contains would also be satisfied by two of them.
    std::size_t absent = 0;
    for (const auto& event : sink.events())
        absent += event.message == "Value source resolved to None, condition is false";
    EXPECT_EQ(absent, 1u);
    EXPECT_TRUE(sink.contains(log::Level::Info, conditions_target, "Value source resolved to None, condition is false",
                              {{"item_id", "None"}, {"group", "\"item\""}, {"key", "\"missing\""}}));
}

// Both sources use the group "p", which would reach the fallback resolver if they were plain
// variables. The value is stored under group, action and key, and a key that was not set gives
// false with its own log message.
TEST_F(ConditionCheck, RunSourcesReadTheRunStoreAndNeverAResolver) {
    store->set("p", "act", "out", V("done"));
    log::CaptureSink sink;
    EXPECT_TRUE(check(
        predicate(source("p", "out", domain::SourceKind::Run, "act"), ConditionOp::Eq, std::string("done")),
        std::nullopt));
    EXPECT_FALSE(check(
        predicate(source("p", "gone", domain::SourceKind::Run, "act"), ConditionOp::Eq, std::string("x")),
        std::nullopt));
    EXPECT_EQ(plugin->calls.load(), 0);
    EXPECT_TRUE(sink.contains(
        log::Level::Info, conditions_target, "Run variable absent from Run Store, condition is false",
        {{"item_id", "None"}, {"group", "\"p\""}, {"key", "\"gone\""}, {"action", "Some(\"act\")"}}));
}

// Uses a registry with neither a resolver nor a fallback, since the fixture's own would answer for
// "p". The item id is given, so the missing resolver is the reason for the false result.
TEST_F(ConditionCheck, AGroupWithoutAResolverIsFalse) {
    domain::ValueSourceResolverRegistry empty;
    log::CaptureSink sink;
    EXPECT_FALSE(
        runner.run(check_condition(predicate(source("p", "level"), ConditionOp::Gt, 1.0), 1, empty, *store)));
    EXPECT_TRUE(sink.contains(log::Level::Warn, conditions_target, "No resolver registered for value source group",
                              {{"group", "\"p\""}, {"key", "\"level\""}}));
}

// The readers give nullopt for what they can't read, so zero or false is not confused with a
// failure. Surrounding blanks are dropped, the no-break space included, and a leading plus is
// accepted. Hexadecimal, overflowing and empty texts are refused, and "1" is not a boolean.
TEST(ConditionTexts, ReadNumbersAndBooleansStrictly) {
    EXPECT_EQ(read_number("\u00a0 7 "), 7.0);
    EXPECT_EQ(read_number("+2.5"), 2.5);
    EXPECT_EQ(read_number("1e400"), std::nullopt);
    EXPECT_EQ(read_number("0x10"), std::nullopt);
    EXPECT_EQ(read_number(""), std::nullopt);
    EXPECT_EQ(read_bool(" False "), false);
    EXPECT_EQ(read_bool("1"), std::nullopt);
}

}  // namespace
}  // namespace quorvane::application
