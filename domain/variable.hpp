#pragma once

// Variable types and values: the type check, the stored text of the value column and the JSON
// forms the editor sends and receives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::json {
class Value;
}

namespace quorvane::domain {

// The declared type of a variable. Used like an enum: VariableType::Number, switch (type).
class VariableType {
public:
    enum Kind : std::uint8_t { String, Number, Boolean };

    constexpr VariableType() = default;
    constexpr VariableType(Kind kind) : kind_(kind) {}
    constexpr operator Kind() const { return kind_; }

    // Exactly "string", "number" or "boolean"; anything else fails with InvalidVariableValue
    // "unknown variable type '<text>'".
    [[nodiscard]] static Result<VariableType, DomainError> from_str(std::string_view text);
    // The editor argument form: the name as a JSON string, or an object whose only member is
    // named so and is null. Fails with the JSON reader's text ("unknown variant `x`, expected one
    // of `string`, `number`, `boolean`", ...).
    [[nodiscard]] static Result<VariableType, std::string> from_json(const json::Value& value);

    // "string", "number" or "boolean".
    [[nodiscard]] std::string_view name() const;

private:
    Kind kind_ = String;
};

// A variable's value. Numbers that pass check_type, and every stored number, are finite.
class VariableValue {
public:
    using Storage = std::variant<std::string, double, bool>;

    VariableValue() : storage_(std::string()) {}
    explicit VariableValue(std::string text) : storage_(std::move(text)) {}
    explicit VariableValue(std::string_view text) : storage_(std::string(text)) {}
    explicit VariableValue(const char* text) : storage_(std::string(text)) {}
    explicit VariableValue(double number) : storage_(number) {}
    explicit VariableValue(bool flag) : storage_(flag) {}
    // Integers would otherwise silently pick bool or double.
    VariableValue(int) = delete;

    [[nodiscard]] static VariableValue string(std::string text) { return VariableValue(std::move(text)); }
    [[nodiscard]] static VariableValue number(double number) { return VariableValue(number); }
    [[nodiscard]] static VariableValue boolean(bool flag) { return VariableValue(flag); }

    // The value's kind as a type.
    [[nodiscard]] VariableType type() const { return static_cast<VariableType::Kind>(storage_.index()); }
    [[nodiscard]] const std::string* if_string() const { return std::get_if<std::string>(&storage_); }
    [[nodiscard]] const double* if_number() const { return std::get_if<double>(&storage_); }
    [[nodiscard]] const bool* if_boolean() const { return std::get_if<bool>(&storage_); }
    [[nodiscard]] const Storage& storage() const { return storage_; }

    // Succeeds when the kind equals the type and a number is finite. The kind check comes first:
    // "expected <type> value, got <kind> value", then "number value must be finite".
    [[nodiscard]] Result<void, DomainError> check_type(VariableType expected) const;

    // The text of the value column: the untagged JSON form ("\"a\"", "2.0", "true"). A number
    // that is not finite fails with "number value must be finite".
    [[nodiscard]] Result<std::string, DomainError> to_stored_text() const;

    // Reads a value column of the declared type. Text that is not JSON of that type fails with
    // Infrastructure carrying the reader's text; the value then passes check_type.
    [[nodiscard]] static Result<VariableValue, DomainError> parse_stored(VariableType type,
                                                                         std::string_view text);

    // The editor argument form (untagged): a JSON string, any JSON number, or true/false.
    [[nodiscard]] static Result<VariableValue, std::string> from_json(const json::Value& value);

    // Appends the untagged JSON form; a number that is not finite is written as null.
    void append_json(std::string& out) const;
    // The untagged JSON form as a tree (a not-finite number stays a float; the writer makes it null).
    [[nodiscard]] json::Value to_json_value() const;

    // The kind's name and payload, for logs: String("a"), Number(2.0), Boolean(true).
    [[nodiscard]] std::string debug() const;

    friend bool operator==(const VariableValue& left, const VariableValue& right) {
        return left.storage_ == right.storage_;
    }

private:
    Storage storage_;
};

// The variable as the editor receives it (command results, "variable:updated").
struct Variable {
    std::string uuid;
    std::string name;
    VariableType type;
    bool persistent = false;
    VariableValue value;

    friend bool operator==(const Variable&, const Variable&) = default;
};

// Compact JSON: {"uuid":..,"name":..,"type":..,"persistent":..,"value":..}; a not-finite number
// is written as null.
void append_json(std::string& out, const Variable& variable);
[[nodiscard]] std::string to_json(const Variable& variable);
[[nodiscard]] json::Value to_json_value(const Variable& variable);

}  // namespace quorvane::domain
