#pragma once

// Where the application settings are kept (the key "settings" of the settings store).

#include "domain/error.hpp"
#include "domain/settings.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // Never fails: a missing or unreadable value gives the defaults.
    [[nodiscard]] virtual domain::Settings read() const = 0;
    [[nodiscard]] virtual Result<void, domain::DomainError> write(const domain::Settings& settings) = 0;
};

}  // namespace quorvane::application
