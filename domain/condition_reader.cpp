// The one condition reader. The text is first read whole into the strict tree (keeping repeated
// keys), so syntax faults anywhere come first; the outer layer's tag is then checked with the
// positions the tree remembers, and the fields are read from the tree without positions.
//
// One refinement keeps the order of a reader that streams the text: a fault of the outer tag
// (an unknown or mistyped tag, the tag key given twice) that lies before a syntax fault is
// reported instead of that later syntax fault. A small scanner looks at the valid prefix for it.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "domain/condition.hpp"
#include "kit/json/text_scan.hpp"
#include "kit/json/decode.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::domain {
namespace {

using json::offset_of;
using json::position_at;
using json::scan_string;
using json::skip_value;
using json::skip_whitespace;

// The scanner over broken text and the reader over the parsed tree both compare keys with this
// constant, so they agree on which member is the tag. The operand reader spells out its own
// "type", so a change here does not reach operands.
constexpr std::string_view tag_key = "type";
// This description and the three after it only name what was expected in error messages; no
// decision depends on them.
constexpr std::string_view condition_description = "internally tagged enum RawCondition";
constexpr std::string_view operand_description = "adjacently tagged enum RawOperand";
constexpr std::string_view source_description = "struct RawSourceRef";
constexpr std::string_view variant_identifier = "variant identifier";
// Arrays and objects nest at most 127 levels, counted alike in text and in a parsed value (args
// included), so that both readers accept the same documents.
constexpr std::size_t depth_budget = 128;
constexpr std::string_view recursion_limit_text = "recursion limit exceeded";

// A position in this list is cast straight to ConditionTag, so the names must stand in the order
// of the enumerators. The bound in read_inner_tag's message, "0 <= i < 2", is written out by hand
// and has to follow the length of this list.
const std::vector<std::string_view>& condition_tags() {
    static const std::vector<std::string_view> names{"predicate", "and"};
    return names;
}

// The order must match OperandTag, because read_operand_tag casts the position found here: "bool"
// is at 2 and becomes OperandTag::Bool.
const std::vector<std::string_view>& operand_tags() {
    static const std::vector<std::string_view> names{"string", "number", "bool", "source"};
    return names;
}

// Faults inside the tree are plain text. A position is added only by the functions that also have
// the source text at hand.
template <typename T>
using Read = Result<T, std::string>;

using json::read_optional_string;
using json::read_string;

enum class ConditionTag { Predicate, And };
enum class OperandTag { String, Number, Bool, Source };

// An exact comparison, so "And" does not match "and". The position returned doubles as the
// enumerator's value for the callers that cast it.
std::optional<std::size_t> index_of(const std::vector<std::string_view>& names, std::string_view name) {
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (names[index] == name) {
            return index;
        }
    }
    return std::nullopt;
}

// The condition tag of the outer layer: a string only.
Read<ConditionTag> read_outer_tag(const json::Value& value) {
    const auto* name = value.if_string();
    // A number is refused here even though a nested tag may be one, so the outermost condition
    // must name its kind in words.
    if (name == nullptr) {
        return fail(json::invalid_type(value, variant_identifier));
    }
    const auto index = index_of(condition_tags(), *name);
    if (!index) {
        return fail(json::unknown_variant(*name, condition_tags()));
    }
    return static_cast<ConditionTag>(*index);
}

// The condition tag of a nested condition: a string, or the variant's index.
Read<ConditionTag> read_inner_tag(const json::Value& value) {
    // With two tags, 0 means predicate and 1 means and; 2 fails with the range message. An integer
    // that has no unsigned 64-bit form fails as a wrong type instead. Everything that is not an
    // integer goes on to the string rule below.
    if (value.is_integer()) {
        const auto index = value.to_uint64();
        if (!index) {
            return fail(json::invalid_type(value, variant_identifier));
        }
        if (*index >= condition_tags().size()) {
            return fail(json::invalid_value(value, "variant index 0 <= i < 2"));
        }
        return static_cast<ConditionTag>(*index);
    }
    return read_outer_tag(value);
}

// A unit-variant name: a string, or an object with one member named by the variant whose value
// is null or an empty object.
Read<std::size_t> read_unit_variant(const json::Value& value, const std::vector<std::string_view>& names) {
    // For the operator names, "gt", {"gt": null} and {"gt": {}} all give index 2, while {"gt": 1}
    // fails because the payload must be empty.
    if (const auto* name = value.if_string()) {
        const auto index = index_of(names, *name);
        if (!index) {
            return fail(json::unknown_variant(*name, names));
        }
        return *index;
    }
    if (const auto* object = value.if_object()) {
        // The size is checked before front() is taken, which needs at least one member. A repeated
        // key counts as two members when the tree keeps repeats, so it fails here too.
        if (object->size() != 1) {
            return fail(json::invalid_value(value, "map with a single key"));
        }
        const json::Member& member = object->members.front();
        const auto index = index_of(names, member.key);
        if (!index) {
            return fail(json::unknown_variant(member.key, names));
        }
        const auto* payload = member.value.if_object();
        // payload is null for everything but an object, so the null value has to be let through
        // first; after that only an object without members passes.
        if (!member.value.is_null() && (payload == nullptr || !payload->empty())) {
            return fail(json::invalid_type(member.value, "unit"));
        }
        return *index;
    }
    return fail(json::invalid_type(value, "string or map"));
}

Read<ConditionOp> read_op(const json::Value& value) {
    // Each number is handled here, fractions included, so that they fail as a bad variant
    // identifier and not with the "string or map" text of read_unit_variant. Index 2 gives Gt; 6
    // is out of range.
    if (value.is_number()) {
        const auto index = value.to_uint64();
        if (!index) {
            return fail(json::invalid_type(value, variant_identifier));
        }
        if (*index >= condition_op_names().size()) {
            return fail(json::invalid_value(value, "variant index 0 <= i < 6"));
        }
        return static_cast<ConditionOp>(*index);
    }
    auto index = read_unit_variant(value, condition_op_names());
    if (!index) {
        return fail(std::move(index.error()));
    }
    // The cast holds only while condition_op_names lists the names in the order of the ConditionOp
    // enumerators.
    return static_cast<ConditionOp>(*index);
}

// Reads the members of an object that are named in `names`, in the order given, each by
// `read_field(index, value)`; one given twice fails, others are passed over. Which were seen.
template <std::size_t N, typename ReadField>
Read<std::array<bool, N>> read_members(const json::Object& object,
                                       const std::array<std::string_view, N>& names, ReadField&& read_field) {
    // Absent members are not a fault here: the caller looks at the returned flags and decides
    // which ones are required. Since members are visited in document order, the fault reported is
    // the first one in the document, and it ends the reading.
    std::array<bool, N> seen{};
    for (const json::Member& member : object.members) {
        for (std::size_t index = 0; index < N; ++index) {
            if (member.key != names[index]) {
                continue;
            }
            // The repeat is tested before the value is read, so {"key":"a","key":5} reports the
            // duplicate and not the wrong type of the second value.
            if (seen[index]) {
                return fail(json::duplicate_field(names[index]));
            }
            seen[index] = true;
            if (auto read = read_field(index, member.value); !read) {
                return fail(std::move(read.error()));
            }
        }
    }
    return seen;
}

// Moves a read value into its place.
template <typename T, typename Target>
Read<void> assign(Target& target, Read<T> read) {
    // On a fault the target keeps its old value. The returned Read<void> lets a field callback
    // hand the fault on in a single expression.
    if (!read) {
        return fail(std::move(read.error()));
    }
    target = std::move(*read);
    return {};
}

// Accepts an object or the positional form [group, key, args, action]. Group and key are required
// in both; ["g","k"] gives null args and no action.
Read<RawSourceRef> read_source_ref(const json::Value& value) {
    RawSourceRef source;
    if (const auto* array = value.if_array()) {
        constexpr std::string_view short_description = "struct RawSourceRef with 4 elements";
        if (array->empty()) {
            return fail(json::invalid_length(0, short_description));
        }
        // Each element is read before the length is tested for the next one, so [5] fails on the
        // type of 5 and not on the missing key.
        auto group = read_string((*array)[0]);
        if (!group) {
            return fail(std::move(group.error()));
        }
        if (array->size() < 2) {
            return fail(json::invalid_length(1, short_description));
        }
        auto key = read_string((*array)[1]);
        if (!key) {
            return fail(std::move(key.error()));
        }
        source.group = std::move(*group);
        source.key = std::move(*key);
        if (array->size() > 2) {
            source.args = (*array)[2];
        }
        if (array->size() > 3) {
            auto action = read_optional_string((*array)[3]);
            if (!action) {
                return fail(std::move(action.error()));
            }
            source.action = std::move(*action);
        }
        // Surplus elements are refused last, so a fault in the first four is reported before the
        // length. The number given is the full size, 5 for five elements.
        if (array->size() > 4) {
            return fail(json::invalid_length(array->size(), "4 elements in sequence"));
        }
        return source;
    }
    const auto* object = value.if_object();
    if (object == nullptr) {
        return fail(json::invalid_type(value, source_description));
    }
    // The callback writes straight into source, and the index it gets is the place in this list,
    // so the case labels must follow the order of the names. The count is spelled out because it
    // cannot be deduced from a braced list.
    auto seen = read_members<4>(*object, {"group", "key", "args", "action"},
                                [&](std::size_t index, const json::Value& field) -> Read<void> {
                                    switch (index) {
                                        case 0:
                                            return assign(source.group, read_string(field));
                                        case 1:
                                            return assign(source.key, read_string(field));
                                        case 2:
                                            // Taken over without a check. An explicit null
                                            // therefore leaves the same result as a reference
                                            // without args.
                                            source.args = field;
                                            return {};
                                        default:
                                            return assign(source.action, read_optional_string(field));
                                    }
                                });
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    // Required members are tested only after all members have been read, so a bad value is
    // reported before a missing one. When both group and key are absent, group is named.
    if (!(*seen)[0]) {
        return fail(json::missing_field("group"));
    }
    if (!(*seen)[1]) {
        return fail(json::missing_field("key"));
    }
    return source;
}

Read<OperandTag> read_operand_tag(const json::Value& value) {
    // Unlike an operator, an operand tag has no numeric form: a number ends in the "string or map"
    // fault.
    auto index = read_unit_variant(value, operand_tags());
    if (!index) {
        return fail(std::move(index.error()));
    }
    return static_cast<OperandTag>(*index);
}

// The tag alone decides how the value is read. There is no attempt at another alternative when it
// does not fit, so a bool tag with the value 1 fails and is not taken as true.
Read<RawOperand> read_operand_payload(OperandTag tag, const json::Value& value) {
    switch (tag) {
        case OperandTag::String: {
            auto text = read_string(value);
            if (!text) {
                return fail(std::move(text.error()));
            }
            return RawOperand{std::move(*text)};
        }
        case OperandTag::Number: {
            const auto number = value.to_double();
            if (!number) {
                return fail(json::invalid_type(value, "f64"));
            }
            return RawOperand{*number};
        }
        case OperandTag::Bool: {
            const auto* flag = value.if_bool();
            if (flag == nullptr) {
                return fail(json::invalid_type(value, "a boolean"));
            }
            return RawOperand{*flag};
        }
        case OperandTag::Source: {
            auto source = read_source_ref(value);
            if (!source) {
                return fail(std::move(source.error()));
            }
            return RawOperand{std::move(*source)};
        }
    }
    // The four cases all return, and the tags come from a search in operand_tags, so this is
    // reached only if that list grows without a matching enumerator and case.
    return fail(std::string("unreachable operand tag"));
}

// The adjacently tagged operand: "type" and "value" in either order, each once.
Read<RawOperand> read_operand(const json::Value& value) {
    // The positional form is [tag, value], as in ["number", 5]. The tag is read before the length
    // is tested, so ["x"] reports the unknown tag and not the missing value.
    if (const auto* array = value.if_array()) {
        if (array->empty()) {
            return fail(json::invalid_length(0, operand_description));
        }
        auto tag = read_operand_tag((*array)[0]);
        if (!tag) {
            return fail(std::move(tag.error()));
        }
        if (array->size() < 2) {
            return fail(json::invalid_length(1, operand_description));
        }
        auto operand = read_operand_payload(*tag, (*array)[1]);
        if (!operand) {
            return operand;
        }
        if (array->size() > 2) {
            return fail(json::invalid_length(array->size(), "2 elements in sequence"));
        }
        return operand;
    }
    const auto* object = value.if_object();
    if (object == nullptr) {
        return fail(json::invalid_type(value, operand_description));
    }
    // Only "type" and "value" take part; other members are passed over.
    std::vector<const json::Member*> relevant;
    // The pointers keep document order, which decides the fault reported below. They point into
    // value and are used only within this call.
    for (const json::Member& member : object->members) {
        if (member.key == "type" || member.key == "value") {
            relevant.push_back(&member);
            // Three are enough: with only two possible keys, the third must repeat one of the
            // first two.
            if (relevant.size() == 3) {
                break;
            }
        }
    }
    const auto is_tag = [](const json::Member* member) { return member->key == "type"; };
    // A fault in the payload wins over the repeated member. In
    // {"type":"bool","value":1,"type":"bool"} the value is refused first; with the value true, the
    // second "type" is reported.
    const auto check_rest = [&](Read<RawOperand> operand) -> Read<RawOperand> {
        if (operand && relevant.size() > 2) {
            return fail(json::duplicate_field(relevant[2]->key));
        }
        return operand;
    };
    if (relevant.empty()) {
        return fail(json::missing_field("type"));
    }
    if (is_tag(relevant[0])) {
        auto tag = read_operand_tag(relevant[0]->value);
        if (!tag) {
            return fail(std::move(tag.error()));
        }
        if (relevant.size() < 2) {
            return fail(json::missing_field("value"));
        }
        // A second tag directly after the first fails before a value is looked for, so
        // {"type":"bool","type":"bool"} reports the duplicate and not the missing value.
        if (is_tag(relevant[1])) {
            return fail(json::duplicate_field("type"));
        }
        return check_rest(read_operand_payload(*tag, relevant[1]->value));
    }
    if (relevant.size() < 2) {
        return fail(json::missing_field("type"));
    }
    // The value came first and a second value comes before a tag, so this fails without the tag,
    // even if one follows later.
    if (!is_tag(relevant[1])) {
        return fail(json::duplicate_field("value"));
    }
    // The value stood before its tag and cannot be read until the tag is known. A bad tag is thus
    // reported before a bad value, although it comes later in the document.
    auto tag = read_operand_tag(relevant[1]->value);
    if (!tag) {
        return fail(std::move(tag.error()));
    }
    return check_rest(read_operand_payload(*tag, relevant[0]->value));
}

// The entries of a variant's body once the tag is taken out: the other members of an object, or
// the elements after the tag of an array.
struct Body {
    // Exactly one of the two pointers is set, and neither owns anything. This one points to the
    // whole object with the tag still in it; the body readers pick members by name and so pass
    // over the tag.
    const json::Object* object = nullptr;  // members other than the tag
    // The whole array, with the tag at index 0. Readers must shift their index by one and take one
    // off the size.
    const json::Array* array = nullptr;    // elements from index 1
};

// Declared ahead because the readers are mutually recursive: a list reads conditions, and a
// condition of kind and reads a list.
Read<RawCondition> read_inner_condition(const json::Value& value);

// The order of the elements is kept, the first bad one ends the reading, and an empty array gives
// an empty list without a fault.
Read<std::vector<RawCondition>> read_condition_list(const json::Value& value) {
    const auto* array = value.if_array();
    if (array == nullptr) {
        return fail(json::invalid_type(value, "a sequence"));
    }
    std::vector<RawCondition> conditions;
    conditions.reserve(array->size());
    for (const json::Value& element : *array) {
        auto condition = read_inner_condition(element);
        if (!condition) {
            return fail(std::move(condition.error()));
        }
        conditions.push_back(std::move(*condition));
    }
    return conditions;
}

Read<RawCondition> read_predicate(const Body& body) {
    RawCondition::Predicate predicate;
    if (body.array != nullptr) {
        constexpr std::string_view short_description =
            "struct variant RawCondition::Predicate with 3 elements";
        // The tag is not counted, so ["predicate"] reports length 0. The subtraction cannot wrap,
        // because read_condition refuses an empty array before it gets here. ["predicate",
        // ["g","k"], "eq", ["bool", true]] has size 4 and count 3.
        const std::size_t count = body.array->size() - 1;
        const auto element = [&](std::size_t index) -> const json::Value& {
            return (*body.array)[index + 1];
        };
        if (count < 1) {
            return fail(json::invalid_length(0, short_description));
        }
        auto source = read_source_ref(element(0));
        if (!source) {
            return fail(std::move(source.error()));
        }
        if (count < 2) {
            return fail(json::invalid_length(1, short_description));
        }
        auto op = read_op(element(1));
        if (!op) {
            return fail(std::move(op.error()));
        }
        if (count < 3) {
            return fail(json::invalid_length(2, short_description));
        }
        auto operand = read_operand(element(2));
        if (!operand) {
            return fail(std::move(operand.error()));
        }
        if (count > 3) {
            return fail(json::invalid_length(count, "3 elements in sequence"));
        }
        return RawCondition{RawCondition::Predicate{std::move(*source), *op, std::move(*operand)}};
    }
    constexpr std::array<std::string_view, 3> names{"source", "op", "operand"};
    // Source, op and operand are read in document order, so a bad op is reported even if source is
    // missing altogether.
    auto seen =
        read_members<3>(*body.object, names, [&](std::size_t index, const json::Value& field) -> Read<void> {
            switch (index) {
                case 0:
                    return assign(predicate.source, read_source_ref(field));
                case 1:
                    return assign(predicate.op, read_op(field));
                default:
                    return assign(predicate.operand, read_operand(field));
            }
        });
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (!(*seen)[index]) {
            return fail(json::missing_field(names[index]));
        }
    }
    return RawCondition{std::move(predicate)};
}

// The positional form is ["and", [...]]. The list is read before surplus elements are refused, so
// a fault in a nested condition comes before the length fault.
Read<RawCondition> read_and(const Body& body) {
    if (body.array != nullptr) {
        const std::size_t count = body.array->size() - 1;
        if (count < 1) {
            return fail(json::invalid_length(0, "struct variant RawCondition::And with 1 element"));
        }
        auto conditions = read_condition_list((*body.array)[1]);
        if (!conditions) {
            return fail(std::move(conditions.error()));
        }
        if (count > 1) {
            return fail(json::invalid_length(count, "1 element in sequence"));
        }
        return RawCondition{RawCondition::And{std::move(*conditions)}};
    }
    // Serves only as the mark that the member was seen. The list itself cannot show that, because
    // an empty one is valid: "conditions": [] gives an empty And, while leaving the member out
    // fails.
    const json::Value* list = nullptr;
    std::vector<RawCondition> conditions;
    for (const json::Member& member : body.object->members) {
        if (member.key != "conditions") {
            continue;
        }
        if (list != nullptr) {
            return fail(json::duplicate_field("conditions"));
        }
        list = &member.value;
        auto read = read_condition_list(member.value);
        if (!read) {
            return fail(std::move(read.error()));
        }
        conditions = std::move(*read);
    }
    if (list == nullptr) {
        return fail(json::missing_field("conditions"));
    }
    return RawCondition{RawCondition::And{std::move(conditions)}};
}

Read<RawCondition> read_body(ConditionTag tag, const Body& body) {
    // Every tag other than Predicate goes to read_and, so a third kind would need its own branch
    // here.
    return tag == ConditionTag::Predicate ? read_predicate(body) : read_and(body);
}

// A nested condition (or a whole one read from a value): no positions anywhere. The nesting of
// the value has been checked, so the recursion is bounded.
Read<RawCondition> read_condition(const json::Value& value, bool outer) {
    // The only difference between outer and nested reading: {"type":1,"conditions":[]} is accepted
    // inside a list and refused as the outermost condition.
    const auto read_tag = [outer](const json::Value& tag) {
        return outer ? read_outer_tag(tag) : read_inner_tag(tag);
    };
    if (const auto* object = value.if_object()) {
        // The whole object is searched for the tag before the body is read. The tag may therefore
        // stand last, and its faults come before those of the fields.
        std::optional<ConditionTag> tag;
        for (const json::Member& member : object->members) {
            if (member.key != tag_key) {
                continue;
            }
            if (tag) {
                return fail(json::duplicate_field(tag_key));
            }
            auto read = read_tag(member.value);
            if (!read) {
                return fail(std::move(read.error()));
            }
            tag = *read;
        }
        if (!tag) {
            return fail(json::missing_field(tag_key));
        }
        return read_body(*tag, Body{object, nullptr});
    }
    if (const auto* array = value.if_array()) {
        if (array->empty()) {
            return fail(json::missing_field(tag_key));
        }
        auto tag = read_tag(array->front());
        if (!tag) {
            return fail(std::move(tag.error()));
        }
        return read_body(*tag, Body{nullptr, array});
    }
    return fail(json::invalid_type(value, condition_description));
}

Read<RawCondition> read_inner_condition(const json::Value& value) {
    return read_condition(value, false);
}

// ---- Positions over the text ------------------------------------------------------------------

ConditionReadError positioned(std::string message, json::Position position) {
    return ConditionReadError{std::move(message), position};
}

// The outer layer of a parsed text: its tag faults are positioned as a streaming reader would
// meet them; the body's faults are not.
Result<RawCondition, ConditionReadError> read_outer_from_text(const json::Value& value,
                                                              std::string_view text) {
    const auto unpositioned = [](Read<RawCondition> read) -> Result<RawCondition, ConditionReadError> {
        if (!read) {
            return fail(ConditionReadError{std::move(read.error()), std::nullopt});
        }
        return std::move(*read);
    };
    // A bracket where a tag is expected is refused before it is read: the position stands
    // before the bracket.
    const auto tag_fault = [&](const json::Value& tag,
                               std::size_t value_start) -> std::optional<ConditionReadError> {
        auto read = read_outer_tag(tag);
        if (read) {
            return std::nullopt;
        }
        const bool nested = tag.is_array() || tag.is_object();
        // The fault stands at the end of a plain value, but at the start of an array or object.
        // For {"type":[1]} that is offset 8, where the bracket is.
        return positioned(std::move(read.error()), nested ? position_at(text, value_start) : tag.end);
    };
    if (const auto* object = value.if_object()) {
        bool seen_tag = false;
        for (const json::Member& member : object->members) {
            if (member.key != tag_key) {
                continue;
            }
            const std::size_t key_end = offset_of(text, member.key_end);
            // A repeated tag is reported at the end of its key, and its value is never looked at,
            // so a bad second value does not change the fault.
            if (seen_tag) {
                return fail(positioned(json::duplicate_field(tag_key), member.key_end));
            }
            seen_tag = true;
            // The tree is asked only for the key's end, and the value's start is found in the
            // text. In {"type" : "and"} the key ends at 7, the colon is at 8 and the value starts
            // at 10. The text has been parsed, so the colon is known to be there.
            std::size_t value_start = skip_whitespace(text, key_end);
            value_start = skip_whitespace(text, value_start + 1);  // past the colon
            if (auto fault = tag_fault(member.value, value_start)) {
                return fail(std::move(*fault));
            }
        }
        if (!seen_tag) {
            return fail(positioned(json::missing_field(tag_key), value.end));
        }
        // The tag is read a second time here, but its faults have been ruled out above. Only
        // faults of the body can remain, and those carry no position.
        return unpositioned(read_condition(value, true));
    }
    if (const auto* array = value.if_array()) {
        if (array->empty()) {
            return fail(positioned(json::missing_field(tag_key), value.end));
        }
        // The inner skip finds the opening bracket and the outer one the first element: with two
        // leading spaces and one after the bracket, 2 and then 4.
        const std::size_t first_start = skip_whitespace(text, skip_whitespace(text, 0) + 1);
        if (auto fault = tag_fault(array->front(), first_start)) {
            return fail(std::move(*fault));
        }
        return unpositioned(read_condition(value, true));
    }
    return fail(positioned(json::invalid_type(value, condition_description), value.end));
}

// ---- The streaming order before a syntax fault ------------------------------------------------

// A fault of the tag value starting at `offset` that a streaming reader would meet before the
// syntax fault at `limit`.
std::optional<ConditionReadError> tag_value_fault(std::string_view text, std::size_t offset,
                                                  std::size_t limit, bool& valid) {
    // Besides the fault, the call sets valid; the object scan below goes past a tag value only
    // when that is true.
    auto fault = json::tag_value_fault(
        text, offset, limit, variant_identifier,
        [](const json::Value& tag) -> std::optional<std::string> {
            auto read = read_outer_tag(tag);
            if (read) return std::nullopt;
            return std::move(read.error());
        },
        valid);
    if (!fault) return std::nullopt;
    return positioned(std::move(fault->message), fault->position);
}

// An empty result means that the syntax fault stands. The scan walks the outermost members from
// the start and gives up at the first thing that does not fit or reaches past limit. In
// {"type":"x","a":} it finds the unknown tag before the missing value.
std::optional<ConditionReadError> outer_tag_fault_before(std::string_view text, std::size_t limit) {
    std::size_t index = skip_whitespace(text, 0);
    if (index >= text.size()) {
        return std::nullopt;
    }
    bool valid = false;
    if (text[index] == '[') {
        // In an array only the first element can be the tag, so nothing after it is scanned and
        // valid is not needed.
        return tag_value_fault(text, skip_whitespace(text, index + 1), limit, valid);
    }
    if (text[index] != '{') {
        return std::nullopt;
    }
    bool seen_tag = false;
    ++index;
    while (true) {
        // At the top of each round, index is just past the opening brace or a comma, so a quote
        // must come next for the scan to go on.
        index = skip_whitespace(text, index);
        if (index >= text.size() || text[index] != '"') {
            return std::nullopt;
        }
        const std::size_t key_end = scan_string(text, index);
        if (key_end == std::string_view::npos || key_end > limit) {
            return std::nullopt;
        }
        auto key = json::parse(text.substr(index, key_end - index));
        if (!key || !key->is_string()) {
            return std::nullopt;
        }
        const bool is_tag = *key->if_string() == tag_key;
        if (is_tag && seen_tag) {
            return positioned(json::duplicate_field(tag_key), position_at(text, key_end));
        }
        index = skip_whitespace(text, key_end);
        if (index >= text.size() || text[index] != ':') {
            return std::nullopt;
        }
        index = skip_whitespace(text, index + 1);
        if (is_tag) {
            if (auto fault = tag_value_fault(text, index, limit, valid)) {
                return fault;
            }
            // No tag fault but an invalid value means that the tag value itself is broken, so the
            // syntax fault is the one to report.
            if (!valid) {
                return std::nullopt;
            }
            seen_tag = true;
        }
        // The scan may only go on behind a value that ends by limit; one that is cut off or
        // reaches further contains the syntax fault.
        const std::size_t value_end = skip_value(text, index);
        if (value_end == std::string_view::npos || value_end > limit) {
            return std::nullopt;
        }
        index = skip_whitespace(text, value_end);
        if (index >= text.size() || text[index] != ',') {
            return std::nullopt;
        }
        ++index;
    }
}

}  // namespace

Result<RawCondition, ConditionReadError> parse_raw_condition(std::string_view text) {
    json::ReadOptions options;
    options.depth_budget = depth_budget;
    // Repeated keys must stay in the tree, otherwise the duplicate checks of the field readers
    // would have nothing to find.
    options.duplicate_keys = json::DuplicateKeys::Keep;
    auto parsed = json::parse(text, options);
    if (parsed) {
        return read_outer_from_text(*parsed, text);
    }
    const json::ReadError& error = parsed.error();
    const std::size_t limit = offset_of(text, error.position);
    if (error.message == "trailing characters" && limit != std::string_view::npos && limit > 0) {
        // The message itself is whole: its faults come before the trailing characters. The
        // position counts the offending character, so the message ends before it.
        auto message = json::parse(text.substr(0, limit - 1), options);
        if (message) {
            // The full text is passed, not the shortened one. The message is a prefix of it, so
            // offsets and positions are the same in both. If this read succeeds, the trailing
            // characters remain the fault and are returned at the end.
            auto read = read_outer_from_text(*message, text);
            if (!read) {
                return read;
            }
        }
    } else if (limit != std::string_view::npos) {
        if (auto fault = outer_tag_fault_before(text, limit)) {
            return fail(std::move(*fault));
        }
    }
    return fail(ConditionReadError{error.message, error.position});
}

Result<RawCondition, ConditionReadError> deserialize_raw_condition_from_value(const json::Value& value) {
    // The text reader refuses a document this deep before reading any field; so does this one.
    if (json::nesting_depth(value, depth_budget) >= depth_budget) {
        return fail(ConditionReadError{std::string(recursion_limit_text), std::nullopt});
    }
    // Read as an outermost condition, so a numeric tag is refused here just as in text.
    auto read = read_condition(value, true);
    if (!read) {
        return fail(ConditionReadError{std::move(read.error()), std::nullopt});
    }
    return std::move(*read);
}

}  // namespace quorvane::domain
