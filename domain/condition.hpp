#pragma once

// Conditions over named values. The raw layer is exactly what the editor stores as JSON (an
// if-else action's "condition" setting, an event subscription's filter); the compiled layer is
// what the action engine builds from it and evaluates. Conditions are only read, never written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/json/value.hpp"
#include "kit/result.hpp"

namespace quorvane::domain {

// The comparison of a predicate. JSON names "eq", "notEq", "gt", "gte", "lt", "lte".
enum class ConditionOp : std::uint8_t { Eq, NotEq, Gt, Gte, Lt, Lte };

// The JSON names in declaration order; the condition reader reads them by this same list.
[[nodiscard]] const std::vector<std::string_view>& condition_op_names();
// "eq", "notEq", ...
[[nodiscard]] std::string_view json_name(ConditionOp op);
// "Eq", "NotEq", ... (log rendering)
[[nodiscard]] std::string_view variant_name(ConditionOp op);

// ---- Raw layer --------------------------------------------------------------------------------

// A reference to a named value: `group` picks the resolver, `key` the value within it, `args`
// goes untouched to the resolver, `action` names the plugin action kind or event type that
// produced a run value.
struct RawSourceRef {
    std::string group;
    std::string key;
    json::Value args;  // null when the JSON has none
    std::optional<std::string> action;

    friend bool operator==(const RawSourceRef&, const RawSourceRef&) = default;
};

// The right-hand side of a comparison. Alternatives in declaration order: String, Number, Bool,
// Source.
struct RawOperand {
    using Storage = std::variant<std::string, double, bool, RawSourceRef>;
    Storage value;

    [[nodiscard]] const std::string* if_string() const { return std::get_if<std::string>(&value); }
    [[nodiscard]] const double* if_number() const { return std::get_if<double>(&value); }
    [[nodiscard]] const bool* if_bool() const { return std::get_if<bool>(&value); }
    [[nodiscard]] const RawSourceRef* if_source() const { return std::get_if<RawSourceRef>(&value); }

    friend bool operator==(const RawOperand&, const RawOperand&) = default;
};

struct RawCondition;

// Compare the value of `source` with `operand` by `op`.
struct RawPredicate {
    RawSourceRef source;
    ConditionOp op = ConditionOp::Eq;
    RawOperand operand;
};

// All listed conditions hold (an empty list holds).
struct RawAnd {
    std::vector<RawCondition> conditions;
};

struct RawCondition {
    using Predicate = RawPredicate;
    using And = RawAnd;

    std::variant<Predicate, And> node;

    [[nodiscard]] const Predicate* if_predicate() const { return std::get_if<Predicate>(&node); }
    [[nodiscard]] const And* if_and() const { return std::get_if<And>(&node); }

    friend bool operator==(const RawCondition& left, const RawCondition& right);
};

bool operator==(const RawCondition::Predicate& left, const RawCondition::Predicate& right);
bool operator==(const RawCondition::And& left, const RawCondition::And& right);

// A failed condition read. Faults found while the text itself is read carry the position where
// reading stopped; faults of the fields do not.
struct ConditionReadError {
    std::string message;
    std::optional<json::Position> position;

    // The message, followed by " at line L column C" when there is a position.
    [[nodiscard]] std::string text() const;

    friend bool operator==(const ConditionReadError&, const ConditionReadError&) = default;
};

// Reads a condition from JSON text: syntax faults anywhere first (with position), then the
// outer tag (with position), then the fields (no position), then trailing characters. Objects and
// arrays may nest 127 levels; a 128th fails with "recursion limit exceeded".
[[nodiscard]] Result<RawCondition, ConditionReadError> parse_raw_condition(std::string_view text);

// Reads a condition from an already parsed value by the same rules, the nesting limit included (a
// value nested 128 levels fails with "recursion limit exceeded" before any field is read); no
// error carries a position.
[[nodiscard]] Result<RawCondition, ConditionReadError> deserialize_raw_condition_from_value(
    const json::Value& value);

// ---- Compiled layer ---------------------------------------------------------------------------

// How the action engine looks a source up. Variable is also the fallback.
enum class SourceKind : std::uint8_t { Variable, Query, Run };

// "Variable", "Query" or "Run".
[[nodiscard]] std::string_view variant_name(SourceKind kind);

struct SourceRef {
    std::string group;
    std::string key;
    json::Value args;
    SourceKind kind = SourceKind::Variable;
    std::optional<std::string> action;

    // The reference with the given kind; group, key, args and action are copied over.
    [[nodiscard]] static SourceRef from_raw(const RawSourceRef& raw, SourceKind kind);

    friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

// Alternatives in declaration order: String, Number, Bool, Source.
struct Operand {
    using Storage = std::variant<std::string, double, bool, SourceRef>;
    Storage value;

    [[nodiscard]] const std::string* if_string() const { return std::get_if<std::string>(&value); }
    [[nodiscard]] const double* if_number() const { return std::get_if<double>(&value); }
    [[nodiscard]] const bool* if_bool() const { return std::get_if<bool>(&value); }
    [[nodiscard]] const SourceRef* if_source() const { return std::get_if<SourceRef>(&value); }

    friend bool operator==(const Operand&, const Operand&) = default;
};

struct Condition;

struct CompiledPredicate {
    SourceRef source;
    ConditionOp op = ConditionOp::Eq;
    Operand operand;
};

// Positional list of conditions.
struct CompiledAnd {
    std::vector<Condition> conditions;
};

struct Condition {
    using Predicate = CompiledPredicate;
    using And = CompiledAnd;

    std::variant<Predicate, And> node;

    [[nodiscard]] const Predicate* if_predicate() const { return std::get_if<Predicate>(&node); }
    [[nodiscard]] const And* if_and() const { return std::get_if<And>(&node); }

    friend bool operator==(const Condition& left, const Condition& right);
};

bool operator==(const Condition::Predicate& left, const Condition::Predicate& right);
bool operator==(const Condition::And& left, const Condition::And& right);

// Log renderings with kind and field names, e.g.
//   SourceRef { group: "g", key: "k", args: Null, kind: Run, action: Some("a") }
//   Predicate { source: SourceRef {..}, op: Eq, operand: String("on") }
//   And([..])
[[nodiscard]] std::string debug(const SourceRef& source);
[[nodiscard]] std::string debug(const Operand& operand);
[[nodiscard]] std::string debug(const Condition& condition);

// Pieces of the log rendering, shared with the compiled steps.
namespace debug_text {
// Quoted text is kit/debug_text.hpp's debug_quoted.
// Always with a fractional part: 3.0, 0.5; NaN, inf, -inf.
[[nodiscard]] std::string number(double value);
// The JSON kind followed by its content: Null, Bool(true), Number(5), String("x"),
// Array [Number(1)], Object {"a": Null}.
[[nodiscard]] std::string json_value(const json::Value& value);
}  // namespace debug_text

// ---- Operand options --------------------------------------------------------------------------

// One choice of an options list (a plugin's resolveOptions reply is an array of these).
struct OperandOption {
    json::Value value;
    std::string label;

    friend bool operator==(const OperandOption&, const OperandOption&) = default;
};

// {"value":<JSON>,"label":"..."}
void append_json(std::string& out, const OperandOption& option);
[[nodiscard]] std::string to_json(const OperandOption& option);
[[nodiscard]] std::string to_json(const std::vector<OperandOption>& options);

// An object with "value" (any JSON, required) and "label" (text, required), or the array
// [value, label]. Unknown members are ignored; a repeated one fails.
[[nodiscard]] Result<OperandOption, std::string> read_operand_option(const json::Value& value);
// An array of options; the first element that fails stops the reading.
[[nodiscard]] Result<std::vector<OperandOption>, std::string> read_operand_options(const json::Value& value);

}  // namespace quorvane::domain
