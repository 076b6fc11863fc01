/*
 * Turns the JSON the editor sends for an item into the DTO tree the item service takes: states,
 * triggers, events and their nested action lists. Each record has a shape naming its keys, and its
 * callback stores a field by the key's position in that shape, so row order and case order must
 * match. Errors travel up as text and fail the whole record. Action lists recurse from read_action
 * through read_children to read_actions and back, with a depth count that bounds them. The
 * exported action readers start that count at 1.
 */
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
#include "desktop/commands/record_args.hpp"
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

using record_args::Read;
using record_args::read_fields;
using record_args::read_into;
using record_args::read_list;
using record_args::read_optional_record;
using record_args::shape;
using record_args::Status;

// The position is the enum value: find_align casts the index to TextAlign::Kind, so "middle"
// becomes the kind with value 1. The order here must follow the enum's.
constexpr std::array<std::string_view, 3> align_names = {"top", "middle", "bottom"};

// Matches exactly, so "Top" or an empty text gives nullopt, which the callers turn into an
// unknown-variant error.
std::optional<domain::TextAlign> find_align(std::string_view text) {
    for (std::size_t index = 0; index < align_names.size(); ++index) {
        if (text == align_names[index]) return domain::TextAlign(static_cast<domain::TextAlign::Kind>(index));
    }
    return std::nullopt;
}

// The name, or an object whose one member is the name with the value null.
Status read_into(const json::Value& value, std::optional<domain::TextAlign>& out) {
    // Null clears the alignment and succeeds, unlike an unknown name, which fails.
    if (value.is_null()) {
        out.reset();
        return {};
    }
    // Built from align_names, so the names handed to the error text follow the table.
    const std::vector<std::string_view> names(align_names.begin(), align_names.end());
    if (const std::string* text = value.if_string()) {
        out = find_align(*text);
        // out was just overwritten with nullopt, so a failed read leaves no earlier alignment
        // behind.
        if (!out) return fail(json::unknown_variant(*text, names));
        return {};
    }
    const json::Object* object = value.if_object();
    if (object == nullptr) return fail(json::invalid_type(value, "string or map"));
    // Must come before front(), since an empty object has no first member. Both {} and {"top":
    // null, "bottom": null} fail here.
    if (object->size() != 1) return fail(json::invalid_value(value, "map with a single key"));
    const json::Member& member = object->members.front();
    out = find_align(member.key);
    // The key is judged before its value: {"left": 3} is an unknown variant, {"top": 3} a wrong
    // type, and {"top": null} means the same as "top".
    if (!out) return fail(json::unknown_variant(member.key, names));
    // On this failure out already holds the alignment, so a caller must go by the status and not
    // by out.
    if (!member.value.is_null()) return fail(json::invalid_type(member.value, "unit variant"));
    return {};
}

// ---- Records ----

constexpr auto title_shape = shape<5>("SetTitleDto", {{{"font"}, {"value"}, {"align"}, {"color"}, {"size"}}});

// No key of a title is required, so an empty object is a valid title whose members stay as the DTO
// sets them.
Read<SetTitleDto> read_title(const json::Value& value) {
    return read_fields<SetTitleDto>(value, title_shape,
                                    [&](SetTitleDto& title, std::size_t index, const json::Value& field) {
                                        switch (index) {
                                            case 0:
                                                return read_into(field, title.font);
                                            case 1:
                                                return read_into(field, title.value);
                                            case 2:
                                                // Picks the overload defined above. The
                                                // using-declaration puts the record_args overloads
                                                // into the same scope, so one name serves all the
                                                // field types and the member's type chooses.
                                                return read_into(field, title.align);
                                            case 3:
                                                return read_into(field, title.color);
                                            default:
                                                return read_into(field, title.size);
                                        }
                                    });
}

// Only "path" and "version" are required; an icon without an id, colour, scale or mode is still
// accepted.
constexpr auto icon_shape =
    shape<6>("SetIconDto", {{{"id"}, {"path", true}, {"version", true}, {"color"}, {"scale"}, {"mode"}}});

Read<SetIconDto> read_icon(const json::Value& value) {
    return read_fields<SetIconDto>(value, icon_shape,
                                   [&](SetIconDto& icon, std::size_t index, const json::Value& field) {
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
}

constexpr auto color_shape = shape<1>("SetColorDto", {{{"value"}}});

Read<SetColorDto> read_color(const json::Value& value) {
    return read_fields<SetColorDto>(value, color_shape,
                                    [&](SetColorDto& color, std::size_t, const json::Value& field) {
                                        // The index is ignored because the shape has a single row.
                                        // A second row would need a switch here, or both keys
                                        // would write to value.
                                        return read_into(field, color.value);
                                    });
}

// Only "uuid" is required, so a state with no id, name, title, icon or colour is still a valid
// record.
constexpr auto state_shape =
    shape<6>("SetStateDto", {{{"id"}, {"uuid", true}, {"name"}, {"title"}, {"icon"}, {"color"}}});

Read<SetStateDto> read_state(const json::Value& value) {
    return read_fields<SetStateDto>(value, state_shape,
                                    [&](SetStateDto& state, std::size_t index, const json::Value& field) {
                                        switch (index) {
                                            case 0:
                                                return read_into(field, state.id);
                                            case 1:
                                                return read_into(field, state.uuid);
                                            case 2:
                                                return read_into(field, state.name);
                                            case 3:
                                                // Title, icon and colour are records of their own,
                                                // each checked against its own shape: an icon sent
                                                // without "path" fails the state that holds it.
                                                return read_optional_record(field, state.title, read_title);
                                            case 4:
                                                return read_optional_record(field, state.icon, read_icon);
                                            default:
                                                return read_optional_record(field, state.color, read_color);
                                        }
                                    });
}

// Declared ahead because the calls form a loop: read_actions needs read_action, which comes back
// to read_actions through read_children.
Read<SetActionDto> read_action(const json::Value& value, std::size_t depth);

// An action list at `depth` (a trigger's or an event's own list is 1).
Status read_actions(const json::Value& value, std::vector<SetActionDto>& out, std::size_t depth) {
    // Tested before the value is looked at, which is what stops the recursion. A list at exactly
    // max_action_list_depth is still read; one level further even an empty list fails.
    if (depth > domain::max_action_list_depth) return fail(too_deep_action_lists());
    // The elements get the depth of the list they stand in; the count rises only in read_children.
    return read_list(value, out, [depth](const json::Value& element) { return read_action(element, depth); });
}

// Role -> list, the roles visited in key order.
Status read_children(const json::Value& value, std::map<std::string, std::vector<SetActionDto>>& out,
                     std::size_t depth) {
    const json::Object* object = value.if_object();
    if (object == nullptr) return fail(json::invalid_type(value, "a map"));
    // Pointers are sorted rather than members, because value is const and this way no subtree is
    // copied. They stay valid since the object does not change during the read.
    std::vector<const json::Member*> members;
    members.reserve(object->members.size());
    for (const json::Member& member : object->members) members.push_back(&member);
    // Stable, so that of a repeated role the last one is read last and kept.
    std::stable_sort(members.begin(), members.end(), [](const json::Member* left, const json::Member* right) {
        // Visiting by key makes the reported error independent of the order the page wrote: with
        // faults under both "then" and "else", the text for "else" is returned.
        return left->key < right->key;
    });
    // Drops earlier content, so the map ends up with the roles of this value alone. A failure
    // inside the loop leaves it partly filled.
    out.clear();
    for (const json::Member* member : members) {
        std::vector<SetActionDto> list;
        // The one place where nesting grows: an action in a trigger's list, depth 1, has its child
        // lists read at depth 2, and their actions' child lists at depth 3.
        if (auto read = read_actions(member->value, list, depth + 1); !read) return read;
        // Overwrites where emplace would keep the first: two members "then" holding one and three
        // actions leave the list of three. The earlier one was still read in full, so a fault in
        // it fails the read.
        out.insert_or_assign(member->key, std::move(list));
    }
    return {};
}

// "children" is required even for an action that has none; {} satisfies it and gives an empty map.
constexpr auto action_shape = shape<7>("SetActionDto", {{{"id"},
                                                         {"uuid", true},
                                                         {"type", true},
                                                         {"group", true},
                                                         {"settings"},
                                                         {"enabled"},
                                                         {"children", true}}});

// depth is that of the list holding this action, not of its children; read_children adds the one.
Read<SetActionDto> read_action(const json::Value& value, std::size_t depth) {
    return read_fields<SetActionDto>(value, action_shape,
                                     [&](SetActionDto& action, std::size_t index, const json::Value& field) {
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
}

// A trigger must name its type and send its actions, though that list may be empty.
constexpr auto trigger_shape = shape<3>("SetTriggerDto", {{{"id"}, {"type", true}, {"actions", true}}});

Read<SetTriggerDto> read_trigger(const json::Value& value) {
    return read_fields<SetTriggerDto>(
        value, trigger_shape, [&](SetTriggerDto& trigger, std::size_t index, const json::Value& field) {
            switch (index) {
                case 0:
                    return read_into(field, trigger.id);
                case 1:
                    return read_into(field, trigger.type);
                default:
                    // The count starts again at 1 for each trigger, so the nesting in one takes
                    // nothing from the next.
                    return read_actions(field, trigger.actions, 1);
            }
        });
}

constexpr auto subscription_shape =
    shape<4>("SetEventSubscriptionDto", {{{"id"}, {"group", true}, {"type", true}, {"settings"}}});

// Besides what SetEventActionsDto asks for, an event inside an item must bring its name. The id
// may be left out.
constexpr auto event_shape =
    shape<5>("ReconcileEventDto",
             {{{"id"}, {"name", true}, {"settings"}, {"actions", true}, {"subscriptions", true}}});

Read<ReconcileEventDto> read_event(const json::Value& value) {
    return read_fields<ReconcileEventDto>(
        value, event_shape, [&](ReconcileEventDto& event, std::size_t index, const json::Value& field) {
            switch (index) {
                case 0:
                    return read_into(field, event.id);
                case 1:
                    return read_into(field, event.name);
                case 2:
                    return read_into(field, event.settings);
                case 3:
                    // An event's own list is depth 1 like a trigger's, so the depth limit treats a
                    // tree alike in either place.
                    return read_actions(field, event.actions, 1);
                default:
                    // This reader stands outside the unnamed namespace because event_args.cpp
                    // passes it to read_list as well.
                    return read_list(field, event.subscriptions, read_set_event_subscription_dto);
            }
        });
}

// Only the id may be missing. An item with no states, triggers or events must still send three
// empty lists.
constexpr auto item_shape = shape<7>("SetItemDto", {{{"id"},
                                                     {"boardId", true},
                                                     {"row", true},
                                                     {"col", true},
                                                     {"states", true},
                                                     {"triggers", true},
                                                     {"events", true}}});

}  // namespace

// Takes its number from the constant that read_actions tests, so the text and the limit cannot
// drift apart.
std::string too_deep_action_lists() {
    return "action lists nest more than " + std::to_string(domain::max_action_list_depth) + " levels deep";
}

// Reads one action as if it stood in a top-level list, so its child lists are read at depth 2.
Result<SetActionDto, std::string> read_set_action_dto(const json::Value& value) {
    return read_action(value, 1);
}

Result<std::vector<SetActionDto>, std::string> read_set_action_list(const json::Value& value) {
    std::vector<SetActionDto> actions;
    // The list fills element by element, but the caller gets either all of it or the error text
    // alone; a partial list goes with the local vector.
    if (auto read = read_actions(value, actions, 1); !read) return fail(std::move(read.error()));
    return actions;
}

Result<SetEventSubscriptionDto, std::string> read_set_event_subscription_dto(const json::Value& value) {
    return read_fields<SetEventSubscriptionDto>(
        value, subscription_shape,
        [&](SetEventSubscriptionDto& subscription, std::size_t index, const json::Value& field) {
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
}

Result<SetItemDto, std::string> read_set_item_dto(const json::Value& value) {
    auto item = read_fields<SetItemDto>(value, item_shape,
                                   [&](SetItemDto& item, std::size_t index, const json::Value& field) {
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
                                               // The three lists go to the readers above, and their
                                               // errors come straight back: one bad action deep
                                               // inside a trigger fails the entire item.
                                               return read_list(field, item.states, read_state);
                                           case 5:
                                               return read_list(field, item.triggers, read_trigger);
                                           default:
                                               return read_list(field, item.events, read_event);
                                       }
                                   });
    // Runs only after a successful read; a failed one is returned below with its own text. The
    // lower number is reported: row -1 and column -4 give -4, row -2 and column 3 give -2. No
    // upper bound is tested, as the record does not carry the board's size.
    if (item && (item->row < 0 || item->col < 0)) return fail(negative_cell_text(std::min(item->row, item->col)));
    return item;
}

}  // namespace quorvane::desktop
