/*
 * Values from a plugin pass a gate here before they reach the run store. Both public functions
 * fetch the declarations for one plugin and one event or action type through read_declarations,
 * then hand each key and value to admit, which either stores the value or logs one warning and
 * drops it. The two paths differ in the Texts table that words their warnings and in the half of
 * the catalog entry they search. Each value is judged on its own, so a rejected key does not keep
 * its neighbours out.
 */
#include "application/engine/payload_filters.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "application/engine/run_values.hpp"
#include "application/ports/plugin_catalog_port.hpp"
#include "domain/run_store.hpp"
#include "kit/json/value.hpp"
#include "kit/log/log.hpp"

namespace quorvane::application {
namespace {

// The warnings below are all logged under this fixed text, which does not follow the C++
// namespace.
constexpr std::string_view target = "application::services::action_service";

// A declaration as both filters read it.
struct Declared {
    // Owned strings rather than views: the catalog result they are copied from is a local of
    // read_declarations, and the list has to outlive it.
    std::string key;
    // Compared as text with what scalar_type_name returns, so the spelling must match exactly.
    std::string type;
};

// The wording for one kind of source, which lets read_declarations and admit serve events and
// actions alike. The members are views, so they need text that outlives them; the two constants
// below use string literals.
struct Texts {
    std::string_view catalog_failed;
    std::string_view none_declared;
    std::string_view not_declared;
    std::string_view non_scalar;
    std::string_view disagrees;
    std::string_view owner_field;  // "event" or "action"
};

// Filled by position. All members have the same type, so the compiler accepts a swapped pair; keep
// the order of Texts.
constexpr Texts event_texts{
    "Failed to read plugin catalog; dropping all event payload values",
    "Event has no field declarations; dropping all payload values",
    "Payload key not declared in event fields[]; dropping",
    "Event payload value is non-scalar; dropping",
    "Event payload value type disagrees with declaration; dropping",
    "event",
};

constexpr Texts produced_texts{
    "Failed to read plugin catalog; dropping all produced values",
    "Action has no produces[] declarations; dropping all produced values",
    "Produced key not declared in produces[]; dropping",
    "Produced value is non-scalar; dropping",
    "Produced value type disagrees with declaration; dropping",
    "action",
};

// Only the first entry with the plugin id is searched, and in it the first event or action.
std::vector<Declared> declarations(const std::vector<CatalogEntry>& entries, std::string_view plugin_id,
                                   std::string_view owner, bool events) {
    // Stays empty for an unknown plugin, an unknown owner and an owner that declares nothing; the
    // caller cannot tell these apart and logs the same warning for them.
    std::vector<Declared> found;
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const CatalogEntry& candidate) { return candidate.name == plugin_id; });
    if (entry == entries.end()) return found;
    if (events) {
        const auto event = std::find_if(entry->events.begin(), entry->events.end(),
                                        [&](const CatalogEvent& candidate) { return candidate.type == owner; });
        if (event != entry->events.end()) {
            for (const auto& field : event->fields) found.push_back({field.key, field.type});
        }
    } else {
        const auto action = std::find_if(entry->actions.begin(), entry->actions.end(),
                                         [&](const CatalogAction& candidate) { return candidate.type == owner; });
        if (action != entry->actions.end()) {
            for (const auto& produce : action->produces) found.push_back({produce.key, produce.type});
        }
    }
    return found;
}

// Checks one member against the declarations and stores it when it passes.
void admit(const Texts& texts, std::string_view plugin_id, std::string_view owner, const std::vector<Declared>& declared,
           const std::string& key, const json::Value& value, domain::RunStore& run_store) {
    // The first declaration of a key decides. If a key is declared twice with different types,
    // only the first type is accepted.
    const auto declaration = std::find_if(declared.begin(), declared.end(),
                                          [&](const Declared& candidate) { return candidate.key == key; });
    if (declaration == declared.end()) {
        log::warn(target, texts.not_declared, {{"plugin", plugin_id}, {texts.owner_field, owner}, {"key", key}});
        return;
    }
    auto scalar = scalar_from_json(value);
    if (!scalar) {
        log::warn(target, texts.non_scalar,
                  {{"plugin", plugin_id}, {texts.owner_field, owner}, {"key", key}, {"expected", declaration->type}});
        return;
    }
    // Nothing is converted to make a value fit. A declared type that scalar_type_name does not
    // return rejects whatever arrives for that key.
    if (scalar_type_name(*scalar) != declaration->type) {
        log::warn(target, texts.disagrees,
                  {{"plugin", plugin_id},
                   {texts.owner_field, owner},
                   {"key", key},
                   {"expected", declaration->type},
                   {"actual", scalar_debug(*scalar)}});
        return;
    }
    // The scalar is given away only here, after the type check and the warning text have read it.
    run_store.set(plugin_id, owner, key, std::move(*scalar));
}

// The declarations, or nothing when the catalog failed or declares none (both logged).
std::optional<std::vector<Declared>> read_declarations(const Texts& texts, const PluginCatalogPort& catalog,
                                                       std::string_view plugin_id, std::string_view owner,
                                                       bool events) {
    auto entries = catalog.list_entries();
    if (!entries) {
        log::warn(target, texts.catalog_failed, {{"error", entries.error().text()}});
        return std::nullopt;
    }
    auto declared = declarations(*entries, plugin_id, owner, events);
    // Stopping here gives one warning for the whole payload; an empty list passed on would make
    // admit warn once per key.
    if (declared.empty()) {
        log::warn(target, texts.none_declared, {{"plugin", plugin_id}, {texts.owner_field, owner}});
        return std::nullopt;
    }
    return declared;
}

}  // namespace

void filter_event_payload(std::string_view plugin_id, std::string_view event_type, const json::Value& payload,
                          const PluginCatalogPort& catalog, domain::RunStore& run_store) {
    // Tested before the catalog is read, so a payload of another type costs no catalog call. An
    // empty object does go on and can still cause the warning about missing declarations.
    const auto* object = payload.if_object();
    if (!object) return;
    const auto declared = read_declarations(event_texts, catalog, plugin_id, event_type, true);
    if (!declared) return;
    // Ascending byte order of the keys; a repeated key is visited once per occurrence, the last
    // one stored wins.
    std::vector<const json::Member*> members;
    members.reserve(object->members.size());
    for (const auto& member : object->members) members.push_back(&member);
    // The sort must be stable to keep repeated keys in payload order. Members b=1, a=2, b=3 are
    // visited as a=2, b=1, b=3, which leaves b at 3. If the last b fails its check, the earlier 1
    // stays stored. Only pointers into `payload` are moved, not the members.
    std::stable_sort(members.begin(), members.end(),
                     [](const json::Member* left, const json::Member* right) { return left->key < right->key; });
    for (const auto* member : members) {
        admit(event_texts, plugin_id, event_type, *declared, member->key, member->value, run_store);
    }
}

void filter_produced_values(std::string_view plugin_id, std::string_view action_type, const ProducedValues& produced,
                            const PluginCatalogPort& catalog, domain::RunStore& run_store) {
    // The declarations are read even when `produced` is empty, so an action that produced nothing
    // can still cause a warning here. Unlike the event path there is no sort: values are admitted
    // in the order `produced` yields them.
    const auto declared = read_declarations(produced_texts, catalog, plugin_id, action_type, false);
    if (!declared) return;
    for (const auto& [key, value] : produced) {
        admit(produced_texts, plugin_id, action_type, *declared, key, value, run_store);
    }
}

}  // namespace quorvane::application
