#pragma once

// Reading an argument record from its JSON value: an object by its keys, or an array of its
// values in field order. Object members are read in ascending byte order of their keys, so of two
// bad values the one whose key sorts first is reported, and a bad value before a missing key. Keys
// a record does not know are ignored; a known key given twice is refused. Each failure is the one
// text that ends the reading.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/json/value.hpp"
#include "kit/result.hpp"

namespace quorvane::desktop::record_args {

template <typename T>
using Read = Result<T, std::string>;
using Status = Result<void, std::string>;

struct Field {
    std::string_view key;
    bool required = false;  // a missing key fails; otherwise the value keeps its default
};

template <std::size_t N>
struct Shape {
    std::string_view name;  // "SetItemDto"
    std::array<Field, N> fields;
    std::array<std::size_t, N> key_order;  // field indices by ascending key
};

template <std::size_t N>
constexpr Shape<N> shape(std::string_view name, const std::array<Field, N>& fields) {
    Shape<N> made{name, fields, {}};
    for (std::size_t index = 0; index < N; ++index) made.key_order[index] = index;
    std::sort(made.key_order.begin(), made.key_order.end(),
              [&](std::size_t left, std::size_t right) { return fields[left].key < fields[right].key; });
    return made;
}

// The failure texts, kept out of the template.
[[nodiscard]] std::string not_a_record(const json::Value& value, std::string_view name);
[[nodiscard]] std::string too_short(std::size_t length, std::string_view name, std::size_t fields);
[[nodiscard]] std::string too_long(std::size_t length);
[[nodiscard]] std::string missing(std::string_view key);
[[nodiscard]] std::string repeated(std::string_view key);
[[nodiscard]] std::string not_a_sequence(const json::Value& value);

// Reads the record's values through `read_field(index, value)`.
template <std::size_t N, typename ReadField>
Status read_record(const json::Value& value, const Shape<N>& shape, ReadField&& read_field) {
    if (const json::Object* object = value.if_object()) {
        std::array<const json::Value*, N> found{};
        for (const json::Member& member : object->members) {
            for (std::size_t index = 0; index < N; ++index) {
                if (member.key != shape.fields[index].key) continue;
                if (found[index] != nullptr) return fail(repeated(member.key));
                found[index] = &member.value;
                break;
            }
        }
        for (const std::size_t index : shape.key_order) {
            if (found[index] == nullptr) continue;
            if (auto read = read_field(index, *found[index]); !read) return read;
        }
        for (std::size_t index = 0; index < N; ++index) {
            if (found[index] == nullptr && shape.fields[index].required)
                return fail(missing(shape.fields[index].key));
        }
        return {};
    }
    if (const json::Array* array = value.if_array()) {
        for (std::size_t index = 0; index < N; ++index) {
            if (index >= array->size()) return fail(too_short(array->size(), shape.name, N));
            if (auto read = read_field(index, (*array)[index]); !read) return read;
        }
        if (array->size() > N) return fail(too_long(array->size()));
        return {};
    }
    return fail(not_a_record(value, shape.name));
}

// A `Record` filled by `read_field(record, index, value)`, or the first failure.
template <typename Record, std::size_t N, typename ReadField>
Read<Record> read_fields(const json::Value& value, const Shape<N>& shape, ReadField&& read_field) {
    Record record{};
    auto status = read_record(value, shape, [&](std::size_t index, const json::Value& field) {
        return read_field(record, index, field);
    });
    if (!status) return fail(std::move(status.error()));
    return record;
}

// ---- Values by type ----

// A value read by `reader`.
template <typename T, typename Reader>
Status read_with(const json::Value& value, T& out, Reader&& reader) {
    auto read = reader(value);
    if (!read) return fail(std::move(read.error()));
    out = std::move(*read);
    return {};
}

Status read_into(const json::Value& value, std::int32_t& out);
Status read_into(const json::Value& value, std::string& out);
Status read_into(const json::Value& value, bool& out);
// Null leaves these absent.
Status read_into(const json::Value& value, std::optional<std::int32_t>& out);
Status read_into(const json::Value& value, std::optional<std::string>& out);

// Any value with a `from_json` reader (the variable kinds).
template <typename T>
Status read_into(const json::Value& value, T& out) requires requires {
    T::from_json(value);
}
{ return read_with(value, out, &T::from_json); }

// A JSON array, each element read by `read_element`.
template <typename T, typename ReadElement>
Status read_list(const json::Value& value, std::vector<T>& out, ReadElement&& read_element) {
    const json::Array* array = value.if_array();
    if (array == nullptr) return fail(not_a_sequence(value));
    out.clear();
    out.reserve(array->size());
    for (const json::Value& element : *array) {
        auto read = read_element(element);
        if (!read) return fail(std::move(read.error()));
        out.push_back(std::move(*read));
    }
    return {};
}

// A nested record, or null for none.
template <typename T, typename Reader>
Status read_optional_record(const json::Value& value, std::optional<T>& out, Reader&& reader) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    auto read = reader(value);
    if (!read) return fail(std::move(read.error()));
    out = std::move(*read);
    return {};
}

}  // namespace quorvane::desktop::record_args
