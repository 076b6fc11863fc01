#pragma once

// Readers for the records the event, variable and client commands take as arguments, each read
// as record_args.hpp describes. Each gives the record or the text for the first field that does
// not fit; the caller makes that text the call's rejection. An event's action trees are read and
// bounded as an item's are.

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

[[nodiscard]] Result<application::SetEventDto, std::string> read_set_event(const json::Value& value);
[[nodiscard]] Result<application::SetEventActionsDto, std::string> read_set_event_actions(
    const json::Value& value);
[[nodiscard]] Result<UpdateClientDto, std::string> read_update_client(const json::Value& value);
[[nodiscard]] Result<CreateVariableDto, std::string> read_create_variable(const json::Value& value);
[[nodiscard]] Result<UpdateVariableDto, std::string> read_update_variable(const json::Value& value);

}  // namespace quorvane::desktop::event_args
