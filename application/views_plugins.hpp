#pragma once

// How the editor sees the plugins of the catalog: one PluginInfo per plugin with its runtime
// status, one PluginError per catalog issue. Written as compact JSON with members in a fixed
// order; an optional member is null when absent, except the error texts of PluginInfo, which are
// left out. Any-JSON members (operands) are written with object keys in ascending byte order.

#include <optional>
#include <string>
#include <vector>

#include "application/ports/plugin_catalog_port.hpp"
#include "application/ports/plugin_runtime_port.hpp"
#include "kit/json/value.hpp"

namespace quorvane::application {

// "key", "name", "type"
struct ProduceInfo {
    std::string key;
    std::string name;
    std::string type;

    friend bool operator==(const ProduceInfo&, const ProduceInfo&) = default;
};

// "name", "type", "editor", "icon", "produces", "context" ("item" or "standalone")
struct ActionInfo {
    std::string name;
    std::string type;
    std::optional<std::string> editor;
    std::optional<std::string> icon;
    std::vector<ProduceInfo> produces;
    std::string context;

    friend bool operator==(const ActionInfo&, const ActionInfo&) = default;
};

// "key", "name", "editor", "options"
struct SourceParamInfo {
    std::string key;
    std::string name;
    std::string editor;
    std::optional<std::string> options;

    friend bool operator==(const SourceParamInfo&, const SourceParamInfo&) = default;
};

// "key", "name", "type", "params", "operand"
struct SourceInfo {
    std::string key;
    std::string name;
    std::string type;
    std::vector<SourceParamInfo> params;
    std::optional<json::Value> operand;

    friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

// "key", "name", "type", "operand"
struct EventFieldInfo {
    std::string key;
    std::string name;
    std::string type;
    std::optional<json::Value> operand;

    friend bool operator==(const EventFieldInfo&, const EventFieldInfo&) = default;
};

// "type", "name", "fields"
struct EventInfo {
    std::string type;
    std::string name;
    std::vector<EventFieldInfo> fields;

    friend bool operator==(const EventInfo&, const EventInfo&) = default;
};

// "name", "title", "version", "description", "actions", "sources", "events", "icon", "editor",
// "editorPlacement", "origin", "status", then "errorMessage" and "errorCode" when present.
struct PluginInfo {
    std::string name;
    std::string title;
    std::string version;
    std::string description;
    std::vector<ActionInfo> actions;
    std::vector<SourceInfo> sources;
    std::vector<EventInfo> events;
    std::optional<std::string> icon;
    std::optional<std::string> editor;
    std::string editor_placement;  // "navigation" or "settings"
    std::string origin;            // "built-in", "installed" or "linked"
    PluginRuntimeStatus status = PluginRuntimeStatus::Available;
    std::optional<std::string> error_message;
    std::optional<std::string> error_code;

    friend bool operator==(const PluginInfo&, const PluginInfo&) = default;
};

// One catalog issue: "name" (the plugin id), "errorCode", "message".
struct PluginError {
    std::string name;
    std::string error_code;
    std::string message;

    friend bool operator==(const PluginError&, const PluginError&) = default;
};

[[nodiscard]] ActionInfo to_action_info(const CatalogAction& action);
// The entry's own fields with the status, code and message the runtime holds for it.
[[nodiscard]] PluginInfo to_plugin_info(const CatalogEntry& entry, const PluginStatusEntry& status);
[[nodiscard]] PluginError to_plugin_error(const CatalogIssue& issue);

void append_json(std::string& out, const ProduceInfo& produce);
void append_json(std::string& out, const ActionInfo& action);
void append_json(std::string& out, const SourceParamInfo& param);
void append_json(std::string& out, const SourceInfo& source);
void append_json(std::string& out, const EventFieldInfo& field);
void append_json(std::string& out, const EventInfo& event);
void append_json(std::string& out, const PluginInfo& plugin);
void append_json(std::string& out, const PluginError& error);

[[nodiscard]] std::string to_json(const PluginInfo& plugin);
[[nodiscard]] std::string to_json(const std::vector<PluginInfo>& plugins);
[[nodiscard]] std::string to_json(const PluginError& error);
[[nodiscard]] std::string to_json(const std::vector<PluginError>& errors);

}  // namespace quorvane::application
