#pragma once

// The strict JSON tree. It keeps member order and repeated keys (typed readers decide what a
// repeated key means), tells signed and unsigned integers from floating-point numbers, and
// remembers where the reader stood after each value and key, so that typed readers can report
// positioned errors.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::json {

// Where reading stood: 1-based line; column counts bytes of the line read so far (0 before the
// first). A value built in code has the zero position.
struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

class Value;
struct Member;

using Array = std::vector<Value>;

// `Member` is still incomplete here, so everything that touches `members` (the special members
// included) is defined below, once it is complete.
struct Object {
    std::vector<Member> members;

    Object();
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;
    ~Object();

    // The first member with this key, or nullptr.
    [[nodiscard]] const Value* find(std::string_view key) const;
    [[nodiscard]] Value* find(std::string_view key);
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool empty() const;
    // Appends a member (does not replace an existing one).
    Value& add(std::string key, Value value);

    friend bool operator==(const Object&, const Object&);
};

enum class Type { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

class Value {
public:
    // Negative integers are Integer; non-negative ones read from text are Unsigned.
    using Storage =
        std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>;

    Value() : storage_(nullptr) {}
    Value(std::nullptr_t) : storage_(nullptr) {}
    Value(bool value) : storage_(value) {}
    Value(int value) : storage_(static_cast<std::int64_t>(value)) {}
    Value(std::int64_t value) : storage_(value) {}
    Value(std::uint64_t value) : storage_(value) {}
    Value(double value) : storage_(value) {}
    Value(std::string value) : storage_(std::move(value)) {}
    Value(std::string_view value) : storage_(std::string(value)) {}
    Value(const char* value) : storage_(std::string(value)) {}
    Value(Array value) : storage_(std::move(value)) {}
    Value(Object value) : storage_(std::move(value)) {}

    [[nodiscard]] Type type() const { return static_cast<Type>(storage_.index()); }
    [[nodiscard]] bool is_null() const { return type() == Type::Null; }
    [[nodiscard]] bool is_bool() const { return type() == Type::Boolean; }
    [[nodiscard]] bool is_integer() const { return type() == Type::Integer || type() == Type::Unsigned; }
    [[nodiscard]] bool is_float() const { return type() == Type::Float; }
    [[nodiscard]] bool is_number() const { return is_integer() || is_float(); }
    [[nodiscard]] bool is_string() const { return type() == Type::String; }
    [[nodiscard]] bool is_array() const { return type() == Type::Array; }
    [[nodiscard]] bool is_object() const { return type() == Type::Object; }

    // Typed access; nullptr when the value is of another type.
    [[nodiscard]] const bool* if_bool() const { return std::get_if<bool>(&storage_); }
    [[nodiscard]] const std::string* if_string() const { return std::get_if<std::string>(&storage_); }
    [[nodiscard]] const Array* if_array() const { return std::get_if<Array>(&storage_); }
    [[nodiscard]] Array* if_array() { return std::get_if<Array>(&storage_); }
    [[nodiscard]] const Object* if_object() const { return std::get_if<Object>(&storage_); }
    [[nodiscard]] Object* if_object() { return std::get_if<Object>(&storage_); }

    // The integer when this is an integer that fits; empty otherwise (floats included).
    [[nodiscard]] std::optional<std::int64_t> to_int64() const;
    [[nodiscard]] std::optional<std::uint64_t> to_uint64() const;
    // Any number as a double; empty for other types.
    [[nodiscard]] std::optional<double> to_double() const;

    [[nodiscard]] const Storage& storage() const { return storage_; }
    [[nodiscard]] Storage& storage() { return storage_; }

    // Where the reader stood right after this value (zero when built in code).
    Position end;

    // Structural equality; positions are ignored, and an Integer equals an Unsigned of the same
    // value.
    friend bool operator==(const Value& left, const Value& right);

private:
    Storage storage_;
};

struct Member {
    std::string key;
    Value value;
    // Where the reader stood right after the key's closing quote.
    Position key_end;
};

// The number of arrays and objects on the deepest path through the value (a scalar is 0, `[]` is
// 1, `{"a":[]}` is 2), counted no further than `limit`. It walks without recursion, so a value
// built deeper than any reader allows is measured safely.
[[nodiscard]] std::size_t nesting_depth(const Value& value, std::size_t limit);

// A copy with every object's members sorted by key (byte order) and, of repeated keys, only the
// last kept, as a map-based reader would hold it. Recursive: callers bound the depth first.
[[nodiscard]] Value with_sorted_keys(const Value& value);

inline Object::Object() = default;
inline Object::Object(const Object& other) = default;
inline Object::Object(Object&& other) noexcept = default;
inline Object& Object::operator=(const Object& other) = default;
inline Object& Object::operator=(Object&& other) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const { return members.size(); }
inline bool Object::empty() const { return members.empty(); }

}  // namespace quorvane::json
