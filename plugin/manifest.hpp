#pragma once

// A plugin folder's "manifest.json": the records it reads into and its reader. The reader checks
// shape only (JSON syntax, the kind of each value, the required fields); what the values mean is
// judged by the catalog, the runtime, the gateway and the action engine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/plugin_catalog_port.hpp"
#include "kit/json/value.hpp"
#include "kit/result.hpp"

namespace quorvane::plugin {

// Shared with the catalog entries, which carry them unchanged.
using application::operand_options_name;
using application::RawEventField;
using application::RawProduce;
using application::RawSourceParam;

struct RawAction {
    std::string name;
    std::string type;  // the action's identifier within the plugin
    std::optional<std::string> editor;
    std::optional<std::string> icon;
    std::vector<RawProduce> produces;
    std::optional<std::string> context;  // only "item" needs an item

    friend bool operator==(const RawAction&, const RawAction&) = default;
};

struct RawSource {
    std::string key;
    std::string name;
    std::string type;
    std::vector<RawSourceParam> params;
    std::optional<json::Value> operand;  // kept unchanged for the editor
    std::optional<std::string> resolve;  // only "query" makes a query source
    std::optional<std::string> context;  // only "item" needs an item

    friend bool operator==(const RawSource&, const RawSource&) = default;
};

struct RawEvent {
    std::string type;  // the event's identifier within the plugin
    std::string name;
    std::vector<RawEventField> fields;

    friend bool operator==(const RawEvent&, const RawEvent&) = default;
};

struct RawManifest {
    std::string name;  // the plugin id
    std::string title;
    std::string version;
    std::optional<std::string> main;  // the script Node.js runs, relative to the plugin folder
    std::string description;
    std::vector<RawAction> actions;
    std::vector<RawSource> sources;
    std::vector<RawEvent> events;
    std::optional<std::string> icon;
    std::optional<std::string> editor;
    std::optional<std::string> editor_placement;  // only "navigation" gives the page its own tab
    std::optional<std::uint32_t> api_version;

    friend bool operator==(const RawManifest&, const RawManifest&) = default;
};

enum class ManifestErrorKind {
    Data,    // a missing or repeated field, a value of the wrong kind, an integer out of range
    Syntax,  // malformed JSON, trailing characters, nesting too deep
};

struct ManifestError {
    ManifestErrorKind kind;
    std::string message;     // the reader's fixed text, without position
    json::Position position; // where reading stopped

    // message + " at line L column C"
    [[nodiscard]] std::string text() const;
    // The catalog's issue text: "Manifest is missing a required field: " or "Manifest contains
    // invalid JSON: ", followed by `text()`.
    [[nodiscard]] std::string issue_text() const;

    friend bool operator==(const ManifestError&, const ManifestError&) = default;
};

// Reads the complete text of one "manifest.json". Reads no file, keeps no state, logs nothing.
[[nodiscard]] Result<RawManifest, ManifestError> parse_manifest(std::string_view text);

// The exact enumerated texts; any other text, and none, gives the other choice.
[[nodiscard]] bool is_item_context(const std::optional<std::string>& context);
[[nodiscard]] bool is_query_source(const RawSource& source);
[[nodiscard]] bool is_navigation_placement(const std::optional<std::string>& placement);

}  // namespace quorvane::plugin
