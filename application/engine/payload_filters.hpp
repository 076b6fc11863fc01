#pragma once

// The two doors through which plugin values enter a run: an emitted event's payload and a
// triggered action's produced values. Only keys the plugin's manifest declares, with a scalar of
// the declared type, reach the run store; everything else is dropped with a warning.

#include <string_view>

#include "application/ports/plugin_action_port.hpp"

namespace quorvane::json {
class Value;
}

namespace quorvane::domain {
class RunStore;
}

namespace quorvane::application {

class PluginCatalogPort;

// Stores each declared member of an object payload under (plugin, event type, member key). A
// payload that is no object is ignored without a word.
void filter_event_payload(std::string_view plugin_id, std::string_view event_type, const json::Value& payload,
                          const PluginCatalogPort& catalog, domain::RunStore& run_store);

// Stores each declared produced value under (plugin, action type, key).
void filter_produced_values(std::string_view plugin_id, std::string_view action_type, const ProducedValues& produced,
                            const PluginCatalogPort& catalog, domain::RunStore& run_store);

}  // namespace quorvane::application
