#pragma once

// Event groups: named, switchable folders of global events in the editor's Events tab. Names are
// trimmed and need not be unique. Deleting a group ungroups its events and never deletes them.
// Each operation is one writer transaction, the listing included; names are checked before it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "domain/error.hpp"
#include "domain/views.hpp"
#include "kit/result.hpp"
#include "state/db/database.hpp"

namespace quorvane::state {
class EventGroupRepository;
class EventRepository;
}  // namespace quorvane::state

namespace quorvane::application {

class EventGroupService {
public:
    EventGroupService(std::shared_ptr<const state::EventGroupRepository> groups,
                      std::shared_ptr<const state::EventRepository> events, state::Database database);
    EventGroupService(const EventGroupService&) = delete;
    EventGroupService& operator=(const EventGroupService&) = delete;

    // By name ignoring ASCII letter case, then by id.
    [[nodiscard]] Result<std::vector<domain::view::EventGroup>, domain::DomainError> list_event_groups_tx() const;
    // A new enabled group with the trimmed name.
    [[nodiscard]] Result<domain::view::EventGroup, domain::DomainError> create_event_group_checked(
        std::string_view name) const;
    [[nodiscard]] Result<domain::view::EventGroup, domain::DomainError> rename_event_group_checked(
        std::int32_t group_id, std::string_view name) const;
    [[nodiscard]] Result<domain::view::EventGroup, domain::DomainError> set_event_group_enabled_tx(
        std::int32_t group_id, bool enabled) const;
    // Takes the group's global events out of it one by one, then deletes it.
    [[nodiscard]] Result<void, domain::DomainError> delete_event_group_tx(std::int32_t group_id) const;

private:
    std::shared_ptr<const state::EventGroupRepository> groups_;
    std::shared_ptr<const state::EventRepository> events_;
    state::Database database_;
};

}  // namespace quorvane::application
