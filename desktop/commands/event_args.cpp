#include "desktop/commands/event_args.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/commands/command_args.hpp"
#include "kit/json/decode.hpp"

namespace quorvane::desktop::event_args {
namespace {

using application::SetActionDto;
using application::SetEventActionsDto;
using application::SetEventDto;
using application::SetEventSubscriptionDto;

template <typename T>
using Read = Result<T, std::string>;

// The members of a record under their names (null pointers for absent ones); anything but an
// object, or a name given twice, is refused.
template <std::size_t N>
Read<std::array<const json::Value*, N>> fields(const json::Value& value, std::string_view record,
                                               const std::array<std::string_view, N>& names) {
    const json::Object* object = value.if_object();
    if (object == nullptr) return fail(json::invalid_type(value, "struct " + std::string(record)));
    std::array<const json::Value*, N> found{};
    for (const json::Member& member : object->members) {
        for (std::size_t index = 0; index < N; ++index) {
            if (member.key != names[index]) continue;
            if (found[index] != nullptr) return fail(json::duplicate_field(names[index]));
            found[index] = &member.value;
        }
    }
    return found;
}

template <std::size_t N>
Read<void> require(const std::array<const json::Value*, N>& found,
                   const std::array<std::string_view, N>& names,
                   std::initializer_list<std::size_t> required) {
    for (const std::size_t index : required) {
        if (found[index] == nullptr) return fail(json::missing_field(names[index]));
    }
    return {};
}

Read<std::optional<std::int32_t>> optional_i32(const json::Value* value) {
    if (value == nullptr || value->is_null()) return std::optional<std::int32_t>{};
    auto number = read_i32(*value);
    if (!number) return fail(std::move(number.error()));
    return std::optional<std::int32_t>{*number};
}

Read<std::optional<std::string>> optional_text(const json::Value* value) {
    if (value == nullptr) return std::optional<std::string>{};
    return json::read_optional_string(*value);
}

template <typename Record, typename Reader>
Read<std::vector<Record>> list_of(const json::Value& value, Reader&& reader) {
    const json::Array* array = value.if_array();
    if (array == nullptr) return fail(json::invalid_type(value, "a sequence"));
    std::vector<Record> records;
    records.reserve(array->size());
    for (const json::Value& element : *array) {
        auto record = reader(element);
        if (!record) return fail(std::move(record.error()));
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace

Read<SetActionDto> read_set_action(const json::Value& value) {
    static constexpr std::array<std::string_view, 7> names{"id",       "uuid",    "type",    "group",
                                                           "settings", "enabled", "children"};
    auto found = fields<7>(value, "SetActionDto", names);
    if (!found) return fail(std::move(found.error()));
    if (auto missing = require<7>(*found, names, {1, 2, 3, 5, 6}); !missing)
        return fail(std::move(missing.error()));
    const auto& [id, uuid, type, group, settings, enabled, children] = *found;

    SetActionDto action;
    auto read_id = optional_i32(id);
    if (!read_id) return fail(std::move(read_id.error()));
    action.id = *read_id;
    auto read_uuid = json::read_string(*uuid);
    if (!read_uuid) return fail(std::move(read_uuid.error()));
    action.uuid = std::move(*read_uuid);
    auto read_type = json::read_string(*type);
    if (!read_type) return fail(std::move(read_type.error()));
    action.type = std::move(*read_type);
    auto read_group = json::read_string(*group);
    if (!read_group) return fail(std::move(read_group.error()));
    action.group = std::move(*read_group);
    auto read_settings = optional_text(settings);
    if (!read_settings) return fail(std::move(read_settings.error()));
    action.settings = std::move(*read_settings);
    auto read_enabled = read_bool(*enabled);
    if (!read_enabled) return fail(std::move(read_enabled.error()));
    action.enabled = *read_enabled;

    const json::Object* roles = children->if_object();
    if (roles == nullptr) return fail(json::invalid_type(*children, "a map"));
    for (const json::Member& role : roles->members) {
        auto list = list_of<SetActionDto>(role.value, read_set_action);
        if (!list) return fail(std::move(list.error()));
        // A role named twice keeps its last list, as a map would.
        action.children.insert_or_assign(role.key, std::move(*list));
    }
    return action;
}

Read<SetEventSubscriptionDto> read_set_event_subscription(const json::Value& value) {
    static constexpr std::array<std::string_view, 4> names{"id", "group", "type", "settings"};
    auto found = fields<4>(value, "SetEventSubscriptionDto", names);
    if (!found) return fail(std::move(found.error()));
    if (auto missing = require<4>(*found, names, {1, 2}); !missing) return fail(std::move(missing.error()));
    const auto& [id, group, type, settings] = *found;

    SetEventSubscriptionDto subscription;
    auto read_id = optional_i32(id);
    if (!read_id) return fail(std::move(read_id.error()));
    subscription.id = *read_id;
    auto read_group = json::read_string(*group);
    if (!read_group) return fail(std::move(read_group.error()));
    subscription.group = std::move(*read_group);
    auto read_type = json::read_string(*type);
    if (!read_type) return fail(std::move(read_type.error()));
    subscription.type = std::move(*read_type);
    auto read_settings = optional_text(settings);
    if (!read_settings) return fail(std::move(read_settings.error()));
    subscription.settings = std::move(*read_settings);
    return subscription;
}

Read<SetEventDto> read_set_event(const json::Value& value) {
    static constexpr std::array<std::string_view, 4> names{"id", "name", "eventGroupId", "queueId"};
    auto found = fields<4>(value, "SetEventDto", names);
    if (!found) return fail(std::move(found.error()));
    if (auto missing = require<4>(*found, names, {0, 1}); !missing) return fail(std::move(missing.error()));
    const auto& [id, name, group, queue] = *found;

    SetEventDto event;
    auto read_id = read_i32(*id);
    if (!read_id) return fail(std::move(read_id.error()));
    event.id = *read_id;
    auto read_name = json::read_string(*name);
    if (!read_name) return fail(std::move(read_name.error()));
    event.name = std::move(*read_name);
    auto read_group = optional_i32(group);
    if (!read_group) return fail(std::move(read_group.error()));
    event.event_group_id = *read_group;
    auto read_queue = optional_i32(queue);
    if (!read_queue) return fail(std::move(read_queue.error()));
    event.queue_id = *read_queue;
    return event;
}

Read<SetEventActionsDto> read_set_event_actions(const json::Value& value) {
    static constexpr std::array<std::string_view, 4> names{"id", "settings", "actions", "subscriptions"};
    auto found = fields<4>(value, "SetEventActionsDto", names);
    if (!found) return fail(std::move(found.error()));
    if (auto missing = require<4>(*found, names, {2, 3}); !missing) return fail(std::move(missing.error()));
    const auto& [id, settings, actions, subscriptions] = *found;

    SetEventActionsDto event;
    auto read_id = optional_i32(id);
    if (!read_id) return fail(std::move(read_id.error()));
    event.id = *read_id;
    auto read_settings = optional_text(settings);
    if (!read_settings) return fail(std::move(read_settings.error()));
    event.settings = std::move(*read_settings);
    auto read_actions = list_of<SetActionDto>(*actions, read_set_action);
    if (!read_actions) return fail(std::move(read_actions.error()));
    event.actions = std::move(*read_actions);
    auto read_subscriptions = list_of<SetEventSubscriptionDto>(*subscriptions, read_set_event_subscription);
    if (!read_subscriptions) return fail(std::move(read_subscriptions.error()));
    event.subscriptions = std::move(*read_subscriptions);
    return event;
}

Read<UpdateClientDto> read_update_client(const json::Value& value) {
    static constexpr std::array<std::string_view, 2> names{"id", "name"};
    auto found = fields<2>(value, "UpdateClientDto", names);
    if (!found) return fail(std::move(found.error()));
    if (auto missing = require<2>(*found, names, {0}); !missing) return fail(std::move(missing.error()));
    const auto& [id, name] = *found;

    UpdateClientDto update;
    auto read_id = read_i32(*id);
    if (!read_id) return fail(std::move(read_id.error()));
    update.id = *read_id;
    auto read_name = optional_text(name);
    if (!read_name) return fail(std::move(read_name.error()));
    update.name = std::move(*read_name);
    return update;
}

Read<CreateVariableDto> read_create_variable(const json::Value& value) {
    static constexpr std::array<std::string_view, 3> names{"name", "type", "persistent"};
    auto found = fields<3>(value, "CreateVariableDto", names);
    if (!found) return fail(std::move(found.error()));
    if (auto missing = require<3>(*found, names, {0, 1, 2}); !missing)
        return fail(std::move(missing.error()));
    const auto& [name, type, persistent] = *found;

    CreateVariableDto variable;
    auto read_name = json::read_string(*name);
    if (!read_name) return fail(std::move(read_name.error()));
    variable.name = std::move(*read_name);
    auto read_type = domain::VariableType::from_json(*type);
    if (!read_type) return fail(std::move(read_type.error()));
    variable.type = *read_type;
    auto read_persistent = read_bool(*persistent);
    if (!read_persistent) return fail(std::move(read_persistent.error()));
    variable.persistent = *read_persistent;
    return variable;
}

Read<UpdateVariableDto> read_update_variable(const json::Value& value) {
    static constexpr std::array<std::string_view, 4> names{"uuid", "name", "persistent", "value"};
    auto found = fields<4>(value, "UpdateVariableDto", names);
    if (!found) return fail(std::move(found.error()));
    if (auto missing = require<4>(*found, names, {0, 1, 2, 3}); !missing)
        return fail(std::move(missing.error()));
    const auto& [uuid, name, persistent, variable_value] = *found;

    UpdateVariableDto variable;
    auto read_uuid = json::read_string(*uuid);
    if (!read_uuid) return fail(std::move(read_uuid.error()));
    variable.uuid = std::move(*read_uuid);
    auto read_name = json::read_string(*name);
    if (!read_name) return fail(std::move(read_name.error()));
    variable.name = std::move(*read_name);
    auto read_persistent = read_bool(*persistent);
    if (!read_persistent) return fail(std::move(read_persistent.error()));
    variable.persistent = *read_persistent;
    auto read_value = domain::VariableValue::from_json(*variable_value);
    if (!read_value) return fail(std::move(read_value.error()));
    variable.value = std::move(*read_value);
    return variable;
}

}  // namespace quorvane::desktop::event_args
