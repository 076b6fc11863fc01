#pragma once

// Stored actions and the compiled steps that a run executes, with their log renderings.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/condition.hpp"
#include "domain/trigger_type.hpp"
#include "domain/variable.hpp"

namespace quorvane::domain {

// How deep action lists nest below a trigger or an event, its own list counted as the first.
// Readers of outside input refuse deeper trees, and loading refuses them as damaged.
inline constexpr std::size_t max_action_list_depth = 100;

// One entry of an action list, as stored in the table `action`.
struct Action {
    std::int32_t id = 0;
    std::string uuid;
    std::int32_t action_list_id = 0;
    std::string kind;   // the column `type`; "type" in JSON views
    std::string group;  // "system" for built-in actions, else the providing plugin's id
    std::int32_t position = 0;
    std::optional<std::string> settings;  // the settings object as JSON text, never parsed here
    bool enabled = true;
    // The nested lists this action owns, by role ("then", "else", "actions"), each in position order.
    std::map<std::string, std::vector<Action>> children;

    friend bool operator==(const Action&, const Action&) = default;
};

// Whether a plugin action works on the item of the run or stands on its own.
enum class PluginActionContext : std::uint8_t { Item, Standalone };
using ActionContext = PluginActionContext;

// "Item" or "Standalone".
[[nodiscard]] std::string_view variant_name(PluginActionContext context);

// A short fingerprint of a row's uuid text, never 0 (the mark of "no row").
[[nodiscard]] std::uint64_t uuid_mark(std::string_view uuid);
// A board's: its uuid is unique only within its profile.
[[nodiscard]] std::uint64_t board_mark(std::string_view uuid, std::int32_t profile_id);

// One compiled step. Steps own their payloads; IfElse makes a compiled list a tree.
struct ActionKind {
    // Item and board ids are reused, so a step that runs after a wait names what it was compiled
    // for by the uuid mark of one of its rows: a state of the item, or the target board. Without
    // a mark the step takes whatever has the id.
    struct AdvanceState {
        std::optional<std::uint64_t> item_mark;
    };
    struct RandomState {
        std::optional<std::uint64_t> item_mark;
    };
    struct SetState {
        std::int32_t state_id = 0;
        // The target state's own.
        std::optional<std::uint64_t> state_mark;
    };
    struct OpenBoard {
        std::int32_t board_id = 0;
        std::optional<std::uint64_t> board_mark;
    };
    struct SwitchProfile {
        std::int32_t profile_id = 0;
        std::int32_t board_id = 0;
        std::optional<std::uint64_t> board_mark;
    };
    struct Delay {
        std::chrono::nanoseconds duration{0};
    };
    struct PlaySound {
        std::string path;
    };
    struct SetVariable {
        std::string uuid;
        VariableValue value;
    };
    struct PluginAction {
        Action action;  // a full copy, settings and children included
        TriggerType trigger_type;
        PluginActionContext context = PluginActionContext::Item;
    };
    struct IfElse {
        Condition condition;
        std::vector<ActionKind> then_branch;
        std::vector<ActionKind> else_branch;
    };

    using Storage = std::variant<AdvanceState, RandomState, SetState, OpenBoard, SwitchProfile, Delay,
                                 PlaySound, SetVariable, PluginAction, IfElse>;
    Storage step;

    template <typename K>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<K>(step);
    }
    template <typename K>
    [[nodiscard]] const K* as() const {
        return std::get_if<K>(&step);
    }
};

// Log renderings: a variant's name with its payload or named fields, e.g.
//   SetState(5), Delay(250ms), SwitchProfile { profile_id: 1, board_id: 2 }
//   PluginAction { action: Action { id: 3, uuid: "u", kind: "k", group: "g" }, trigger_type: Press,
//                  context: Item }
// An action renders without its settings (they can hold plugin secrets) and without its children.
[[nodiscard]] std::string debug(const Action& action);
[[nodiscard]] std::string debug(const ActionKind& step);
[[nodiscard]] std::string debug(const std::vector<ActionKind>& steps);
// The largest of s, ms, µs and ns in which the duration is at least 1; a fraction only when not
// zero: 1.5s, 250ms, 0ns.
[[nodiscard]] std::string debug(std::chrono::nanoseconds duration);

}  // namespace quorvane::domain
