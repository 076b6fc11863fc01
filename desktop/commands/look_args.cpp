#include "desktop/commands/look_args.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/commands/command_args.hpp"
#include "kit/json/decode.hpp"

namespace quorvane::desktop {
namespace {

template <typename T>
using Read = Result<T, std::string>;

struct Field {
    std::string_view key;
    bool required;
    // Reads the member's value into the record.
    std::function<Read<void>(const json::Value&)> read;
};

Read<std::optional<std::int32_t>> read_optional_i32(const json::Value& value) {
    if (value.is_null()) return std::optional<std::int32_t>();
    auto number = read_i32(value);
    if (!number) return fail(std::move(number).error());
    return std::optional<std::int32_t>(*number);
}

std::function<Read<void>(const json::Value&)> into(std::int32_t& target) {
    return [&target](const json::Value& value) -> Read<void> {
        auto number = read_i32(value);
        if (!number) return fail(std::move(number).error());
        target = *number;
        return {};
    };
}

std::function<Read<void>(const json::Value&)> into(std::optional<std::int32_t>& target) {
    return [&target](const json::Value& value) -> Read<void> {
        auto number = read_optional_i32(value);
        if (!number) return fail(std::move(number).error());
        target = *number;
        return {};
    };
}

std::function<Read<void>(const json::Value&)> into(std::optional<std::string>& target) {
    return [&target](const json::Value& value) -> Read<void> {
        auto text = json::read_optional_string(value);
        if (!text) return fail(std::move(text).error());
        target = std::move(*text);
        return {};
    };
}

// An object's members are read in ascending key order, so of two bad values the one whose key
// sorts first is reported, and a bad value before a missing key. An array lists every value in
// field order; a short one fails after its values were read, as does a long one.
template <std::size_t N>
Read<void> read_record(const json::Value& value, std::string_view record,
                       const std::array<Field, N>& fields) {
    const std::string description = "struct " + std::string(record);
    if (const json::Array* array = value.if_array()) {
        for (std::size_t index = 0; index < std::min(array->size(), N); ++index) {
            if (auto read = fields[index].read((*array)[index]); !read) return read;
        }
        if (array->size() < N) {
            return fail(json::invalid_length(array->size(),
                                             description + " with " + std::to_string(N) + " elements"));
        }
        if (array->size() > N) return fail(json::invalid_length(array->size(), "fewer elements in array"));
        return {};
    }
    const json::Object* object = value.if_object();
    if (object == nullptr) return fail(json::invalid_type(value, description));

    std::array<const json::Value*, N> found{};
    std::vector<std::size_t> present;
    for (const json::Member& member : object->members) {
        for (std::size_t index = 0; index < N; ++index) {
            if (member.key != fields[index].key) continue;
            if (found[index] != nullptr) return fail(json::duplicate_field(fields[index].key));
            found[index] = &member.value;
            present.push_back(index);
        }
    }
    std::sort(present.begin(), present.end(),
              [&](std::size_t left, std::size_t right) { return fields[left].key < fields[right].key; });
    for (const std::size_t index : present) {
        if (auto read = fields[index].read(*found[index]); !read) return read;
    }
    for (std::size_t index = 0; index < N; ++index) {
        if (fields[index].required && found[index] == nullptr)
            return fail(json::missing_field(fields[index].key));
    }
    return {};
}

}  // namespace

Result<application::GetLayoutDto, std::string> read_layout_dto(const json::Value& value) {
    application::GetLayoutDto layout;
    const std::array<Field, 3> fields{{
        {"profileId", true, into(layout.profile_id)},
        {"rows", false, into(layout.rows)},
        {"cols", false, into(layout.cols)},
    }};
    if (auto read = read_record(value, "GetLayoutDto", fields); !read) return fail(std::move(read).error());
    return layout;
}

Result<application::GetStyleDto, std::string> read_style_dto(const json::Value& value) {
    application::GetStyleDto style;
    const std::array<Field, 9> fields{{
        {"profileId", true, into(style.profile_id)},
        {"spacing", false, into(style.spacing)},
        {"itemBorder", false, into(style.item_border)},
        {"itemBorderColor", false, into(style.item_border_color)},
        {"itemBorderRadius", false, into(style.item_border_radius)},
        {"itemBackgroundColor", false, into(style.item_background_color)},
        {"itemBackgroundImage", false, into(style.item_background_image)},
        {"backgroundImage", false, into(style.background_image)},
        {"backgroundColor", false, into(style.background_color)},
    }};
    if (auto read = read_record(value, "GetStyleDto", fields); !read) return fail(std::move(read).error());
    return style;
}

}  // namespace quorvane::desktop
