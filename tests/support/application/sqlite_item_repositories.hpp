#pragma once

// The SQLite repositories behind the item operations, for every test world that saves items.

#include "application/services/item_service/sqlite_item_repositories.hpp"
// Worlds that take these repositories also call them.
#include "state/repositories/sqlite_action_repository.hpp"
#include "state/repositories/sqlite_event_repository.hpp"
#include "state/repositories/sqlite_item_repository.hpp"

namespace quorvane::testing {

using application::sqlite_item_repositories;

}  // namespace quorvane::testing
