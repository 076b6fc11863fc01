/*
 * Turns the JSON arguments of the event, client and variable commands into typed records. Each
 * reader pairs a constexpr shape, which lists the record's keys and marks the required ones, with
 * a callback that stores one field. The callback gets the key's position in the shape, so the
 * order of the rows and of the switch cases must agree. Nested action lists and subscriptions go
 * to the readers in item_args, so an event is held to the same rules as an item.
 */
#include "desktop/commands/event_args.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "desktop/commands/item_args.hpp"
#include "desktop/commands/record_args.hpp"

namespace quorvane::desktop::event_args {
namespace {

using application::SetEventActionsDto;
using application::SetEventDto;
using record_args::Read;
using record_args::read_fields;
using record_args::read_into;
using record_args::shape;

// The row order is the index read_set_event switches on: "eventGroupId" is row 2 and lands in
// event_group_id. Swapping two rows without their cases would store fields in the wrong members.
// The flag true marks a required key.
constexpr auto event_shape =
    shape<4>("SetEventDto", {{{"id", true}, {"name", true}, {"eventGroupId"}, {"queueId"}}});
// The id is optional here while both lists are required, so an event without actions or
// subscriptions must still send the two keys.
constexpr auto event_actions_shape =
    shape<4>("SetEventActionsDto", {{{"id"}, {"settings"}, {"actions", true}, {"subscriptions", true}}});
constexpr auto client_shape = shape<2>("UpdateClientDto", {{{"id", true}, {"name"}}});
constexpr auto new_variable_shape =
    shape<3>("CreateVariableDto", {{{"name", true}, {"type", true}, {"persistent", true}}});
// There is no "type" row: unlike creation, an update's record cannot carry a variable type.
constexpr auto variable_shape =
    shape<4>("UpdateVariableDto", {{{"uuid", true}, {"name", true}, {"persistent", true}, {"value", true}}});

}  // namespace

Read<SetEventDto> read_set_event(const json::Value& value) {
    return read_fields<SetEventDto>(value, event_shape,
                                    [](SetEventDto& event, std::size_t index, const json::Value& field) {
                                        switch (index) {
                                            case 0:
                                                return read_into(field, event.id);
                                            case 1:
                                                return read_into(field, event.name);
                                            case 2:
                                                return read_into(field, event.event_group_id);
                                            // Stands for index 3, the last row. A fifth row would
                                            // also land here until it gets a case of its own.
                                            default:
                                                return read_into(field, event.queue_id);
                                        }
                                    });
}

Read<SetEventActionsDto> read_set_event_actions(const json::Value& value) {
    return read_fields<SetEventActionsDto>(
        value, event_actions_shape,
        [](SetEventActionsDto& event, std::size_t index, const json::Value& field) {
            switch (index) {
                case 0:
                    return read_into(field, event.id);
                case 1:
                    return read_into(field, event.settings);
                case 2:
                    // The reader starts the list at depth 1, as for a trigger's own list, so a
                    // tree nested too deep fails with the text of too_deep_action_lists.
                    return record_args::read_with(field, event.actions, read_set_action_list);
                default:
                    // The elements go through the same reader as the subscriptions of an item's
                    // events, so one format serves both.
                    return record_args::read_list(field, event.subscriptions,
                                                  read_set_event_subscription_dto);
            }
        });
}

Read<UpdateClientDto> read_update_client(const json::Value& value) {
    return read_fields<UpdateClientDto>(
        value, client_shape, [](UpdateClientDto& update, std::size_t index, const json::Value& field) {
            // Two rows need no switch: index 1 is "name". A third row would be written into name
            // as well unless this becomes a switch first.
            return index == 0 ? read_into(field, update.id) : read_into(field, update.name);
        });
}

Read<CreateVariableDto> read_create_variable(const json::Value& value) {
    return read_fields<CreateVariableDto>(
        value, new_variable_shape,
        [](CreateVariableDto& variable, std::size_t index, const json::Value& field) {
            switch (index) {
                case 0:
                    return read_into(field, variable.name);
                case 1:
                    return read_into(field, variable.type);
                default:
                    return read_into(field, variable.persistent);
            }
        });
}

Read<UpdateVariableDto> read_update_variable(const json::Value& value) {
    return read_fields<UpdateVariableDto>(
        value, variable_shape, [](UpdateVariableDto& variable, std::size_t index, const json::Value& field) {
            switch (index) {
                case 0:
                    return read_into(field, variable.uuid);
                case 1:
                    return read_into(field, variable.name);
                case 2:
                    return read_into(field, variable.persistent);
                default:
                    // The value is read by its own overload, and the record holds no variable type
                    // to compare it with.
                    return read_into(field, variable.value);
            }
        });
}

}  // namespace quorvane::desktop::event_args
