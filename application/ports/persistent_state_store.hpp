#pragma once

// Where the editor's current client, profile and board are kept between runs (the key "state" of
// the settings store).

#include "domain/error.hpp"
#include "domain/settings.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

class PersistentStateStore {
public:
    virtual ~PersistentStateStore() = default;
    // Never fails: a missing or unreadable value gives three absent ids.
    [[nodiscard]] virtual domain::PersistentState get() const = 0;
    [[nodiscard]] virtual Result<void, domain::DomainError> set(const domain::PersistentState& state) = 0;
};

}  // namespace quorvane::application
