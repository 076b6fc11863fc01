#pragma once

// Placeholders in a plugin action's settings: every "{{ alias }}" in a text is replaced, in one
// pass, by a value the run has collected, named plugin.type.key after what a manifest declares.
// Substituted text is never scanned again.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "application/engine/run_values.hpp"

namespace quorvane::json {
class Value;
}

namespace quorvane::domain {
class RunStore;
}

namespace quorvane::application {

class PluginCatalogPort;

// The run store key an alias names: plugin id, action or event type, value key.
using RunValueKey = std::tuple<std::string, std::string, std::string>;
using TemplateAliases = std::unordered_map<std::string, RunValueKey>;

// Every declared produced value and event field by its alias; the later declaration in catalog
// order wins an alias. Empty when the catalog cannot be read.
[[nodiscard]] TemplateAliases build_template_aliases(const PluginCatalogPort& catalog);

// What the run store holds under the alias `name` (exact), or nothing.
[[nodiscard]] std::optional<ScalarValue> lookup_template_value(std::string_view name, const TemplateAliases& aliases,
                                                               const domain::RunStore& run_store);

// A new value with every text rendered; member names, numbers, booleans and null stay. A text that
// is one placeholder and nothing else takes the value's own JSON type.
[[nodiscard]] json::Value render_template(const json::Value& value, const TemplateAliases& aliases,
                                          const domain::RunStore& run_store);

}  // namespace quorvane::application
