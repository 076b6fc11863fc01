/*
 * Declares four repositories that reach actions, action lists, child lists and triggers through a
 * connection supplied by the caller. Action list ids tie them together: actions are listed and
 * deleted by list id, while child lists and triggers are each created with one. Lookups that may
 * match nothing put an optional inside the result, which keeps an absent row apart from a failed
 * call. Deletes hand back a row count.
 */
#pragma once

// The SQLite implementations of the action family's repositories: stateless, so one instance
// may serve every thread; each call runs only on the connection it is given.

#include "state/repositories/action_repository.hpp"

namespace quorvane::state {

// Actions can be addressed by their own id, by uuid, by group or by the list that holds them. The
// ids of actions and of action lists share one integer type, so only the method name tells which
// kind is expected.
class SqliteActionRepository final : public ActionRepository {
public:
    [[nodiscard]] RepositoryResult<std::vector<domain::Action>> list_by_action_lists(
        Connection& connection, const std::vector<std::int32_t>& action_list_ids) const override;
    [[nodiscard]] RepositoryResult<std::vector<domain::Action>> list_by_action_list(
        Connection& connection, std::int32_t action_list_id) const override;
    // The result has three outcomes: an action, an empty optional or an error. Test the result
    // first and the optional second.
    [[nodiscard]] RepositoryResult<std::optional<domain::Action>> find_by_uuid(
        Connection& connection, const std::string& uuid) const override;
    [[nodiscard]] RepositoryResult<std::vector<domain::Action>> list_by_group(
        Connection& connection, const std::string& group) const override;
    [[nodiscard]] RepositoryResult<domain::Action> insert(Connection& connection,
                                                          const NewAction& action) const override;
    // There is no optional here, so a successful result always carries an action and has no way to
    // say that nothing matched.
    [[nodiscard]] RepositoryResult<domain::Action> update(Connection& connection,
                                                          const ActionChanges& changes) const override;
    [[nodiscard]] RepositoryResult<std::uint64_t> delete_many(
        Connection& connection, const std::vector<std::int32_t>& ids) const override;
    // Takes list ids, not action ids. Both bulk deletes accept the same vector type, so passing
    // the wrong kind compiles and would address other rows.
    [[nodiscard]] RepositoryResult<std::uint64_t> delete_by_action_lists(
        Connection& connection, const std::vector<std::int32_t>& action_list_ids) const override;
};

class SqliteActionListRepository final : public ActionListRepository {
public:
    // Needs nothing but the connection: a list has no attributes for the caller to supply, and its
    // value lies in the id that others refer to.
    [[nodiscard]] RepositoryResult<ActionList> insert(Connection& connection) const override;
    [[nodiscard]] RepositoryResult<std::uint64_t> delete_many(
        Connection& connection, const std::vector<std::int32_t>& ids) const override;
};

class SqliteActionChildListRepository final : public ActionChildListRepository {
public:
    [[nodiscard]] RepositoryResult<std::vector<ActionChildList>> list_by_actions(
        Connection& connection, const std::vector<std::int32_t>& action_ids) const override;
    [[nodiscard]] RepositoryResult<std::optional<ActionChildList>> find(
        Connection& connection, std::int32_t action_id, const std::string& role) const override;
    // The two adjacent integers are the owning action first and the list second. The compiler
    // cannot catch them being swapped.
    [[nodiscard]] RepositoryResult<ActionChildList> insert(Connection& connection, std::int32_t action_id,
                                                           std::int32_t action_list_id,
                                                           const std::string& role) const override;
    [[nodiscard]] RepositoryResult<std::uint64_t> delete_by_action(Connection& connection,
                                                                   std::int32_t action_id) const override;
    // Narrows the delete to the given roles of one action, where the method above takes no role at
    // all.
    [[nodiscard]] RepositoryResult<std::uint64_t> delete_by_action_and_roles(
        Connection& connection, std::int32_t action_id, const std::vector<std::string>& roles) const override;
};

class SqliteTriggerRepository final : public TriggerRepository {
public:
    [[nodiscard]] RepositoryResult<std::vector<StoredTrigger>> list_by_item(
        Connection& connection, std::int32_t item_id) const override;
    [[nodiscard]] RepositoryResult<StoredTrigger> insert(Connection& connection, std::int32_t item_id,
                                                         std::int32_t action_list_id,
                                                         domain::TriggerType type) const override;
    // Addressed by the trigger's own id, not by the item or list id used to insert it.
    [[nodiscard]] RepositoryResult<StoredTrigger> update_type(Connection& connection, std::int32_t id,
                                                              domain::TriggerType type) const override;
    [[nodiscard]] RepositoryResult<std::uint64_t> delete_many(
        Connection& connection, const std::vector<std::int32_t>& ids) const override;
    [[nodiscard]] RepositoryResult<std::uint64_t> delete_by_item(Connection& connection,
                                                                 std::int32_t item_id) const override;
    // Returns at most one trigger, so callers treat a list as belonging to a single trigger.
    [[nodiscard]] RepositoryResult<std::optional<StoredTrigger>> find_by_action_list(
        Connection& connection, std::int32_t action_list_id) const override;
};

}  // namespace quorvane::state
