#pragma once

// The one fake of the Development Link store: a list in memory; every write fails while
// `failure` is set, keeping what it had.

#include <mutex>
#include <optional>
#include <vector>

#include "application/ports/development_link_store.hpp"

namespace quorvane::testing {

class MemoryLinkStore final : public application::DevelopmentLinkStore {
public:
    MemoryLinkStore() = default;
    explicit MemoryLinkStore(std::vector<domain::DevelopmentLink> links) : links_(std::move(links)) {}

    std::vector<domain::DevelopmentLink> get() const override {
        std::lock_guard lock(mutex_);
        return links_;
    }
    Result<void, domain::DomainError> set(std::vector<domain::DevelopmentLink> links) override {
        std::lock_guard lock(mutex_);
        ++writes_;
        if (failure) return fail(*failure);
        links_ = std::move(links);
        return {};
    }
    [[nodiscard]] int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    std::optional<domain::DomainError> failure;

private:
    mutable std::mutex mutex_;
    std::vector<domain::DevelopmentLink> links_;
    int writes_ = 0;
};

}  // namespace quorvane::testing
