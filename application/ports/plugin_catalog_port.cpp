/*
 * Turns the catalog's enumerations into fixed texts and answers questions about a list of plugin
 * entries by linear search, comparing ids, keys and types exactly. The free lookups keep no state
 * and read only the list or operand the caller passes. The declaration checks hand a predicate to
 * any_entry, while source_requires_item and declared_action_context let the first entry with the
 * id decide. find_entry fetches its own list through the virtual list_entries.
 */
#include "application/ports/plugin_catalog_port.hpp"

namespace quorvane::application {

std::string_view origin_text(PluginOrigin origin) {
    switch (origin) {
        case PluginOrigin::BuiltIn:
            return "built-in";
        case PluginOrigin::Installed:
            return "installed";
        case PluginOrigin::Linked:
            return "linked";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. The
    // switch has no default, so compilers that warn about unhandled enumerators can flag a new
    // one.
    return "installed";
}

std::string_view issue_code_text(IssueCode code) {
    switch (code) {
        case IssueCode::InvalidJson:
            return "INVALID_JSON";
        case IssueCode::MissingField:
            return "MISSING_FIELD";
        case IssueCode::UnsupportedApiVersion:
            return "UNSUPPORTED_API_VERSION";
        case IssueCode::DuplicateId:
            return "DUPLICATE_ID";
        case IssueCode::BuiltinIdShadowed:
            return "BUILTIN_ID_SHADOWED";
        case IssueCode::DevelopmentLinkBroken:
            return "DEVELOPMENT_LINK_BROKEN";
    }
    return "INVALID_JSON";
}

std::string_view link_state_text(LinkState state) {
    switch (state) {
        case LinkState::Active:
            return "active";
        case LinkState::Inactive:
            return "inactive";
        case LinkState::Broken:
            return "broken";
    }
    return "broken";
}

std::optional<domain::ActionContext> declared_action_context(const std::vector<CatalogEntry>& entries,
                                                             std::string_view plugin_id,
                                                             std::string_view type) {
    for (const auto& entry : entries) {
        if (entry.name != plugin_id) continue;
        for (const auto& action : entry.actions) {
            if (action.type == type) {
                return action.standalone ? domain::ActionContext::Standalone : domain::ActionContext::Item;
            }
        }
        // The first entry with the id settles the answer: a later entry with the same id is not
        // consulted, though declares_action would still find the action there.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string_view> operand_options_name(const std::optional<json::Value>& operand) {
    if (!operand) return std::nullopt;
    const json::Object* object = operand->if_object();
    if (object == nullptr) return std::nullopt;
    const json::Value* options = object->find("options");
    if (options == nullptr || !options->is_string()) return std::nullopt;
    // The view points into the operand's own string, so it is valid only while the operand lives
    // unchanged. Passing a plain json::Value builds a temporary optional, and the view must not be
    // kept beyond that expression.
    return std::string_view(*options->if_string());
}

namespace catalog_lookup {

namespace {

template <typename Predicate>
bool any_entry(const std::vector<CatalogEntry>& entries, std::string_view plugin_id, Predicate predicate) {
    for (const auto& entry : entries) {
        // An entry that fails the predicate does not end the search: with entries a, b, a and only
        // the last one matching, a lookup for a returns true.
        if (entry.name == plugin_id && predicate(entry)) return true;
    }
    return false;
}

bool names_options(const std::optional<json::Value>& operand, std::string_view options) {
    const auto name = operand_options_name(operand);
    return name && *name == options;
}

}  // namespace

bool declares_action(const std::vector<CatalogEntry>& entries, std::string_view plugin_id,
                     std::string_view type) {
    return any_entry(entries, plugin_id, [&](const CatalogEntry& entry) {
        for (const auto& action : entry.actions) {
            if (action.type == type) return true;
        }
        return false;
    });
}

bool declares_variable_source(const std::vector<CatalogEntry>& entries, std::string_view plugin_id,
                              std::string_view key) {
    return any_entry(entries, plugin_id, [&](const CatalogEntry& entry) {
        for (const auto& source : entry.sources) {
            // A query source with this key is passed over rather than ending the loop, so a key
            // listed first as query and then as plain still counts here.
            if (source.key == key && !source.query) return true;
        }
        return false;
    });
}

bool declares_query_source(const std::vector<CatalogEntry>& entries, std::string_view plugin_id,
                           std::string_view key) {
    return any_entry(entries, plugin_id, [&](const CatalogEntry& entry) {
        for (const auto& source : entry.sources) {
            if (source.key == key && source.query) return true;
        }
        return false;
    });
}

bool source_requires_item(const std::vector<CatalogEntry>& entries, std::string_view plugin_id,
                          std::string_view key) {
    for (const auto& entry : entries) {
        if (entry.name != plugin_id) continue;
        for (const auto& source : entry.sources) {
            if (source.key == key) return !source.standalone;
        }
        // The plugin is listed but the key is not: an item is required, the same answer as for an
        // unknown plugin.
        return true;
    }
    return true;
}

bool declares_options(const std::vector<CatalogEntry>& entries, std::string_view plugin_id,
                      std::string_view options) {
    return any_entry(entries, plugin_id, [&](const CatalogEntry& entry) {
        for (const auto& source : entry.sources) {
            if (names_options(source.operand, options)) return true;
            for (const auto& param : source.params) {
                if (param.options && *param.options == options) return true;
            }
        }
        for (const auto& event : entry.events) {
            for (const auto& field : event.fields) {
                if (names_options(field.operand, options)) return true;
            }
        }
        return false;
    });
}

bool declares_event(const std::vector<CatalogEntry>& entries, std::string_view plugin_id,
                    std::string_view type) {
    return any_entry(entries, plugin_id, [&](const CatalogEntry& entry) {
        for (const auto& event : entry.events) {
            if (event.type == type) return true;
        }
        return false;
    });
}

}  // namespace catalog_lookup

Result<std::optional<CatalogEntry>, domain::DomainError> PluginCatalogPort::find_entry(
    std::string_view plugin_id) const {
    auto entries = list_entries();
    if (!entries) return fail(std::move(entries.error()));
    for (auto& entry : *entries) {
        // The list belongs to this call, so the entry can be moved out instead of copied a second
        // time.
        if (entry.name == plugin_id) return std::optional<CatalogEntry>(std::move(entry));
    }
    // An unknown id is a success holding an empty optional; only a failed listing gives an error.
    return std::optional<CatalogEntry>();
}

}  // namespace quorvane::application
