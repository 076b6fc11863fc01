#pragma once

// The one fake of the settings store: keeps the settings in memory (the defaults until the first
// write) and fails every write while `failure` is set, keeping what it had.

#include <mutex>
#include <optional>

#include "application/ports/settings_store.hpp"

namespace quorvane::testing {

class MemorySettingsStore final : public application::SettingsStore {
public:
    domain::Settings read() const override {
        std::lock_guard lock(mutex_);
        ++reads_;
        return settings_;
    }

    Result<void, domain::DomainError> write(const domain::Settings& settings) override {
        std::lock_guard lock(mutex_);
        if (failure) return fail(*failure);
        settings_ = settings;
        return {};
    }

    [[nodiscard]] int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

    // When set, every write fails with this error.
    std::optional<domain::DomainError> failure;

private:
    mutable std::mutex mutex_;
    mutable int reads_ = 0;
    domain::Settings settings_;
};

}  // namespace quorvane::testing
