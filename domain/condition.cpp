/*
 * Compares conditions, renders them for the log, and converts operand options to and from JSON.
 * Equality and rendering both follow the condition tree: an And hands its inner conditions back to
 * the function for whole conditions until predicates are reached. The log text names types and
 * variants and is not JSON, while the option writers produce real JSON that the option readers
 * accept again. Readers report a failure as a message in their result and stop at the first
 * problem. The only lasting data is the constant name tables, indexed by enum value.
 */
#include "domain/condition.hpp"

#include <array>
#include <cmath>
#include "kit/debug_text.hpp"

#include "kit/json/decode.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::domain {

namespace {

// By declaration order.
constexpr std::array<std::string_view, 6> op_variant_names = {"Eq", "NotEq", "Gt", "Gte", "Lt", "Lte"};
// The enum's numeric value is the index, with no range check, so a new or moved enumerator needs
// the same change here.
constexpr std::array<std::string_view, 3> source_kind_names = {"Variable", "Query", "Run"};

}  // namespace

// The names used in JSON, in the same order as the enum because json_name indexes this list by the
// operator's value. The static vector is built on the first call and lives until the program ends,
// so returned references and views stay valid.
const std::vector<std::string_view>& condition_op_names() {
    static const std::vector<std::string_view> names{"eq", "notEq", "gt", "gte", "lt", "lte"};
    return names;
}

std::string_view json_name(ConditionOp op) {
    return condition_op_names()[static_cast<std::size_t>(op)];
}

std::string_view variant_name(ConditionOp op) {
    return op_variant_names[static_cast<std::size_t>(op)];
}

std::string_view variant_name(SourceKind kind) {
    return source_kind_names[static_cast<std::size_t>(kind)];
}

bool operator==(const RawCondition::Predicate& left, const RawCondition::Predicate& right) {
    return left.source == right.source && left.op == right.op && left.operand == right.operand;
}

// The vectors are compared element by element, so the same conditions in a different order are not
// equal. Each element comparison goes through the operator for a whole RawCondition, which makes
// this recursive.
bool operator==(const RawCondition::And& left, const RawCondition::And& right) {
    return left.conditions == right.conditions;
}

bool operator==(const RawCondition& left, const RawCondition& right) {
    return left.node == right.node;
}

bool operator==(const Condition::Predicate& left, const Condition::Predicate& right) {
    return left.source == right.source && left.op == right.op && left.operand == right.operand;
}

bool operator==(const Condition::And& left, const Condition::And& right) {
    return left.conditions == right.conditions;
}

bool operator==(const Condition& left, const Condition& right) {
    return left.node == right.node;
}

std::string ConditionReadError::text() const {
    if (!position) {
        return message;
    }
    return message + " at line " + std::to_string(position->line) + " column " +
           std::to_string(position->column);
}

// The raw reference supplies everything except the kind, which the caller must decide. The fields
// are filled by position, so reordering them in SourceRef would mix them up here.
SourceRef SourceRef::from_raw(const RawSourceRef& raw, SourceKind kind) {
    return SourceRef{raw.group, raw.key, raw.args, kind, raw.action};
}

// ---- Log rendering ----------------------------------------------------------------------------

namespace debug_text {

// NaN and the infinities have no JSON number form, so they are spelled out before the JSON
// formatter sees the value.
std::string number(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return json::format_number(value);
}

namespace {

// Appends to one shared buffer while descending, so nested values need no temporary strings of
// their own. The array [1, "a"] becomes Array [Number(1), String("a")]. The unchecked dereferences
// rely on the type switch having matched first.
void append_json_value(std::string& out, const json::Value& value) {
    switch (value.type()) {
        case json::Type::Null:
            out += "Null";
            return;
        case json::Type::Boolean:
            out += *value.if_bool() ? "Bool(true)" : "Bool(false)";
            return;
        case json::Type::Integer:
        case json::Type::Unsigned:
            out += "Number(";
            json::append(out, value);
            out += ")";
            return;
        case json::Type::Float:
            out += "Number(";
            // Floats take this route instead of the JSON writer so that non-finite values get
            // their log spelling.
            out += number(*value.to_double());
            out += ")";
            return;
        case json::Type::String:
            out += "String(";
            out += debug_quoted(*value.if_string());
            out += ")";
            return;
        case json::Type::Array: {
            out += "Array [";
            bool first = true;
            for (const json::Value& element : *value.if_array()) {
                out += first ? "" : ", ";
                first = false;
                append_json_value(out, element);
            }
            out += "]";
            return;
        }
        case json::Type::Object: {
            out += "Object {";
            bool first = true;
            // Members appear in stored order, giving for example Object {"a": Null}.
            for (const json::Member& member : value.if_object()->members) {
                out += first ? "" : ", ";
                first = false;
                out += debug_quoted(member.key);
                out += ": ";
                append_json_value(out, member.value);
            }
            out += "}";
            return;
        }
    }
}

}  // namespace

std::string json_value(const json::Value& value) {
    std::string out;
    append_json_value(out, value);
    return out;
}

}  // namespace debug_text

namespace {

// The quotes keep a text that reads None distinct from an absent one: Some("None") against None.
std::string optional_text(const std::optional<std::string>& text) {
    return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

}  // namespace

std::string debug(const SourceRef& source) {
    return "SourceRef { group: " + debug_quoted(source.group) +
           ", key: " + debug_quoted(source.key) + ", args: " + debug_text::json_value(source.args) +
           ", kind: " + std::string(variant_name(source.kind)) + ", action: " + optional_text(source.action) +
           " }";
}

std::string debug(const Operand& operand) {
    struct Visitor {
        std::string operator()(const std::string& text) const {
            return "String(" + debug_quoted(text) + ")";
        }
        std::string operator()(double number) const { return "Number(" + debug_text::number(number) + ")"; }
        std::string operator()(bool flag) const { return flag ? "Bool(true)" : "Bool(false)"; }
        std::string operator()(const SourceRef& source) const { return "Source(" + debug(source) + ")"; }
    };
    return std::visit(Visitor{}, operand.value);
}

// A condition that is not a predicate is taken to be an And, and its pointer is used without a
// check. A third kind of node would need its own branch before this point. An And with no
// conditions renders as And([]).
std::string debug(const Condition& condition) {
    if (const auto* predicate = condition.if_predicate()) {
        return "Predicate { source: " + debug(predicate->source) +
               ", op: " + std::string(variant_name(predicate->op)) +
               ", operand: " + debug(predicate->operand) + " }";
    }
    std::string out = "And([";
    bool first = true;
    for (const Condition& inner : condition.if_and()->conditions) {
        out += first ? "" : ", ";
        first = false;
        out += debug(inner);
    }
    out += "])";
    return out;
}

// ---- Operand options --------------------------------------------------------------------------

void append_json(std::string& out, const OperandOption& option) {
    out += "{\"value\":";
    json::append(out, option.value);
    out += ",\"label\":";
    json::append_string(out, option.label);
    out += "}";
}

std::string to_json(const OperandOption& option) {
    std::string out;
    append_json(out, option);
    return out;
}

std::string to_json(const std::vector<OperandOption>& options) {
    std::string out = "[";
    for (std::size_t index = 0; index < options.size(); ++index) {
        if (index > 0) {
            out += ",";
        }
        append_json(out, options[index]);
    }
    out += "]";
    return out;
}

// Accepts two shapes: an object with "value" and "label", or an array holding the two in that
// order, so [5, "Five"] equals the object form. The value may be of any JSON type; the label must
// be a string.
Result<OperandOption, std::string> read_operand_option(const json::Value& value) {
    constexpr std::string_view description = "struct OperandOption";
    if (const auto* array = value.if_array()) {
        if (array->empty()) {
            return fail(json::invalid_length(0, "struct OperandOption with 2 elements"));
        }
        // Both length checks must come before the access to the second element. Exactly one
        // element is left at this point, hence the fixed 1 in the message.
        if (array->size() < 2) {
            return fail(json::invalid_length(1, "struct OperandOption with 2 elements"));
        }
        const auto* label = (*array)[1].if_string();
        if (label == nullptr) {
            return fail(json::invalid_type((*array)[1], "a string"));
        }
        // Checked after the label, so ["x", 3, 4] is reported for its label's type and not for its
        // length.
        if (array->size() > 2) {
            return fail(json::invalid_length(array->size(), "2 elements in sequence"));
        }
        return OperandOption{(*array)[0], *label};
    }
    const auto* object = value.if_object();
    if (object == nullptr) {
        return fail(json::invalid_type(value, description));
    }
    // The pointers borrow from the input and are copied only at the end. Null means the key has
    // not been seen, which is why {"value": null, "label": "None"} is accepted: the pointer then
    // refers to a JSON null.
    const json::Value* option_value = nullptr;
    const std::string* label = nullptr;
    // A repeated "value" or "label" is an error, while other keys are ignored. A label of the
    // wrong type returns at once, so a null label pointer after the loop can only mean a missing
    // key.
    for (const json::Member& member : object->members) {
        if (member.key == "value") {
            if (option_value != nullptr) {
                return fail(json::duplicate_field("value"));
            }
            option_value = &member.value;
        } else if (member.key == "label") {
            if (label != nullptr) {
                return fail(json::duplicate_field("label"));
            }
            label = member.value.if_string();
            if (label == nullptr) {
                return fail(json::invalid_type(member.value, "a string"));
            }
        }
    }
    // When both keys are absent, only "value" is reported.
    if (option_value == nullptr) {
        return fail(json::missing_field("value"));
    }
    if (label == nullptr) {
        return fail(json::missing_field("label"));
    }
    return OperandOption{*option_value, *label};
}

// All or nothing: the first bad element ends the reading, and its message is passed on without the
// element's index. An empty array gives an empty list, not an error.
Result<std::vector<OperandOption>, std::string> read_operand_options(const json::Value& value) {
    const auto* array = value.if_array();
    if (array == nullptr) {
        return fail(json::invalid_type(value, "a sequence"));
    }
    std::vector<OperandOption> options;
    options.reserve(array->size());
    for (const json::Value& element : *array) {
        auto option = read_operand_option(element);
        if (!option) {
            return fail(std::move(option.error()));
        }
        options.push_back(std::move(*option));
    }
    return options;
}

}  // namespace quorvane::domain
