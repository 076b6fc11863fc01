#pragma once

// Where the Development Links are kept (the key "developmentLinks" of the settings store).

#include <vector>

#include "domain/error.hpp"
#include "domain/settings.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

class DevelopmentLinkStore {
public:
    virtual ~DevelopmentLinkStore() = default;
    // Never fails: a missing or unreadable list gives no links.
    [[nodiscard]] virtual std::vector<domain::DevelopmentLink> get() const = 0;
    [[nodiscard]] virtual Result<void, domain::DomainError> set(std::vector<domain::DevelopmentLink> links) = 0;
};

}  // namespace quorvane::application
