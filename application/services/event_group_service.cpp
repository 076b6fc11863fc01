/*
 * Runs the group operations against the database and turns stored groups into views. Creating and
 * renaming first pass the name through validate_group_name, so a bad name is refused before the
 * writer transaction begins. Changes to an existing group start with require_group on the
 * transaction's own connection, which makes the existence check and the change one unit. Deletion
 * also goes through the event repository to release the group's members first.
 */
#include "application/services/event_group_service.hpp"

#include <utility>

#include "application/services/event_names.hpp"
#include "state/repositories/event_repository.hpp"

namespace quorvane::application {

using domain::DomainError;

namespace {

using GroupResult = Result<domain::view::EventGroup, DomainError>;

domain::view::EventGroup to_view(const state::EventGroup& group) {
    return domain::view::EventGroup{group.id, group.name, group.enabled};
}

// Passes a repository failure on unchanged and converts the group otherwise, so the callers can
// return the repository call directly.
GroupResult as_view(state::RepositoryResult<state::EventGroup> group) {
    if (!group) return fail(std::move(group.error()));
    return to_view(*group);
}

// Tells a failed lookup from a missing row: the first keeps its own error, the second becomes
// EventGroupNotFound with the id. It works on the caller's connection so that the answer still
// holds when the caller writes.
Result<void, DomainError> require_group(const state::EventGroupRepository& groups, state::Connection& connection,
                                        std::int32_t id) {
    auto found = groups.find_by_id(connection, id);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail(DomainError(DomainError::EventGroupNotFound{id}));
    return {};
}

}  // namespace

EventGroupService::EventGroupService(std::shared_ptr<const state::EventGroupRepository> groups,
                                     std::shared_ptr<const state::EventRepository> events, state::Database database)
    : groups_(std::move(groups)), events_(std::move(events)), database_(std::move(database)) {}

Result<std::vector<domain::view::EventGroup>, DomainError> EventGroupService::list_event_groups_tx() const {
    return state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<std::vector<domain::view::EventGroup>, DomainError> {
            auto groups = groups_->list(connection);
            if (!groups) return fail(std::move(groups.error()));
            std::vector<domain::view::EventGroup> views;
            views.reserve(groups->size());
            for (const state::EventGroup& group : *groups) views.push_back(to_view(group));
            return views;
        });
}

GroupResult EventGroupService::create_event_group_checked(std::string_view name) const {
    auto trimmed = validate_group_name(name);
    if (!trimmed) return fail(std::move(trimmed.error()));
    return state::with_writer_transaction(database_, [&](state::Connection& connection) {
        // The trimmed text is stored, so " Alerts " becomes "Alerts". No lookup for an equal name
        // is made, since duplicates are allowed.
        return as_view(groups_->insert(connection, *trimmed));
    });
}

GroupResult EventGroupService::rename_event_group_checked(std::int32_t group_id, std::string_view name) const {
    auto trimmed = validate_group_name(name);
    if (!trimmed) return fail(std::move(trimmed.error()));
    return state::with_writer_transaction(database_, [&](state::Connection& connection) -> GroupResult {
        // Checked in the same transaction as the rename, so the group cannot be deleted by another
        // writer in between.
        if (auto found = require_group(*groups_, connection, group_id); !found) return fail(std::move(found.error()));
        return as_view(groups_->rename(connection, group_id, *trimmed));
    });
}

GroupResult EventGroupService::set_event_group_enabled_tx(std::int32_t group_id, bool enabled) const {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) -> GroupResult {
        if (auto found = require_group(*groups_, connection, group_id); !found) return fail(std::move(found.error()));
        // Just the group's own switch is written; the enabled flags of its events are not touched
        // here.
        return as_view(groups_->set_enabled(connection, group_id, enabled));
    });
}

Result<void, DomainError> EventGroupService::delete_event_group_tx(std::int32_t group_id) const {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) -> Result<void, DomainError> {
        if (auto found = require_group(*groups_, connection, group_id); !found) return fail(std::move(found.error()));
        // Members are read before the group is removed, while their rows still name it.
        auto members = events_->list_by_group(connection, group_id);
        if (!members) return fail(std::move(members.error()));
        for (const state::StoredEvent& event : *members) {
            // An empty group id takes the event out of the group. The first failure returns at
            // once, before the group itself is deleted.
            if (auto ungrouped = events_->set_group(connection, event.id, std::nullopt); !ungrouped)
                return fail(std::move(ungrouped.error()));
        }
        // Comes last, when the events listed above no longer refer to the group.
        return groups_->delete_(connection, group_id);
    });
}

}  // namespace quorvane::application
