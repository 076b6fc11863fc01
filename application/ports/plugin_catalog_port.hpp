#pragma once

// The application's view of the installed plugins and what their manifests declare; the plugin
// host implements it. It carries what the action compiler and the plugin service read so far;
// the plugin host adds the rest of a manifest here.

#include <optional>
#include <string>
#include <vector>

#include "domain/action.hpp"
#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

// One action a plugin declares.
struct CatalogAction {
    // Matched against a stored action's type.
    std::string type;
    // Item when the manifest's "context" is "item", Standalone otherwise.
    domain::ActionContext context = domain::ActionContext::Standalone;

    friend bool operator==(const CatalogAction&, const CatalogAction&) = default;
};

// One plugin known to the catalog.
struct CatalogEntry {
    std::string plugin_id;
    // The script its process runs; a plugin without one only declares things.
    std::optional<std::string> entry_point;
    // In manifest order.
    std::vector<CatalogAction> actions;

    friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

class PluginCatalogPort {
public:
    virtual ~PluginCatalogPort() = default;
    // A copy of every entry in catalog order, or the error of a catalog that cannot be read.
    // Called from many tasks at once.
    [[nodiscard]] virtual Result<std::vector<CatalogEntry>, domain::DomainError> list_entries() const = 0;
};

// The declared context of `type` in `plugin_id`'s entry; absent when the plugin or the action is
// not listed.
[[nodiscard]] std::optional<domain::ActionContext> declared_action_context(
    const std::vector<CatalogEntry>& entries, std::string_view plugin_id, std::string_view type);

}  // namespace quorvane::application
