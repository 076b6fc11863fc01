// Turning stored action lists and conditions into runnable steps. Stored data is validated here,
// silently: an action whose settings are missing, malformed or point nowhere yields no step and
// the rest of its list compiles. Only database failures fail a compilation.

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "application/engine/action_service.hpp"
#include "application/ports/plugin_catalog_port.hpp"
#include "application/services/item_service/state_steps.hpp"
#include "kit/async/clock.hpp"
#include "kit/json/reader.hpp"
#include "kit/log/log.hpp"
#include "state/db/database.hpp"
#include "state/records/action.hpp"
#include "state/records/action_columns.hpp"
#include "state/records/board.hpp"
#include "state/records/item.hpp"

namespace quorvane::application {

using domain::Action;
using domain::ActionKind;

namespace {

// Walks an action tree depth-first on one database connection: a list compiles its actions in
// stored order, an action with child lists compiles those before its own step is built, and a
// Scope handed down records the lists already entered. Compiling an action answers in one of three
// ways: a step, nothing to run, or an error that ends the whole walk. The item trigger's entry
// point sits on top and keeps finished trees and their action counts in a table guarded by a
// mutex. A kept tree is reused only while the change watch reports the generation it was read at;
// a tree that may compile differently next time has its count kept, but not its steps.
constexpr std::string_view target = "application::services::action_service";

// The settings object; empty when the text is absent, not JSON or not an object.
json::Object read_settings(const Action& action) {
    if (!action.settings) return {};
    json::ReadOptions options;
    options.duplicate_keys = json::DuplicateKeys::Keep;
    auto parsed = json::parse(*action.settings, options);
    if (!parsed) return {};
    if (auto* object = parsed->if_object()) return std::move(*object);
    return {};
}

// Null both for a missing key and for a value that is not a string, so {"path": 42} reads like {}.
// The pointer leads into the settings object, which must outlive its use.
const std::string* text_setting(const json::Object& settings, std::string_view key) {
    const auto* value = settings.find(key);
    return value ? value->if_string() : nullptr;
}

// A success that holds an empty optional. Callers tell it apart from a failure: this drops one
// action, a failure drops the whole compilation.
ActionService::CompiledStep no_step() {
    return std::optional<ActionKind>();
}

ActionService::CompiledStep step(ActionKind::Storage kind) {
    return std::optional<ActionKind>(ActionKind{std::move(kind)});
}

// The last branch stands for "change-state" because compile_action calls this for the three state
// kinds only; another kind passed here would be logged under the wrong name.
void log_compiled_away(std::string_view kind) {
    if (!log::enabled(log::Level::Debug, target)) return;
    if (kind == "next-state") {
        log::debug(target, "next-state action compiled away: no item context (item-less run)");
    } else if (kind == "random-state") {
        log::debug(target, "random-state action compiled away: no item context (item-less run)");
    } else {
        log::debug(target, "change-state action compiled away: no item context (item-less run)");
    }
}

}  // namespace

// The compilation's item and trigger type, and the child lists being compiled around the current
// action, so that stored data that nests itself cannot recurse without end.
struct ActionService::Scope {
    // Absent for a run without an item. State steps and open-board then compile to nothing, as do
    // plugin actions that are declared to need an item.
    std::optional<std::int32_t> item_id;
    // Handed on unchanged to plugin steps; it does not affect which actions compile.
    domain::TriggerType trigger_type;
    // The path from the outermost list down to the current one, not every list seen so far. Its
    // length is also the nesting depth that is held against max_compile_depth.
    std::vector<std::int32_t> open_lists;
    // Set when a step compiles to what it may not compile to next time (a draw, the catalog).
    bool* varies = nullptr;
    // Counts the actions read, when set.
    std::size_t* actions = nullptr;

    void mark_varies() const {
        if (varies != nullptr) *varies = true;
    }

    [[nodiscard]] bool is_open(std::int32_t list_id) const {
        return std::find(open_lists.begin(), open_lists.end(), list_id) != open_lists.end();
    }
    // Works on a copy, so sibling branches do not see each other's lists: with list 5 open, a
    // "then" branch in list 8 compiles under {5, 8}, and the "else" branch starts from {5} again.
    // Two branches may therefore share a list without counting as a cycle. The varies and actions
    // pointers are copied as pointers, so the whole tree reports to the same two variables.
    [[nodiscard]] Scope inside(std::int32_t list_id) const {
        Scope inner = *this;
        inner.open_lists.push_back(list_id);
        return inner;
    }
};

// Accepts whole numbers from zero up. A string, a fraction such as 1.5 or a negative number gives
// no step, and 0 gives a delay of zero length.
std::optional<ActionKind> compile_delay(const Action& action) {
    const auto settings = read_settings(action);
    const auto* ms = settings.find("ms");
    if (!ms) return std::nullopt;
    std::uint64_t milliseconds = 0;
    // Unsigned and signed integers are separate JSON types here, so both are read. The signed case
    // needs its own check, since casting -1 to unsigned would turn it into a huge delay.
    if (ms->type() == json::Type::Unsigned) {
        milliseconds = *ms->to_uint64();
    } else if (ms->type() == json::Type::Integer && *ms->to_int64() >= 0) {
        milliseconds = static_cast<std::uint64_t>(*ms->to_int64());
    } else {
        return std::nullopt;
    }
    // Saturates: a longer stored value would overflow the step's and the timer's nanoseconds.
    static_assert(std::chrono::milliseconds(max_delay_ms) <= async::Clock::Duration::max());
    // The clamp comes before the cast to a signed count, so a stored value above the signed 64-bit
    // range cannot turn negative.
    milliseconds = std::min(milliseconds, max_delay_ms);
    return ActionKind{ActionKind::Delay{std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds))}};
}

// The path is only checked for being a non-empty string; whether such a file exists plays no part
// in the compilation.
std::optional<ActionKind> compile_play_sound(const Action& action) {
    const auto settings = read_settings(action);
    const auto* path = text_setting(settings, "path");
    if (!path || path->empty()) return std::nullopt;
    return ActionKind{ActionKind::PlaySound{*path}};
}

std::optional<ActionKind> compile_set_variable(const Action& action) {
    const auto settings = read_settings(action);
    // A present "variableUuid" of the wrong type does not fall back to "uuid".
    const auto* chosen = settings.find("variableUuid");
    // The older-style fallback applies only when "variableUuid" is missing altogether.
    if (!chosen) chosen = settings.find("uuid");
    if (!chosen || !chosen->if_string() || chosen->if_string()->empty()) return std::nullopt;
    const auto* value = settings.find("value");
    if (!value) return std::nullopt;
    // Text, flags and numbers keep their kind, with each number carried as a double, so 3 becomes
    // 3.0. Null, arrays and objects have no variable form and drop the action.
    std::optional<domain::VariableValue> converted;
    if (const auto* text = value->if_string()) {
        converted = domain::VariableValue(*text);
    } else if (const auto* flag = value->if_bool()) {
        converted = domain::VariableValue(*flag);
    } else if (value->is_number()) {
        converted = domain::VariableValue(*value->to_double());
    } else {
        return std::nullopt;
    }
    return ActionKind{ActionKind::SetVariable{*chosen->if_string(), std::move(*converted)}};
}

ActionService::Compiled ActionService::compile_action_list(state::Connection& conn,
                                                           std::optional<std::int32_t> item_id,
                                                           domain::TriggerType trigger_type,
                                                           std::int32_t action_list_id) const {
    // Starts with no open lists because compile_list adds the root list itself.
    return compile_list(conn, Scope{item_id, trigger_type, {}}, action_list_id);
}

ActionService::Compiled ActionService::compile_action(state::Connection& conn,
                                                      std::optional<std::int32_t> item_id,
                                                      domain::TriggerType trigger_type, Action action) const {
    // The action's own list is entered as open here, since no compile_list call surrounds a lone
    // action. Without it, a child list leading back to that list would be noticed only one round
    // later.
    return compile_action(conn, Scope{item_id, trigger_type, {action.action_list_id}}, std::move(action));
}

ActionService::Compiled ActionService::compile_child_list(state::Connection& conn,
                                                          std::optional<std::int32_t> item_id,
                                                          domain::TriggerType trigger_type,
                                                          std::int32_t action_id,
                                                          const std::string& role) const {
    // Only the action's id is known, not the list it sits in, so the ancestor check begins with
    // the child list.
    return compile_child_list(conn, Scope{item_id, trigger_type, {}}, action_id, role);
}

// Joins the steps of the actions in the order the repository returns them. The first database
// failure discards the steps gathered so far, so a caller never gets part of a list.
ActionService::Compiled ActionService::compile_list(state::Connection& conn, const Scope& scope,
                                                    std::int32_t action_list_id) const {
    auto actions = state_.action_repository->list_by_action_list(conn, action_list_id);
    if (!actions) return fail(std::move(actions.error()));
    // Counted before compiling, so disabled actions and those that yield no step are included: the
    // count measures the rows read, not the steps made.
    if (scope.actions != nullptr) *scope.actions += actions->size();
    const Scope inner = scope.inside(action_list_id);
    Steps steps;
    for (auto& action : *actions) {
        auto compiled = compile_action(conn, inner, std::move(action));
        if (!compiled) return fail(std::move(compiled.error()));
        for (auto& compiled_step : *compiled) steps.push_back(std::move(compiled_step));
    }
    return steps;
}

// An action without a list for this role gives an empty list of steps, which is a success. The
// link is looked up first, so both limits are tested before any action of the child list is read.
ActionService::Compiled ActionService::compile_child_list(state::Connection& conn, const Scope& scope,
                                                          std::int32_t action_id,
                                                          const std::string& role) const {
    auto link = state_.action_child_list_repository->find(conn, action_id, role);
    if (!link) return fail(std::move(link.error()));
    if (!*link) return Steps{};
    const std::int32_t list_id = (*link)->action_list_id;
    // Must come before compile_list, which reads and compiles without checking. If list 5 holds an
    // if-else whose "then" is list 5 again, the second entry is stopped here and the branch stays
    // empty, while the if-else step itself remains.
    if (scope.is_open(list_id)) {
        log::warn(target, "Child action list contains its own ancestor; compiled to nothing",
                  {{"action_id", action_id}, {"role", role}, {"action_list_id", list_id}});
        return Steps{};
    }
    // Catches long chains of distinct lists, which the ancestor check lets through. The root list
    // counts too, so at most max_compile_depth lists are ever open at once.
    if (scope.open_lists.size() >= max_compile_depth) {
        log::warn(target, "Child action lists nested too deeply; compiled to nothing",
                  {{"action_id", action_id}, {"role", role}, {"action_list_id", list_id}});
        return Steps{};
    }
    return compile_list(conn, scope, list_id);
}

// Gives zero steps or one, never more: nested lists live inside the step of their if-else or
// random-action. compile_random_action relies on this when it takes just the front step.
ActionService::Compiled ActionService::compile_action(state::Connection& conn, const Scope& scope,
                                                      Action action) const {
    // Tested before anything else, so the child lists of a disabled action are neither read nor
    // counted.
    if (!action.enabled) return Steps{};
    // Stays as it is for a "system" kind that no branch below knows, and for the state kinds in a
    // run without an item.
    CompiledStep compiled = no_step();
    if (action.group != "system") {
        compiled = compile_plugin_action(scope, std::move(action));
    } else {
        const std::string& kind = action.kind;
        if (kind == "next-state" || kind == "random-state" || kind == "change-state") {
            if (!scope.item_id) {
                log_compiled_away(kind);
            } else if (kind == "next-state" || kind == "random-state") {
                // Both kinds pick the state when the run executes, so the step carries only the
                // item's mark and the tree stays reusable. "change-state" differs: its target is
                // looked up now.
                auto mark = item_mark(conn, *scope.item_id);
                if (!mark) return fail(std::move(mark.error()));
                compiled = kind == "next-state" ? step(ActionKind::AdvanceState{*mark})
                                                : step(ActionKind::RandomState{*mark});
            } else {
                compiled = compile_set_state(conn, scope, action);
            }
        } else if (kind == "open-board") {
            compiled = compile_open_board(conn, scope, action);
        } else if (kind == "switch-profile") {
            compiled = compile_switch_profile(conn, action);
        } else if (kind == "delay") {
            compiled = compile_delay(action);
        } else if (kind == "play-sound") {
            compiled = compile_play_sound(action);
        } else if (kind == "set-variable") {
            compiled = compile_set_variable(action);
        } else if (kind == "if-else") {
            compiled = compile_if_else(conn, scope, action);
        } else if (kind == "random-action") {
            compiled = compile_random_action(conn, scope, action);
        }
    }
    if (!compiled) return fail(std::move(compiled.error()));
    Steps steps;
    if (*compiled) steps.push_back(std::move(**compiled));
    return steps;
}

// Decides whether the action may run without an item from what the plugin catalog declares. The
// catalog can change without any change to the action's rows, so the tree is marked as varying
// even when the catalog cannot be read.
ActionService::CompiledStep ActionService::compile_plugin_action(const Scope& scope, Action action) const {
    scope.mark_varies();
    // Empty when the catalog cannot be read or declares no context for this action. Both cases
    // pass the check below, so an action is dropped only on an explicit Item declaration.
    std::optional<domain::ActionContext> declared;
    auto entries = state_.plugin_catalog->list_entries();
    if (!entries) {
        log::warn(target, "Failed to read plugin catalog; not gating plugin action",
                  {{"error", entries.error().text()}});
    } else {
        declared = declared_action_context(*entries, action.group, action.kind);
    }
    if (declared == domain::ActionContext::Item && !scope.item_id) {
        log::warn(target, "Plugin Item Action compiled away: no item context (item-less run)",
                  {{"plugin", action.group}, {"action_kind", action.kind}});
        return no_step();
    }
    // An undeclared action gets the Item context but is still compiled, even when the run has no
    // item.
    const auto context = declared.value_or(domain::ActionContext::Item);
    return step(ActionKind::PluginAction{std::move(action), scope.trigger_type, context});
}

// Needs scope.item_id to be set; compile_action tests it before calling.
ActionService::CompiledStep ActionService::compile_set_state(state::Connection& conn, const Scope& scope,
                                                             const Action& action) const {
    const auto settings = read_settings(action);
    const auto* uuid = text_setting(settings, "value");
    if (!uuid) return no_step();
    auto states = state_.state_repository->list_by_item(conn, *scope.item_id);
    if (!states) return fail(std::move(states.error()));
    // Only the item's own states are searched, so the uuid of another item's state matches nothing
    // and the action is dropped.
    for (const auto& stored : *states) {
        if (stored.uuid == *uuid) return step(ActionKind::SetState{stored.id, domain::uuid_mark(stored.uuid)});
    }
    return no_step();
}

// Derived from the first state in the repository's order, so it changes when another state takes
// that place. An item without states gets 0 rather than an error.
Result<std::uint64_t, domain::DomainError> ActionService::item_mark(state::Connection& conn,
                                                                   std::int32_t item_id) const {
    auto states = state_.state_repository->list_by_item(conn, item_id);
    if (!states) return fail(std::move(states.error()));
    if (states->empty()) return std::uint64_t{0};
    return domain::uuid_mark(states->front().uuid);
}

// Follows the chain from item to its board to that board's profile, then looks for the wanted uuid
// in that profile. A missing link anywhere gives no step; only a failed query is an error.
ActionService::CompiledStep ActionService::compile_open_board(state::Connection& conn, const Scope& scope,
                                                              const Action& action) const {
    if (!scope.item_id) return no_step();
    const auto settings = read_settings(action);
    const auto* board_uuid = text_setting(settings, "boardUuid");
    if (!board_uuid) return no_step();
    auto item = state_.item_repository->find_by_id(conn, *scope.item_id);
    if (!item) return fail(std::move(item.error()));
    if (!*item) return no_step();
    auto own_board = state_.board_repository->find_by_id(conn, (*item)->board_id);
    if (!own_board) return fail(std::move(own_board.error()));
    if (!*own_board) return no_step();
    // Board uuids resolve only within the profile of the item's own board.
    auto found = state_.board_repository->find_by_uuid(conn, (*own_board)->profile_id, *board_uuid);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return no_step();
    return step(ActionKind::OpenBoard{(*found)->id, domain::board_mark((*found)->uuid, (*found)->profile_id)});
}

ActionService::CompiledStep ActionService::compile_switch_profile(state::Connection& conn,
                                                                  const Action& action) const {
    const auto settings = read_settings(action);
    const auto* value = settings.find("profileId");
    if (!value) return no_step();
    // Empty for a value that cannot be read as a signed 64-bit integer, which drops the action.
    const auto wide = value->to_int64();
    if (!wide) return no_step();
    // An id outside the 32-bit range names no profile; it must not wrap onto one that exists.
    if (*wide < std::numeric_limits<std::int32_t>::min() ||
        *wide > std::numeric_limits<std::int32_t>::max()) {
        return no_step();
    }
    // Exact because of the range check above; without it, 4294967297 would become profile 1.
    const auto profile_id = static_cast<std::int32_t>(*wide);
    // Read only to learn whether the profile exists; its layout and style are not used here.
    auto profile = state_.profile_repository->find_with_layout_and_style(conn, profile_id);
    if (!profile) return fail(std::move(profile.error()));
    if (!*profile) return no_step();
    auto boards = state_.board_repository->list_by_profile(conn, profile_id);
    if (!boards) return fail(std::move(boards.error()));
    // The step needs a board to show, so a profile without boards cannot be switched to. Otherwise
    // the first board in the repository's order is the one opened.
    if (boards->empty()) return no_step();
    return step(ActionKind::SwitchProfile{profile_id, boards->front().id,
                                          domain::board_mark(boards->front().uuid, boards->front().profile_id)});
}

// Needs a usable condition before it looks at the branches. Without one the whole action goes,
// "else" branch included, since neither side could be chosen. A missing or empty branch is fine
// and leaves that side with no steps.
ActionService::CompiledStep ActionService::compile_if_else(state::Connection& conn, const Scope& scope,
                                                           const Action& action) const {
    const auto settings = read_settings(action);
    const auto* stored = settings.find("condition");
    if (!stored) return no_step();
    auto raw = domain::deserialize_raw_condition_from_value(*stored);
    if (!raw) return no_step();
    // Its sources' kinds come from the plugin catalog.
    scope.mark_varies();
    auto condition = compile_condition(*raw);
    if (!condition) return no_step();
    auto then_branch = compile_child_list(conn, scope, action.id, "then");
    if (!then_branch) return fail(std::move(then_branch.error()));
    auto else_branch = compile_child_list(conn, scope, action.id, "else");
    if (!else_branch) return fail(std::move(else_branch.error()));
    return step(ActionKind::IfElse{std::move(*condition), std::move(*then_branch), std::move(*else_branch)});
}

// Draws one child while compiling, not while running, so the finished tree holds only the drawn
// action. Keeping that tree would repeat the same draw on every press, hence the varies mark.
ActionService::CompiledStep ActionService::compile_random_action(state::Connection& conn, const Scope& scope,
                                                                 const Action& action) const {
    auto link = state_.action_child_list_repository->find(conn, action.id, "actions");
    if (!link) return fail(std::move(link.error()));
    if (!*link) return no_step();
    const std::int32_t list_id = (*link)->action_list_id;
    // Repeats the two limits of compile_child_list, which cannot be used here because it would
    // compile every child instead of one.
    if (scope.is_open(list_id) || scope.open_lists.size() >= max_compile_depth) {
        log::warn(target,
                  "Child action list contains its own ancestor or nests too deeply; compiled to nothing",
                  {{"action_id", action.id}, {"role", "actions"}, {"action_list_id", list_id}});
        return no_step();
    }
    auto children = state_.action_repository->list_by_action_list(conn, list_id);
    if (!children) return fail(std::move(children.error()));
    if (scope.actions != nullptr) *scope.actions += children->size();
    // Must precede the draw, which needs at least one child to choose from.
    if (children->empty()) return no_step();
    scope.mark_varies();
    // Every child counts, enabled or not; there is no second draw.
    const std::size_t drawn = uniform_index(children->size());
    // The list is opened by hand because compile_list, which would do it, is bypassed. Otherwise a
    // drawn child could lead back to this list unnoticed.
    auto compiled = compile_action(conn, scope.inside(list_id), std::move((*children)[drawn]));
    if (!compiled) return fail(std::move(compiled.error()));
    if (compiled->empty()) return no_step();
    return std::optional<ActionKind>(std::move(compiled->front()));
}

// The outermost condition counts as level 1, so a predicate inside one "and" is at level 2.
std::optional<domain::Condition> ActionService::compile_condition(const domain::RawCondition& raw) const {
    return compile_condition_at(raw, 1);
}

// Empty only when the nesting goes beyond the limit; start_event_run depends on this when it
// reports an uncompiled filter as nested too deeply.
std::optional<domain::Condition> ActionService::compile_condition_at(const domain::RawCondition& raw,
                                                                     std::size_t depth) const {
    if (depth > max_compile_depth) {
        log::warn(target, "Condition nested too deeply; compiled to nothing",
                  {{"limit", static_cast<std::uint64_t>(max_compile_depth)}});
        return std::nullopt;
    }
    if (const auto* all = raw.if_and()) {
        domain::Condition::And compiled;
        compiled.conditions.reserve(all->conditions.size());
        for (const auto& child : all->conditions) {
            auto inner = compile_condition_at(child, depth + 1);
            // One failed part fails the whole "and". Leaving it out would loosen the condition: "A
            // and B" without B would hold whenever A does.
            if (!inner) return std::nullopt;
            compiled.conditions.push_back(std::move(*inner));
        }
        return domain::Condition{std::move(compiled)};
    }
    // A raw condition that is not an "and" is taken to be a predicate, and an operand that is not
    // text, number or flag is taken to be a source. A new alternative in either type must be
    // handled before these dereferences.
    const auto& predicate = *raw.if_predicate();
    domain::Operand operand;
    if (const auto* text = predicate.operand.if_string()) {
        operand.value = *text;
    } else if (const auto* number = predicate.operand.if_number()) {
        operand.value = *number;
    } else if (const auto* flag = predicate.operand.if_bool()) {
        operand.value = *flag;
    } else {
        operand.value = resolve_source_kind(*predicate.operand.if_source());
    }
    return domain::Condition{domain::Condition::Predicate{resolve_source_kind(predicate.source), predicate.op,
                                                          std::move(operand)}};
}

// Searches the plugin's entry from the most specific place to the least: what the named action
// produces, the fields of the named event, then the plugin's general sources. A key found in the
// first two is a Run source even if a general source has the same key. An unreadable catalog, an
// unknown plugin or an unknown key all end as Variable.
domain::SourceRef ActionService::resolve_source_kind(const domain::RawSourceRef& raw) const {
    auto entries = state_.plugin_catalog->list_entries();
    if (!entries) {
        log::warn(target, "Failed to read plugin catalog; defaulting source kind to Variable",
                  {{"error", entries.error().text()}});
        return domain::SourceRef::from_raw(raw, domain::SourceKind::Variable);
    }
    const auto entry = std::find_if(entries->begin(), entries->end(), [&](const CatalogEntry& candidate) {
        return candidate.name == raw.group;
    });
    if (entry == entries->end()) return domain::SourceRef::from_raw(raw, domain::SourceKind::Variable);
    // The action name is matched against action types and event types alike. If it matches but
    // lacks the key, the search goes on to the general sources.
    if (raw.action) {
        for (const auto& action : entry->actions) {
            if (action.type != *raw.action) continue;
            for (const auto& produce : action.produces) {
                if (produce.key == raw.key) return domain::SourceRef::from_raw(raw, domain::SourceKind::Run);
            }
        }
        for (const auto& event : entry->events) {
            if (event.type != *raw.action) continue;
            for (const auto& field : event.fields) {
                if (field.key == raw.key) return domain::SourceRef::from_raw(raw, domain::SourceKind::Run);
            }
        }
    }
    for (const auto& source : entry->sources) {
        if (source.key == raw.key) {
            return domain::SourceRef::from_raw(
                raw, source.query ? domain::SourceKind::Query : domain::SourceKind::Variable);
        }
    }
    return domain::SourceRef::from_raw(raw, domain::SourceKind::Variable);
}

// The outer optional can be dereferenced because the Here reader always compiles. The steps are
// copied out, as the tree may also be held by the table and by other runs.
ActionService::Compiled ActionService::compile_item_trigger(std::string_view trigger_type,
                                                            std::int32_t item_id) const {
    auto compiled = *compile_item_trigger_at(trigger_type, item_id, TreeReader::Here);
    if (!compiled) return fail(std::move(compiled.error()));
    return Steps(**compiled);
}

// Returns an empty optional in one case only: the HereIfSmall reader met a tree that is neither
// kept nor known to be small. start_item_run_here then asks again with Pooled on another thread,
// so the table must be touched only under its mutex. An unknown trigger type or a failed read
// comes back as an error inside the optional.
std::optional<ActionService::SharedCompiled> ActionService::compile_item_trigger_at(std::string_view trigger_type,
                                                                                   std::int32_t item_id,
                                                                                   TreeReader reader) const {
    auto parsed = domain::TriggerType::from_str(trigger_type);
    if (!parsed)
        return SharedCompiled(
            fail(domain::DomainError(domain::DomainError::InvalidItemState{std::move(parsed.error())})));
    // Every press reads here. A tree compiled since the last change to its rows is run again as
    // it is; otherwise one read transaction takes the database's read lock once for the trigger
    // and its whole tree, instead of once per statement.
    const auto* watch = state_.database.action_tree.get();
    // The item id fills the bits above the low eight, the trigger type the low eight: item 5 with
    // type value 2 gives 5 * 256 + 2 = 1282. Going through uint32 first keeps a negative id from
    // spreading its sign over the upper bits.
    const std::uint64_t key =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(item_id)) << 8) | static_cast<std::uint8_t>(*parsed);
    // Taken before the first row is read, so that a change made during the read shows up when the
    // two marks are compared.
    const auto before = watch != nullptr ? watch->mark() : state::ChangeWatch::Mark{};
    bool small = false;
    if (before.settled) {
        const std::lock_guard lock(compiled_triggers_.mutex);
        // On a mismatch the table describes older rows, so neither its trees nor its sizes may be
        // used. It is left alone here and emptied when the next result is stored.
        if (compiled_triggers_.generation == before.generation) {
            if (const auto found = compiled_triggers_.trees.find(key); found != compiled_triggers_.trees.end()) {
                return SharedCompiled(found->second);
            }
            // Reached by trees that are not kept because they vary. Their count from the last
            // compilation still tells whether compiling again on the caller's thread is
            // acceptable.
            const auto size = compiled_triggers_.sizes.find(key);
            small = size != compiled_triggers_.sizes.end() && size->second <= compile_here_at_most;
        }
    }
    // A tree not known to be small since its rows last changed may be any size: its reading and
    // compiling would hold the caller's thread (the loop) for as long as they take.
    if (reader == TreeReader::HereIfSmall && !small && watch != nullptr) return std::nullopt;
    // Both are filled in through the Scope during the read, so they are meaningful only once the
    // compilation has succeeded.
    bool varies = false;
    std::size_t actions = 0;
    const auto read = [&](state::Connection& connection) {
        return compile_item_trigger_on(connection, *parsed, item_id, &varies, &actions);
    };
    Compiled compiled = Steps{};
    if (reader == TreeReader::Pooled) {
        // Not the writer's connection: its lock would keep every run's state steps waiting.
        auto connection = state::get_connection(state_.database);
        if (!connection) return SharedCompiled(fail(std::move(connection.error())));
        compiled = state::detail::run_read_body(connection->connection(), read);
    } else {
        compiled = state::with_read_transaction(state_.database, read);
    }
    // A failed compilation leaves before the table is touched, so errors are not kept and the next
    // press tries again.
    if (!compiled) return SharedCompiled(fail(std::move(compiled.error())));
    SharedSteps tree = std::make_shared<const Steps>(std::move(*compiled));
    if (watch == nullptr) return SharedCompiled(std::move(tree));
    // Kept only when no change to the tree's rows began or ended while it was read.
    const auto after = watch->mark();
    if (!state::ChangeWatch::steady(before, after)) return SharedCompiled(std::move(tree));
    const std::lock_guard lock(compiled_triggers_.mutex);
    // The mutex was free during the read, so the table may still belong to another generation.
    // Trees and sizes are dropped together, since both were taken from the same rows.
    if (compiled_triggers_.generation != after.generation) {
        compiled_triggers_.trees.clear();
        compiled_triggers_.sizes.clear();
        compiled_triggers_.generation = after.generation;
    }
    // Stored for varying trees as well; without it they would go to the pool on every press.
    compiled_triggers_.sizes.insert_or_assign(key, actions);
    if (!varies) compiled_triggers_.trees.insert_or_assign(key, tree);
    return SharedCompiled(std::move(tree));
}

// For callers that bring their own connection and keep no trees, so neither variation nor size is
// recorded.
ActionService::Compiled ActionService::compile_item_trigger_on(state::Connection& connection,
                                                               domain::TriggerType trigger_type,
                                                               std::int32_t item_id) const {
    return compile_item_trigger_on(connection, trigger_type, item_id, nullptr, nullptr);
}

// Both pointers may be null, which turns that record off. An item without a trigger of this type
// compiles to an empty list, not an error, so pressing it simply does nothing.
ActionService::Compiled ActionService::compile_item_trigger_on(state::Connection& connection,
                                                               domain::TriggerType trigger_type,
                                                               std::int32_t item_id, bool* varies,
                                                               std::size_t* actions) const {
    auto triggers = state_.trigger_repository->list_by_item(connection, item_id);
    if (!triggers) return fail(std::move(triggers.error()));
    // The first trigger of the type in the repository's order wins; further ones of the same type
    // are ignored.
    for (const auto& stored : *triggers) {
        if (stored.type == trigger_type) {
            return compile_list(connection, Scope{item_id, stored.type, {}, varies, actions},
                                stored.action_list_id);
        }
    }
    return Steps{};
}

}  // namespace quorvane::application
