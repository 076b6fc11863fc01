#pragma once

// The tables action, action_list, action_child_list and trigger: the stored action trees of
// items and events, and the item triggers that own their root lists.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/action.hpp"
#include "domain/trigger_type.hpp"
#include "state/records/action.hpp"
#include "state/repositories/repository.hpp"

namespace quorvane::state {

// Every Action returned has an empty children map: callers that need the nested lists load them.
class ActionRepository {
public:
    virtual ~ActionRepository() = default;

    // The actions of all the lists, by ascending position across the lists (one statement).
    [[nodiscard]] virtual RepositoryResult<std::vector<domain::Action>> list_by_action_lists(
        Connection& connection, const std::vector<std::int32_t>& action_list_ids) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::vector<domain::Action>> list_by_action_list(
        Connection& connection, std::int32_t action_list_id) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::optional<domain::Action>> find_by_uuid(
        Connection& connection, const std::string& uuid) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::vector<domain::Action>> list_by_group(
        Connection& connection, const std::string& group) const = 0;
    [[nodiscard]] virtual RepositoryResult<domain::Action> insert(Connection& connection,
                                                                  const NewAction& action) const = 0;
    // Writes only the present values; a missing id, or no value present, is an Infrastructure error.
    [[nodiscard]] virtual RepositoryResult<domain::Action> update(Connection& connection,
                                                                  const ActionChanges& changes) const = 0;
    // The number of rows deleted.
    [[nodiscard]] virtual RepositoryResult<std::uint64_t> delete_many(
        Connection& connection, const std::vector<std::int32_t>& ids) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::uint64_t> delete_by_action_lists(
        Connection& connection, const std::vector<std::int32_t>& action_list_ids) const = 0;
};

class ActionListRepository {
public:
    virtual ~ActionListRepository() = default;

    // A new, empty list.
    [[nodiscard]] virtual RepositoryResult<ActionList> insert(Connection& connection) const = 0;
    // Deleting a list deletes what points to it: its actions, triggers, events and child links.
    [[nodiscard]] virtual RepositoryResult<std::uint64_t> delete_many(
        Connection& connection, const std::vector<std::int32_t>& ids) const = 0;
};

class ActionChildListRepository {
public:
    virtual ~ActionChildListRepository() = default;

    // In no defined order.
    [[nodiscard]] virtual RepositoryResult<std::vector<ActionChildList>> list_by_actions(
        Connection& connection, const std::vector<std::int32_t>& action_ids) const = 0;
    // One of the action's links under that role.
    [[nodiscard]] virtual RepositoryResult<std::optional<ActionChildList>> find(
        Connection& connection, std::int32_t action_id, const std::string& role) const = 0;
    [[nodiscard]] virtual RepositoryResult<ActionChildList> insert(Connection& connection,
                                                                   std::int32_t action_id,
                                                                   std::int32_t action_list_id,
                                                                   const std::string& role) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::uint64_t> delete_by_action(Connection& connection,
                                                                           std::int32_t action_id) const = 0;
    // An empty role list deletes nothing.
    [[nodiscard]] virtual RepositoryResult<std::uint64_t> delete_by_action_and_roles(
        Connection& connection, std::int32_t action_id, const std::vector<std::string>& roles) const = 0;
};

// A stored type text outside the known names reads as TriggerType::Every.
class TriggerRepository {
public:
    virtual ~TriggerRepository() = default;

    // By ascending id, each with an empty action list.
    [[nodiscard]] virtual RepositoryResult<std::vector<StoredTrigger>> list_by_item(
        Connection& connection, std::int32_t item_id) const = 0;
    [[nodiscard]] virtual RepositoryResult<StoredTrigger> insert(Connection& connection, std::int32_t item_id,
                                                                 std::int32_t action_list_id,
                                                                 domain::TriggerType type) const = 0;
    // A missing id is an Infrastructure error.
    [[nodiscard]] virtual RepositoryResult<StoredTrigger> update_type(Connection& connection, std::int32_t id,
                                                                      domain::TriggerType type) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::uint64_t> delete_many(
        Connection& connection, const std::vector<std::int32_t>& ids) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::uint64_t> delete_by_item(Connection& connection,
                                                                         std::int32_t item_id) const = 0;
    // The trigger whose root list this is.
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredTrigger>> find_by_action_list(
        Connection& connection, std::int32_t action_list_id) const = 0;
};

}  // namespace quorvane::state
