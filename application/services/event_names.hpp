#pragma once

// The rules for the names users type for events, event groups and queues: each is tested after
// trimming Unicode white space at both ends.

#include <string>
#include <string_view>

#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

// Nothing left after trimming: InvalidItemState "Event name is required". The name itself is
// stored as typed.
[[nodiscard]] Result<void, domain::DomainError> check_event_name(std::string_view name);

// The trimmed name to store; nothing left is InvalidItemState "Group name is required".
[[nodiscard]] Result<std::string, domain::DomainError> validate_group_name(std::string_view name);

// The trimmed name to store. Nothing left is QueueNameRequired; "default" in any mix of ASCII
// letter case is QueueNameReserved with the trimmed name as typed.
[[nodiscard]] Result<std::string, domain::DomainError> validate_queue_name(std::string_view name);

}  // namespace quorvane::application
