#pragma once

// The one fake of the plugin catalog: answers the entries it was given, or `failure` while set.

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

    void set_entries(std::vector<application::CatalogEntry> entries) {
        std::lock_guard lock(mutex_);
        entries_ = std::move(entries);
    }

    // When set, list_entries fails with this error.
    std::optional<domain::DomainError> failure;

private:
    mutable std::mutex mutex_;
    std::vector<application::CatalogEntry> entries_;
};

}  // namespace quorvane::testing
