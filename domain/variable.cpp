/*
 * Parses, checks and writes variable types and values. Type names come from one table indexed by
 * Kind, and a value's kind is the index of the alternative its variant holds. Values go to storage
 * through to_stored_text and come back through parse_stored, which needs the declared type because
 * the text carries none. Both rely on check_type to keep numbers that are not finite out, while
 * the plain JSON writers do not check.
 */
#include "domain/variable.hpp"

#include <cmath>

#include "kit/json/decode.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/value.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::domain {
namespace {

// The order must match Kind, and Kind must match the alternatives of VariableValue::Storage,
// because type() casts the variant's index to a Kind. Index 1 is therefore "number", Number and
// double alike.
constexpr std::string_view type_names[] = {"string", "number", "boolean"};

DomainError invalid_value(std::string reason) {
    return DomainError(DomainError::InvalidVariableValue{std::move(reason)});
}

}  // namespace

Result<VariableType, DomainError> VariableType::from_str(std::string_view text) {
    for (std::uint8_t index = 0; index < 3; ++index) {
        if (text == type_names[index]) return VariableType(static_cast<Kind>(index));
    }
    return fail(invalid_value("unknown variable type '" + std::string(text) + "'"));
}

Result<VariableType, std::string> VariableType::from_json(const json::Value& value) {
    const std::vector<std::string_view> expected(std::begin(type_names), std::end(type_names));
    const std::string* name = value.if_string();
    // The object form, such as {"number":null}. Every path in this block returns, so the code
    // after it deals only with strings and unsupported kinds.
    if (const json::Object* object = value.if_object()) {
        if (object->size() != 1) return fail(json::invalid_value(value, "map with a single key"));
        const json::Member& member = object->members.front();
        for (std::uint8_t index = 0; index < 3; ++index) {
            if (member.key == type_names[index]) {
                // Reached only once the name is known, so a wrong name is reported ahead of a
                // value that is not null.
                if (!member.value.is_null()) return fail(json::invalid_type(member.value, "unit variant"));
                return VariableType(static_cast<Kind>(index));
            }
        }
        return fail(json::unknown_variant(member.key, expected));
    }
    if (name == nullptr) return fail(json::invalid_type(value, "string or map"));
    for (std::uint8_t index = 0; index < 3; ++index) {
        if (*name == type_names[index]) return VariableType(static_cast<Kind>(index));
    }
    return fail(json::unknown_variant(*name, expected));
}

std::string_view VariableType::name() const {
    return type_names[kind_];
}

Result<void, DomainError> VariableValue::check_type(VariableType expected) const {
    const VariableType actual = type();
    if (actual != expected) {
        return fail(invalid_value("expected " + std::string(expected.name()) + " value, got " +
                                  std::string(actual.name()) + " value"));
    }
    // The kinds are equal by now, so a non-null number means that Number was expected. NaN and
    // both infinities fail.
    if (const double* number = if_number(); number != nullptr && !std::isfinite(*number)) {
        return fail(invalid_value("number value must be finite"));
    }
    return {};
}

Result<std::string, DomainError> VariableValue::to_stored_text() const {
    // Only a number can fail here. Without this check append_json would write null for one that is
    // not finite, and parse_stored would later refuse that null as a number.
    if (if_number() != nullptr) {
        if (auto checked = check_type(VariableType::Number); !checked) return fail(checked.error());
    }
    std::string out;
    append_json(out);
    return out;
}

Result<VariableValue, DomainError> VariableValue::parse_stored(VariableType type, std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return fail(DomainError::infrastructure(parsed.error().text()));
    const json::Value& value = *parsed;
    // Starts empty because the kind is not known yet. Each case either fills it or returns an
    // error, so it holds a value after the switch.
    std::optional<VariableValue> result;
    switch (type) {
        case VariableType::String:
            if (const std::string* string = value.if_string())
                result = VariableValue(*string);
            else
                return fail(DomainError::infrastructure(json::invalid_type(value, "a string")));
            break;
        case VariableType::Number:
            if (auto number = value.to_double(); number && value.is_number())
                result = VariableValue(*number);
            else
                return fail(DomainError::infrastructure(json::invalid_type(value, "f64")));
            break;
        case VariableType::Boolean:
            if (const bool* flag = value.if_bool())
                result = VariableValue(*flag);
            else
                return fail(DomainError::infrastructure(json::invalid_type(value, "a boolean")));
            break;
    }
    // The switch has already matched the kind to the type, so what this can still reject is a
    // number that is not finite.
    if (auto checked = result->check_type(type); !checked) return fail(checked.error());
    return std::move(*result);
}

// Here the JSON kind alone decides the variant, with no declared type involved: "1" in quotes
// becomes a string and 1 a number. Null, arrays and objects fail. A caller that expects a certain
// type has to use check_type afterwards.
Result<VariableValue, std::string> VariableValue::from_json(const json::Value& value) {
    if (const std::string* string = value.if_string()) return VariableValue(*string);
    if (value.is_number()) return VariableValue(*value.to_double());
    if (const bool* flag = value.if_bool()) return VariableValue(*flag);
    return fail(std::string("data did not match any variant of untagged enum VariableValueDto"));
}

void VariableValue::append_json(std::string& out) const {
    if (const std::string* string = if_string()) {
        json::append_string(out, *string);
    } else if (const double* number = if_number()) {
        out += json::format_number(*number);
    } else {
        // With string and number ruled out, the variant holds a bool, so the pointer can be
        // dereferenced.
        out += *if_boolean() ? "true" : "false";
    }
}

json::Value VariableValue::to_json_value() const {
    if (const std::string* string = if_string()) return json::Value(*string);
    if (const double* number = if_number()) return json::Value(*number);
    return json::Value(*if_boolean());
}

std::string VariableValue::debug() const {
    if (const std::string* string = if_string()) return "String(" + json::quote(*string) + ")";
    if (const double* number = if_number()) {
        // NaN and the infinities are named separately so that logs tell them apart, where the JSON
        // form would show null for each.
        if (std::isnan(*number)) return "Number(NaN)";
        if (std::isinf(*number)) return *number < 0 ? "Number(-inf)" : "Number(inf)";
        return "Number(" + json::format_number(*number) + ")";
    }
    return std::string("Boolean(") + (*if_boolean() ? "true" : "false") + ")";
}

// The members are written by hand in a fixed order. Texts go through append_string for quoting,
// and the value is appended without a tag, so its kind shows only in "type".
void append_json(std::string& out, const Variable& variable) {
    out += "{\"uuid\":";
    json::append_string(out, variable.uuid);
    out += ",\"name\":";
    json::append_string(out, variable.name);
    out += ",\"type\":";
    json::append_string(out, variable.type.name());
    out += ",\"persistent\":";
    out += variable.persistent ? "true" : "false";
    out += ",\"value\":";
    variable.value.append_json(out);
    out += '}';
}

std::string to_json(const Variable& variable) {
    std::string out;
    append_json(out, variable);
    return out;
}

// Builds the same members in the same order as append_json, so a change to one belongs in the
// other as well.
json::Value to_json_value(const Variable& variable) {
    json::Object object;
    object.add("uuid", json::Value(variable.uuid));
    object.add("name", json::Value(variable.name));
    object.add("type", json::Value(variable.type.name()));
    object.add("persistent", json::Value(variable.persistent));
    object.add("value", variable.value.to_json_value());
    return json::Value(std::move(object));
}

}  // namespace quorvane::domain
