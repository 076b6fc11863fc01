#pragma once

// The application's view of the plugins the host knows: the admitted entries with what their
// manifests declare, the issues of the plugins left out, and the Development Links. The plugin
// catalog implements it; the action engine, the plugin service, the runtime and the gateway read
// it. Every operation is synchronous and may be called from many threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/action.hpp"
#include "domain/error.hpp"
#include "domain/settings.hpp"
#include "kit/json/value.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

// A value that a triggered action may return.
struct RawProduce {
    std::string key;
    std::string name;
    std::string type;  // "string", "number" or "boolean"; any other text matches no value

    friend bool operator==(const RawProduce&, const RawProduce&) = default;
};

struct RawSourceParam {
    std::string key;
    std::string name;
    std::string editor;                  // the kind of input the editor offers
    std::optional<std::string> options;  // names an options list of the plugin

    friend bool operator==(const RawSourceParam&, const RawSourceParam&) = default;
};

struct RawEventField {
    std::string key;
    std::string name;
    std::string type;  // "string", "number" or "boolean"; any other text matches no value
    std::optional<json::Value> operand;

    friend bool operator==(const RawEventField&, const RawEventField&) = default;
};

enum class PluginOrigin : std::uint8_t { BuiltIn, Installed, Linked };

// "built-in", "installed", "linked".
[[nodiscard]] std::string_view origin_text(PluginOrigin origin);

struct CatalogAction {
    std::string name;
    // Matched against a stored action's type.
    std::string type;
    std::vector<RawProduce> produces;
    // Addresses relative to the server's plugin route.
    std::optional<std::string> editor;
    std::optional<std::string> icon;
    // False only when the manifest's "context" is exactly "item".
    bool standalone = true;

    friend bool operator==(const CatalogAction&, const CatalogAction&) = default;
};

struct CatalogSource {
    std::string key;
    std::string name;
    std::string type;
    std::vector<RawSourceParam> params;
    std::optional<json::Value> operand;
    bool standalone = true;
    // True only when the manifest's "resolve" is exactly "query".
    bool query = false;

    friend bool operator==(const CatalogSource&, const CatalogSource&) = default;
};

struct CatalogEvent {
    std::string type;
    std::string name;
    std::vector<RawEventField> fields;

    friend bool operator==(const CatalogEvent&, const CatalogEvent&) = default;
};

// One admitted plugin.
struct CatalogEntry {
    // The plugin id.
    std::string name;
    std::string title;
    std::string version;
    std::string description;
    std::vector<CatalogAction> actions;
    std::vector<CatalogSource> sources;
    std::vector<CatalogEvent> events;
    // The folder name in its root; for a linked plugin, the link's package id.
    std::string folder;
    // The script its process runs, relative to the plugin folder; a plugin without one only
    // declares things.
    std::optional<std::string> main;
    std::optional<std::string> icon;
    std::optional<std::string> editor;
    std::uint32_t api_version = 0;
    bool navigation = false;
    PluginOrigin origin = PluginOrigin::Installed;
    // The plugin root the folder was found in (the built-in, installed or development folder),
    // so that a process is spawned from where its files really are.
    std::string root;

    friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

enum class IssueCode : std::uint8_t {
    InvalidJson,
    MissingField,
    UnsupportedApiVersion,
    DuplicateId,
    BuiltinIdShadowed,
    DevelopmentLinkBroken,
};

// "INVALID_JSON", "MISSING_FIELD", ...
[[nodiscard]] std::string_view issue_code_text(IssueCode code);

// Why a plugin was left out.
struct CatalogIssue {
    std::string plugin_id;
    std::string message;
    IssueCode code = IssueCode::InvalidJson;

    friend bool operator==(const CatalogIssue&, const CatalogIssue&) = default;
};

enum class LinkState : std::uint8_t { Active, Inactive, Broken };

// "active", "inactive", "broken".
[[nodiscard]] std::string_view link_state_text(LinkState state);

struct DevelopmentLinkStatus {
    domain::DevelopmentLink link;
    // Why the link is broken.
    std::optional<std::string> error;
    // Active and hiding an installed plugin of the same id.
    bool shadowing = false;
    // An installed plugin folder declares the same id.
    bool installed = false;
    LinkState state = LinkState::Active;

    friend bool operator==(const DevelopmentLinkStatus&, const DevelopmentLinkStatus&) = default;
};

// A Development Link as the developer sent it.
struct LinkRequest {
    std::string package_id;
    std::string source_path;
    std::string built_path;

    friend bool operator==(const LinkRequest&, const LinkRequest&) = default;
};

class PluginCatalogPort {
public:
    virtual ~PluginCatalogPort() = default;

    // A copy of every entry in catalog order; never fails in the real catalog.
    [[nodiscard]] virtual Result<std::vector<CatalogEntry>, domain::DomainError> list_entries() const = 0;
    // A copy of the first entry with the id, if any. The real catalog copies only that one; this
    // default goes through `list_entries`.
    [[nodiscard]] virtual Result<std::optional<CatalogEntry>, domain::DomainError> find_entry(
        std::string_view plugin_id) const;
    [[nodiscard]] virtual bool declares_action(std::string_view plugin_id, std::string_view type) const = 0;
    [[nodiscard]] virtual bool declares_variable_source(std::string_view plugin_id,
                                                        std::string_view key) const = 0;
    [[nodiscard]] virtual bool declares_query_source(std::string_view plugin_id,
                                                     std::string_view key) const = 0;
    // True unless the plugin's first source with that key is standalone.
    [[nodiscard]] virtual bool source_requires_item(std::string_view plugin_id,
                                                    std::string_view key) const = 0;
    [[nodiscard]] virtual bool declares_options(std::string_view plugin_id,
                                                std::string_view options) const = 0;
    [[nodiscard]] virtual bool declares_event(std::string_view plugin_id, std::string_view type) const = 0;
    [[nodiscard]] virtual Result<std::vector<CatalogIssue>, domain::DomainError> issues() const = 0;
    // Sorted by package id.
    [[nodiscard]] virtual std::vector<DevelopmentLinkStatus> development_links() const = 0;
    [[nodiscard]] virtual Result<DevelopmentLinkStatus, domain::DomainError> create_development_link(
        LinkRequest request) = 0;
    [[nodiscard]] virtual Result<DevelopmentLinkStatus, domain::DomainError> remove_development_link(
        std::string_view package_id) = 0;
};

// The declared context of `type` in the first entry named `plugin_id`; absent when the plugin or
// the action is not listed.
[[nodiscard]] std::optional<domain::ActionContext> declared_action_context(
    const std::vector<CatalogEntry>& entries, std::string_view plugin_id, std::string_view type);

// The options list that an operand names: its member "options" when the operand is an object
// and that member (the first of that name) is a string.
[[nodiscard]] std::optional<std::string_view> operand_options_name(const std::optional<json::Value>& operand);

// The lookups over a list of entries, shared by the catalog and its stand-ins: the declaration
// lookups look at every entry with the plugin id, `source_requires_item` at the first only.
namespace catalog_lookup {
[[nodiscard]] bool declares_action(const std::vector<CatalogEntry>& entries, std::string_view plugin_id,
                                   std::string_view type);
[[nodiscard]] bool declares_variable_source(const std::vector<CatalogEntry>& entries,
                                            std::string_view plugin_id, std::string_view key);
[[nodiscard]] bool declares_query_source(const std::vector<CatalogEntry>& entries, std::string_view plugin_id,
                                         std::string_view key);
[[nodiscard]] bool source_requires_item(const std::vector<CatalogEntry>& entries, std::string_view plugin_id,
                                        std::string_view key);
// A source operand {"options": name}, a source parameter's `options`, or an event field operand
// {"options": name}; sources before events.
[[nodiscard]] bool declares_options(const std::vector<CatalogEntry>& entries, std::string_view plugin_id,
                                    std::string_view options);
[[nodiscard]] bool declares_event(const std::vector<CatalogEntry>& entries, std::string_view plugin_id,
                                  std::string_view type);
}  // namespace catalog_lookup

// The entry's `main`, when it has one.
[[nodiscard]] inline bool has_entry_point(const CatalogEntry& entry) {
    return entry.main.has_value();
}

}  // namespace quorvane::application
