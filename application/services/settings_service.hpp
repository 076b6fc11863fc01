#pragma once

// The application settings (tray option, server port, connection policy), read and replaced
// through the settings store. No copy is kept: every read goes to the store, so each reader sees a
// change at its next read. Nothing is validated or announced here.

#include <memory>

#include "application/ports/settings_store.hpp"
#include "domain/error.hpp"
#include "domain/settings.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

class SettingsService {
public:
    explicit SettingsService(std::shared_ptr<SettingsStore> store) : store_(std::move(store)) {}

    // Never fails: the store answers its defaults when nothing readable is stored.
    [[nodiscard]] domain::Settings get_settings() const { return store_->read(); }
    // The store's error, unchanged.
    [[nodiscard]] Result<void, domain::DomainError> set_settings(const domain::Settings& settings) {
        return store_->write(settings);
    }

private:
    std::shared_ptr<SettingsStore> store_;
};

}  // namespace quorvane::application
