#pragma once

// Fresh SQLite repositories behind the item operations, for the composition root, benchmarks and
// tests: every holder gets objects of its own.

#include "application/services/item_service/item_repositories.hpp"

namespace quorvane::application {

[[nodiscard]] ActionTreeRepositories sqlite_action_tree_repositories();
[[nodiscard]] ItemRepositories sqlite_item_repositories();

}  // namespace quorvane::application
