#pragma once

// Where a plugin installation reports its progress; the desktop shell implements it as the editor
// event "marketplace:installation-phase".

#include <string_view>

#include "domain/views_installation.hpp"

namespace quorvane::application {

class InstallationNotifier {
public:
    virtual ~InstallationNotifier() = default;
    // Callable from any thread, including blocking workers; a failed emit is the implementation's
    // to log, never the caller's.
    virtual void notify_phase(std::string_view package_id, const domain::InstallationPhase& phase) = 0;
};

}  // namespace quorvane::application
