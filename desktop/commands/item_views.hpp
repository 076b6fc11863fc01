#pragma once

// The views the item commands answer with: a stored item, loaded with its details, as the
// editor's `Item` (states, triggers with their action trees, bound events with their sources).

#include <optional>
#include <string>

#include "domain/views.hpp"
#include "state/records/item.hpp"

namespace quorvane::desktop {

[[nodiscard]] domain::view::Item item_view(state::StoredItem item);
// The item's view as JSON text, or null for an empty cell.
[[nodiscard]] std::string item_view_json(std::optional<state::StoredItem> item);

}  // namespace quorvane::desktop
