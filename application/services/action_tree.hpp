#pragma once

// Action lists as nested trees. The database keeps every list flat: one row per list, one per
// action with its position, and one link per (action, role) naming the child list that plays the
// role. These operations read such a tree, make a stored tree equal to the editor's, and turn a
// loaded tree into the input of an independent copy. They run on a connection the caller holds
// (the writer's inside its transaction for the writes) and open no transaction themselves.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "application/dto/action_dto.hpp"
#include "domain/action.hpp"
#include "domain/error.hpp"
#include "kit/result.hpp"
#include "state/records/action.hpp"

namespace quorvane::state {
class ActionRepository;
class ActionListRepository;
class ActionChildListRepository;
class Connection;
}  // namespace quorvane::state

namespace quorvane::application {

// The three repositories every tree operation takes together.
struct ActionTreeRepositories {
    std::shared_ptr<const state::ActionRepository> actions;
    std::shared_ptr<const state::ActionListRepository> lists;
    std::shared_ptr<const state::ActionChildListRepository> child_lists;
};

// The stored trees below some root lists, read level by level (one statement for a level's
// actions, one for their links). A list reached twice in a damaged file is read once.
class StoredActionForest {
public:
    [[nodiscard]] Result<void, domain::DomainError> load(const ActionTreeRepositories& repositories,
                                                         state::Connection& connection,
                                                         const std::vector<std::int32_t>& root_lists);

    // The list's actions in position order with their children; a list nested below itself is
    // reported as a damaged tree.
    [[nodiscard]] Result<std::vector<domain::Action>, domain::DomainError> assemble(
        std::int32_t action_list_id) const;

    [[nodiscard]] bool holds_action(std::int32_t action_id) const {
        return list_of_action_.contains(action_id);
    }
    // The list an action sat in when read.
    [[nodiscard]] std::int32_t list_of(std::int32_t action_id) const { return list_of_action_.at(action_id); }
    // The action's links when read, lowest link id first.
    [[nodiscard]] const std::vector<state::ActionChildList>& links_of(std::int32_t action_id) const;
    [[nodiscard]] const std::unordered_set<std::int32_t>& lists() const { return lists_; }
    [[nodiscard]] const std::unordered_set<std::int32_t>& roots() const { return roots_; }
    // Every action read, in the order read.
    [[nodiscard]] const std::vector<std::int32_t>& action_ids() const { return action_ids_; }

private:
    std::unordered_map<std::int32_t, std::vector<domain::Action>> actions_by_list_;
    std::unordered_map<std::int32_t, std::vector<state::ActionChildList>> links_by_action_;
    std::unordered_map<std::int32_t, std::int32_t> list_of_action_;
    std::unordered_set<std::int32_t> lists_;
    std::unordered_set<std::int32_t> roots_;
    std::vector<std::int32_t> action_ids_;
};

// Writes one owner's trees (an event's list, or all the lists of an item's triggers and events)
// in two steps: `write` puts every input node in place (updating stored actions by id, inserting
// new ones, finding or creating child lists by role), and `finish` deletes what no write named.
// Because nothing is deleted before every list is written, an action may move to another list of
// the same owner by keeping its id. Ids must name actions of the loaded trees, each once.
class ActionTreeWriter {
public:
    ActionTreeWriter(const ActionTreeRepositories& repositories, state::Connection& connection)
        : repositories_(repositories), connection_(connection) {}

    // Reads the stored trees the writes replace.
    [[nodiscard]] Result<void, domain::DomainError> load(const std::vector<std::int32_t>& root_lists);
    [[nodiscard]] const StoredActionForest& stored() const { return stored_; }

    // Makes the list hold the input nodes in input order, positions 0, 1, 2, ...; gives the
    // saved nodes with their saved children. An id outside the loaded trees, or given twice,
    // fails with InvalidItemState before anything of that node is written.
    [[nodiscard]] Result<std::vector<domain::Action>, domain::DomainError> write(
        std::vector<SetActionDto> actions, std::int32_t action_list_id);

    // Deletes the stored actions that no write named and every stored child list that no write
    // reached (with the lists nested below it). Root lists the writes did not touch are left to
    // their owner's deletion.
    [[nodiscard]] Result<void, domain::DomainError> finish();

private:
    [[nodiscard]] Result<std::int32_t, domain::DomainError> child_list_for(std::int32_t action_id,
                                                                           bool stored_action,
                                                                           const std::string& role);

    const ActionTreeRepositories& repositories_;
    state::Connection& connection_;
    StoredActionForest stored_;
    std::unordered_set<std::int32_t> claimed_actions_;
    std::unordered_set<std::int32_t> written_lists_;
};

// The list's actions in position order, each with its child lists by role, read the same way.
[[nodiscard]] Result<std::vector<domain::Action>, domain::DomainError> load_action_tree(
    const ActionTreeRepositories& repositories, state::Connection& connection, std::int32_t action_list_id);

// Makes the stored list equal to the input tree and gives the saved tree in input order. Ids
// must name actions stored below the list (InvalidItemState otherwise). Actions the input no
// longer holds are deleted, and so are the child lists that lost their link, with everything
// below them.
[[nodiscard]] Result<std::vector<domain::Action>, domain::DomainError> insert_action_tree(
    const ActionTreeRepositories& repositories, state::Connection& connection,
    std::vector<SetActionDto> actions, std::int32_t action_list_id);

// Deletes the lists and every list nested below them; the schema's cascades remove their
// actions, links and the triggers and events that own them.
[[nodiscard]] Result<void, domain::DomainError> delete_action_lists(
    const ActionTreeRepositories& repositories, state::Connection& connection,
    const std::vector<std::int32_t>& root_lists);

// The input of an independent copy: fresh uuids throughout, no ids, the same kinds, groups,
// settings, enabled flags and nesting. Positions follow the order.
[[nodiscard]] SetActionDto copy_action_input(const domain::Action& action);
[[nodiscard]] std::vector<SetActionDto> copy_action_input(const std::vector<domain::Action>& actions);

// Old state uuid to new, for an item whose states were copied under fresh uuids.
using StateRenames = std::unordered_map<std::string, std::string>;
// The settings of a built-in "change-state" action pointed at the renamed state it names, or
// nothing when the action is another kind or names none of them.
[[nodiscard]] std::optional<std::string> retarget_change_state(std::string_view group, std::string_view type,
                                                               const std::optional<std::string>& settings,
                                                               const StateRenames& renames);
// The settings of a built-in "if-else" action with each text operand of its condition (nested
// "and"s included) that names a renamed state pointed at that state; every other byte stays as it
// was. Nothing when the action is another kind or its condition names none of them.
[[nodiscard]] std::optional<std::string> retarget_condition_states(std::string_view group, std::string_view type,
                                                                   const std::optional<std::string>& settings,
                                                                   const StateRenames& renames);
// Points every change-state action and if-else condition in the lists, nested ones included, at
// the renamed states.
void retarget_change_states(std::vector<SetActionDto>& actions, const StateRenames& renames);

}  // namespace quorvane::application
