#include "application/ports/plugin_catalog_port.hpp"

namespace quorvane::application {

std::optional<domain::ActionContext> declared_action_context(const std::vector<CatalogEntry>& entries,
                                                             std::string_view plugin_id, std::string_view type) {
    for (const auto& entry : entries) {
        if (entry.plugin_id != plugin_id) continue;
        for (const auto& action : entry.actions) {
            if (action.type == type) return action.context;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace quorvane::application
