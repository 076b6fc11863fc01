/*
 * Holds catalog entries, issues and development links in memory behind one mutex. The yes-or-no
 * lookups copy the entries under the lock and pass the copy to the shared catalog_lookup
 * functions, so the matching rules live there and not in the fake. The link calls change only the
 * link list and ignore `failure`. A test fills the lists through the constructor or the setters,
 * each of which replaces a whole list, and catalog_entry builds entries for them.
 */
#pragma once

// The one fake of the plugin catalog: answers the entries and issues it was given (or `failure`
// while set) with the catalog's own lookups, and keeps Development Links in a plain list.

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "application/ports/plugin_catalog_port.hpp"

namespace quorvane::testing {

class FakePluginCatalog final : public application::PluginCatalogPort {
public:
    FakePluginCatalog() = default;
    explicit FakePluginCatalog(std::vector<application::CatalogEntry> entries) : entries_(std::move(entries)) {}

    Result<std::vector<application::CatalogEntry>, domain::DomainError> list_entries() const override {
        std::lock_guard lock(mutex_);
        if (failure) return fail(*failure);
        return entries_;
    }
    // Takes no lock here: entries_or_none locks the mutex itself, and one thread must not lock a
    // std::mutex twice. The lookup then runs on the copy, outside the lock. The lookups below work
    // the same way.
    bool declares_action(std::string_view plugin_id, std::string_view type) const override {
        return application::catalog_lookup::declares_action(entries_or_none(), plugin_id, type);
    }
    bool declares_variable_source(std::string_view plugin_id, std::string_view key) const override {
        return application::catalog_lookup::declares_variable_source(entries_or_none(), plugin_id, key);
    }
    bool declares_query_source(std::string_view plugin_id, std::string_view key) const override {
        return application::catalog_lookup::declares_query_source(entries_or_none(), plugin_id, key);
    }
    bool source_requires_item(std::string_view plugin_id, std::string_view key) const override {
        return application::catalog_lookup::source_requires_item(entries_or_none(), plugin_id, key);
    }
    bool declares_options(std::string_view plugin_id, std::string_view options) const override {
        return application::catalog_lookup::declares_options(entries_or_none(), plugin_id, options);
    }
    bool declares_event(std::string_view plugin_id, std::string_view type) const override {
        return application::catalog_lookup::declares_event(entries_or_none(), plugin_id, type);
    }
    Result<std::vector<application::CatalogIssue>, domain::DomainError> issues() const override {
        std::lock_guard lock(mutex_);
        if (failure) return fail(*failure);
        return issues_;
    }
    std::vector<application::DevelopmentLinkStatus> development_links() const override {
        std::lock_guard lock(mutex_);
        return links_;
    }
    Result<application::DevelopmentLinkStatus, domain::DomainError> create_development_link(
        application::LinkRequest request) override {
        std::lock_guard lock(mutex_);
        application::DevelopmentLinkStatus status;
        status.link = {request.package_id, request.source_path, request.built_path};
        // Drops any link of the same package before the new one goes to the end; after the
        // push_back it would remove the new link too. With links for a and b, linking a again
        // leaves b, a.
        std::erase_if(links_, [&](const auto& link) { return link.link.package_id == request.package_id; });
        links_.push_back(status);
        return status;
    }
    Result<application::DevelopmentLinkStatus, domain::DomainError> remove_development_link(
        std::string_view package_id) override {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(links_.begin(), links_.end(),
                                        [&](const auto& link) { return link.link.package_id == package_id; });
        if (found == links_.end()) {
            // An unknown package is an error and leaves the list as it was.
            return fail(domain::DomainError(domain::DomainError::DevelopmentLinkNotFound{std::string(package_id)}));
        }
        // Copied out first, since the erase makes the iterator invalid. The changes below go only
        // to the returned copy.
        auto removed = *found;
        links_.erase(found);
        removed.state = application::LinkState::Inactive;
        // Compares the package id with the entry names, so a test that wants `installed` to be
        // true must first put in an entry of that name.
        removed.installed = std::any_of(entries_.begin(), entries_.end(),
                                        [&](const auto& entry) { return entry.name == package_id; });
        return removed;
    }

    void set_entries(std::vector<application::CatalogEntry> entries) {
        std::lock_guard lock(mutex_);
        entries_ = std::move(entries);
    }
    void set_issues(std::vector<application::CatalogIssue> issues) {
        std::lock_guard lock(mutex_);
        issues_ = std::move(issues);
    }
    void set_links(std::vector<application::DevelopmentLinkStatus> links) {
        std::lock_guard lock(mutex_);
        links_ = std::move(links);
    }

    // When set, list_entries and issues fail with this error and the lookups answer as over an
    // empty catalog.
    std::optional<domain::DomainError> failure;

private:
    // Returned by value, so a lookup works on a snapshot that set_entries on another thread can't
    // change under it. Call it without holding mutex_.
    std::vector<application::CatalogEntry> entries_or_none() const {
        std::lock_guard lock(mutex_);
        if (failure) return {};
        return entries_;
    }

    mutable std::mutex mutex_;
    std::vector<application::CatalogEntry> entries_;
    std::vector<application::CatalogIssue> issues_;
    std::vector<application::DevelopmentLinkStatus> links_;
};

// An entry with the id, an optional script and the given (type, standalone) actions.
inline application::CatalogEntry catalog_entry(std::string name, std::optional<std::string> main,
                                               std::vector<std::pair<std::string, bool>> actions = {}) {
    application::CatalogEntry entry;
    entry.name = std::move(name);
    // Read from entry.name, since the parameter has been moved from by now.
    entry.folder = entry.name;
    entry.main = std::move(main);
    entry.api_version = 1;
    for (auto& [type, standalone] : actions) {
        application::CatalogAction action;
        // The copy must come before the move on the next line, or the name would be taken from a
        // moved-from string. {"beep", true} gives a standalone action whose name and type are both
        // "beep".
        action.name = type;
        action.type = std::move(type);
        action.standalone = standalone;
        entry.actions.push_back(std::move(action));
    }
    return entry;
}

}  // namespace quorvane::testing
