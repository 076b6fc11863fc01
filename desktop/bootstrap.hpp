#pragma once

// The setup hook: builds the running system in its fixed order on the main thread.

#include <memory>

namespace quorvane::desktop {

class WindowLayer;

// What the setup hook built and the rest of the process keeps alive until exit.
struct Application;

// Runs the setup hook. Returns nothing on failure (already logged); the process then ends.
[[nodiscard]] std::shared_ptr<Application> bootstrap_setup(WindowLayer& window_layer);

}  // namespace quorvane::desktop
