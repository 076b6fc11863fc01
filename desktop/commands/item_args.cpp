#include "desktop/commands/item_args.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/commands/command_args.hpp"
#include "domain/action.hpp"
#include "kit/json/decode.hpp"
#include "kit/json/value.hpp"

namespace quorvane::desktop {

using application::ReconcileEventDto;
using application::SetActionDto;
using application::SetColorDto;
using application::SetEventSubscriptionDto;
using application::SetIconDto;
using application::SetItemDto;
using application::SetStateDto;
using application::SetTitleDto;
using application::SetTriggerDto;

namespace {

template <typename T>
using Read = Result<T, std::string>;
using Status = Result<void, std::string>;

struct Field {
    std::string_view key;
    bool required = false;  // a missing key fails; otherwise the value stays absent
};

template <std::size_t N>
struct RecordShape {
    std::string_view name;  // "SetItemDto"
    std::array<Field, N> fields;
};

// The fields' indices in ascending byte order of their keys: the order a key-sorted object is
// visited in, so that of two bad values the one whose key sorts first is reported.
template <std::size_t N>
constexpr std::array<std::size_t, N> key_order(const RecordShape<N>& shape) {
    std::array<std::size_t, N> order{};
    for (std::size_t index = 0; index < N; ++index) order[index] = index;
    std::sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
        return shape.fields[left].key < shape.fields[right].key;
    });
    return order;
}

// Reads the record's values through `read_field(index, value)`, from an object or an array.
template <std::size_t N, typename ReadField>
Status read_record(const json::Value& value, const RecordShape<N>& shape,
                   const std::array<std::size_t, N>& order, ReadField&& read_field) {
    if (const json::Object* object = value.if_object()) {
        // A repeated key counts once, with its last value, as a key-sorted map would hold it.
        std::array<const json::Value*, N> found{};
        for (const json::Member& member : object->members) {
            for (std::size_t index = 0; index < N; ++index) {
                if (member.key == shape.fields[index].key) {
                    found[index] = &member.value;
                    break;
                }
            }
        }
        for (const std::size_t index : order) {
            if (found[index] == nullptr) continue;
            if (auto read = read_field(index, *found[index]); !read) return read;
        }
        for (std::size_t index = 0; index < N; ++index) {
            if (found[index] == nullptr && shape.fields[index].required)
                return fail(json::missing_field(shape.fields[index].key));
        }
        return {};
    }
    if (const json::Array* array = value.if_array()) {
        for (std::size_t index = 0; index < N; ++index) {
            if (index >= array->size()) {
                return fail(json::invalid_length(array->size(), "struct " + std::string(shape.name) +
                                                                    " with " + std::to_string(N) +
                                                                    (N == 1 ? " element" : " elements")));
            }
            if (auto read = read_field(index, (*array)[index]); !read) return read;
        }
        if (array->size() > N) return fail(json::invalid_length(array->size(), "fewer elements in array"));
        return {};
    }
    return fail(json::invalid_type(value, "struct " + std::string(shape.name)));
}

// ---- Values by type ----

Status read_into(const json::Value& value, std::int32_t& out) {
    auto number = read_i32(value);
    if (!number) return fail(std::move(number.error()));
    out = *number;
    return {};
}

Status read_into(const json::Value& value, std::optional<std::int32_t>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    auto number = read_i32(value);
    if (!number) return fail(std::move(number.error()));
    out = *number;
    return {};
}

Status read_into(const json::Value& value, std::string& out) {
    const std::string* text = value.if_string();
    if (text == nullptr) return fail(json::invalid_type(value, "a string"));
    out = *text;
    return {};
}

Status read_into(const json::Value& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    const std::string* text = value.if_string();
    if (text == nullptr) return fail(json::invalid_type(value, "a string"));
    out = *text;
    return {};
}

Status read_into(const json::Value& value, bool& out) {
    auto flag = read_bool(value);
    if (!flag) return fail(std::move(flag.error()));
    out = *flag;
    return {};
}

constexpr std::array<std::string_view, 3> align_names = {"top", "middle", "bottom"};

std::optional<domain::TextAlign> find_align(std::string_view text) {
    for (std::size_t index = 0; index < align_names.size(); ++index) {
        if (text == align_names[index]) return domain::TextAlign(static_cast<domain::TextAlign::Kind>(index));
    }
    return std::nullopt;
}

// The name, or an object whose one member is the name with the value null.
Status read_into(const json::Value& value, std::optional<domain::TextAlign>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    const std::vector<std::string_view> names(align_names.begin(), align_names.end());
    if (const std::string* text = value.if_string()) {
        out = find_align(*text);
        if (!out) return fail(json::unknown_variant(*text, names));
        return {};
    }
    const json::Object* object = value.if_object();
    if (object == nullptr) return fail(json::invalid_type(value, "string or map"));
    if (object->size() != 1) return fail(json::invalid_value(value, "map with a single key"));
    const json::Member& member = object->members.front();
    out = find_align(member.key);
    if (!out) return fail(json::unknown_variant(member.key, names));
    if (!member.value.is_null()) return fail(json::invalid_type(member.value, "unit variant"));
    return {};
}

template <typename T, typename ReadElement>
Status read_list(const json::Value& value, std::vector<T>& out, ReadElement&& read_element) {
    const json::Array* array = value.if_array();
    if (array == nullptr) return fail(json::invalid_type(value, "a sequence"));
    out.clear();
    out.reserve(array->size());
    for (const json::Value& element : *array) {
        auto read = read_element(element);
        if (!read) return fail(std::move(read.error()));
        out.push_back(std::move(*read));
    }
    return {};
}

// ---- Records ----

constexpr RecordShape<5> title_shape{"SetTitleDto", {{{"font"}, {"value"}, {"align"}, {"color"}, {"size"}}}};
constexpr auto title_order = key_order(title_shape);

Read<SetTitleDto> read_title(const json::Value& value) {
    SetTitleDto title;
    auto read =
        read_record(value, title_shape, title_order, [&](std::size_t index, const json::Value& field) {
            switch (index) {
                case 0:
                    return read_into(field, title.font);
                case 1:
                    return read_into(field, title.value);
                case 2:
                    return read_into(field, title.align);
                case 3:
                    return read_into(field, title.color);
                default:
                    return read_into(field, title.size);
            }
        });
    if (!read) return fail(std::move(read.error()));
    return title;
}

constexpr RecordShape<6> icon_shape{
    "SetIconDto", {{{"id"}, {"path", true}, {"version", true}, {"color"}, {"scale"}, {"mode"}}}};
constexpr auto icon_order = key_order(icon_shape);

Read<SetIconDto> read_icon(const json::Value& value) {
    SetIconDto icon;
    auto read = read_record(value, icon_shape, icon_order, [&](std::size_t index, const json::Value& field) {
        switch (index) {
            case 0:
                return read_into(field, icon.id);
            case 1:
                return read_into(field, icon.path);
            case 2:
                return read_into(field, icon.version);
            case 3:
                return read_into(field, icon.color);
            case 4:
                return read_into(field, icon.scale);
            default:
                return read_into(field, icon.mode);
        }
    });
    if (!read) return fail(std::move(read.error()));
    return icon;
}

constexpr RecordShape<1> color_shape{"SetColorDto", {{{"value"}}}};
constexpr auto color_order = key_order(color_shape);

Read<SetColorDto> read_color(const json::Value& value) {
    SetColorDto color;
    auto read = read_record(value, color_shape, color_order, [&](std::size_t, const json::Value& field) {
        return read_into(field, color.value);
    });
    if (!read) return fail(std::move(read.error()));
    return color;
}

// A nested record or null.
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

constexpr RecordShape<6> state_shape{"SetStateDto",
                                     {{{"id"}, {"uuid", true}, {"name"}, {"title"}, {"icon"}, {"color"}}}};
constexpr auto state_order = key_order(state_shape);

Read<SetStateDto> read_state(const json::Value& value) {
    SetStateDto state;
    auto read =
        read_record(value, state_shape, state_order, [&](std::size_t index, const json::Value& field) {
            switch (index) {
                case 0:
                    return read_into(field, state.id);
                case 1:
                    return read_into(field, state.uuid);
                case 2:
                    return read_into(field, state.name);
                case 3:
                    return read_optional_record(field, state.title, read_title);
                case 4:
                    return read_optional_record(field, state.icon, read_icon);
                default:
                    return read_optional_record(field, state.color, read_color);
            }
        });
    if (!read) return fail(std::move(read.error()));
    return state;
}

Read<SetActionDto> read_action(const json::Value& value, std::size_t depth);

// An action list at `depth` (a trigger's or an event's own list is 1).
Status read_actions(const json::Value& value, std::vector<SetActionDto>& out, std::size_t depth) {
    if (depth > domain::max_action_list_depth) return fail(too_deep_action_lists());
    return read_list(value, out, [depth](const json::Value& element) { return read_action(element, depth); });
}

// Role -> list, the roles visited in key order.
Status read_children(const json::Value& value, std::map<std::string, std::vector<SetActionDto>>& out,
                     std::size_t depth) {
    const json::Object* object = value.if_object();
    if (object == nullptr) return fail(json::invalid_type(value, "a map"));
    std::vector<const json::Member*> members;
    members.reserve(object->members.size());
    for (const json::Member& member : object->members) members.push_back(&member);
    // Stable, so that of a repeated role the last one is read last and kept.
    std::stable_sort(members.begin(), members.end(), [](const json::Member* left, const json::Member* right) {
        return left->key < right->key;
    });
    out.clear();
    for (const json::Member* member : members) {
        std::vector<SetActionDto> list;
        if (auto read = read_actions(member->value, list, depth + 1); !read) return read;
        out.insert_or_assign(member->key, std::move(list));
    }
    return {};
}

constexpr RecordShape<7> action_shape{"SetActionDto",
                                      {{{"id"},
                                        {"uuid", true},
                                        {"type", true},
                                        {"group", true},
                                        {"settings"},
                                        {"enabled"},
                                        {"children", true}}}};
constexpr auto action_order = key_order(action_shape);

Read<SetActionDto> read_action(const json::Value& value, std::size_t depth) {
    SetActionDto action;
    auto read =
        read_record(value, action_shape, action_order, [&](std::size_t index, const json::Value& field) {
            switch (index) {
                case 0:
                    return read_into(field, action.id);
                case 1:
                    return read_into(field, action.uuid);
                case 2:
                    return read_into(field, action.type);
                case 3:
                    return read_into(field, action.group);
                case 4:
                    return read_into(field, action.settings);
                case 5:
                    return read_into(field, action.enabled);
                default:
                    return read_children(field, action.children, depth);
            }
        });
    if (!read) return fail(std::move(read.error()));
    return action;
}

constexpr RecordShape<3> trigger_shape{"SetTriggerDto", {{{"id"}, {"type", true}, {"actions", true}}}};
constexpr auto trigger_order = key_order(trigger_shape);

Read<SetTriggerDto> read_trigger(const json::Value& value) {
    SetTriggerDto trigger;
    auto read =
        read_record(value, trigger_shape, trigger_order, [&](std::size_t index, const json::Value& field) {
            switch (index) {
                case 0:
                    return read_into(field, trigger.id);
                case 1:
                    return read_into(field, trigger.type);
                default:
                    return read_actions(field, trigger.actions, 1);
            }
        });
    if (!read) return fail(std::move(read.error()));
    return trigger;
}

constexpr RecordShape<4> subscription_shape{"SetEventSubscriptionDto",
                                            {{{"id"}, {"group", true}, {"type", true}, {"settings"}}}};
constexpr auto subscription_order = key_order(subscription_shape);

constexpr RecordShape<5> event_shape{
    "ReconcileEventDto",
    {{{"id"}, {"name", true}, {"settings"}, {"actions", true}, {"subscriptions", true}}}};
constexpr auto event_order = key_order(event_shape);

Read<ReconcileEventDto> read_event(const json::Value& value) {
    ReconcileEventDto event;
    auto read =
        read_record(value, event_shape, event_order, [&](std::size_t index, const json::Value& field) {
            switch (index) {
                case 0:
                    return read_into(field, event.id);
                case 1:
                    return read_into(field, event.name);
                case 2:
                    return read_into(field, event.settings);
                case 3:
                    return read_actions(field, event.actions, 1);
                default:
                    return read_list(field, event.subscriptions, read_set_event_subscription_dto);
            }
        });
    if (!read) return fail(std::move(read.error()));
    return event;
}

constexpr RecordShape<7> item_shape{"SetItemDto",
                                    {{{"id"},
                                      {"boardId", true},
                                      {"row", true},
                                      {"col", true},
                                      {"states", true},
                                      {"triggers", true},
                                      {"events", true}}}};
constexpr auto item_order = key_order(item_shape);

}  // namespace

std::string too_deep_action_lists() {
    return "action lists nest more than " + std::to_string(domain::max_action_list_depth) + " levels deep";
}

Result<SetActionDto, std::string> read_set_action_dto(const json::Value& value) {
    return read_action(value, 1);
}

Result<SetEventSubscriptionDto, std::string> read_set_event_subscription_dto(const json::Value& value) {
    SetEventSubscriptionDto subscription;
    auto read = read_record(value, subscription_shape, subscription_order,
                            [&](std::size_t index, const json::Value& field) {
                                switch (index) {
                                    case 0:
                                        return read_into(field, subscription.id);
                                    case 1:
                                        return read_into(field, subscription.group);
                                    case 2:
                                        return read_into(field, subscription.type);
                                    default:
                                        return read_into(field, subscription.settings);
                                }
                            });
    if (!read) return fail(std::move(read.error()));
    return subscription;
}

Result<SetItemDto, std::string> read_set_item_dto(const json::Value& value) {
    SetItemDto item;
    auto read = read_record(value, item_shape, item_order, [&](std::size_t index, const json::Value& field) {
        switch (index) {
            case 0:
                return read_into(field, item.id);
            case 1:
                return read_into(field, item.board_id);
            case 2:
                return read_into(field, item.row);
            case 3:
                return read_into(field, item.col);
            case 4:
                return read_list(field, item.states, read_state);
            case 5:
                return read_list(field, item.triggers, read_trigger);
            default:
                return read_list(field, item.events, read_event);
        }
    });
    if (!read) return fail(std::move(read.error()));
    return item;
}

}  // namespace quorvane::desktop
