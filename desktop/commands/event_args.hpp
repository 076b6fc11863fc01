#pragma once

// Readers for the records the event, variable and client commands take as arguments. Each gives
// the record or the JSON reader's text for the first field that does not fit; the caller makes
// that text the call's rejection. Keys a record does not know are ignored; a key given twice is
// refused. Action trees nest as deep as the call's JSON may (the IPC reader bounds it).

#include <cstdint>
#include <optional>
#include <string>

#include "application/dto/action_dto.hpp"
#include "application/dto/event_dto.hpp"
#include "domain/variable.hpp"
#include "kit/json/value.hpp"
#include "kit/result.hpp"

namespace quorvane::desktop::event_args {

// "id" (required), "name" (optional; null or absent is no new name).
struct UpdateClientDto {
    std::int32_t id = 0;
    std::optional<std::string> name;

    friend bool operator==(const UpdateClientDto&, const UpdateClientDto&) = default;
};

// "name", "type", "persistent", all required.
struct CreateVariableDto {
    std::string name;
    domain::VariableType type;
    bool persistent = false;

    friend bool operator==(const CreateVariableDto&, const CreateVariableDto&) = default;
};

// "uuid", "name", "persistent", "value", all required.
struct UpdateVariableDto {
    std::string uuid;
    std::string name;
    bool persistent = false;
    domain::VariableValue value;

    friend bool operator==(const UpdateVariableDto&, const UpdateVariableDto&) = default;
};

[[nodiscard]] Result<application::SetActionDto, std::string> read_set_action(const json::Value& value);
[[nodiscard]] Result<application::SetEventSubscriptionDto, std::string> read_set_event_subscription(
    const json::Value& value);
[[nodiscard]] Result<application::SetEventDto, std::string> read_set_event(const json::Value& value);
[[nodiscard]] Result<application::SetEventActionsDto, std::string> read_set_event_actions(
    const json::Value& value);
[[nodiscard]] Result<UpdateClientDto, std::string> read_update_client(const json::Value& value);
[[nodiscard]] Result<CreateVariableDto, std::string> read_create_variable(const json::Value& value);
[[nodiscard]] Result<UpdateVariableDto, std::string> read_update_variable(const json::Value& value);

}  // namespace quorvane::desktop::event_args
