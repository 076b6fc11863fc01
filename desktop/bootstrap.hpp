#pragma once

// The setup hook: builds the running system in its fixed order on the main thread, then spawns
// the start-up task.

#include <memory>

#include "desktop/commands/invoke.hpp"

namespace quorvane::desktop {

class WindowLayer;
class ShutdownBound;
struct ServerConfig;

// What the setup hook built and the rest of the process keeps alive until exit. Dropping it runs
// the shutdown first when nobody has, then stops the task pool, joins the blocking pool and only
// then destroys the task pool.
struct Application;

// Runs the setup hook. Returns nothing on failure (already logged); the process then ends.
// `bound`, when given, limits the shutdown once it is certain to end the process, and hears the
// steps of the teardown.
[[nodiscard]] std::shared_ptr<Application> bootstrap_setup(WindowLayer& window_layer,
                                                           std::shared_ptr<ShutdownBound> bound = nullptr);

// The shared states that the commands, the window handlers and the editor host reach.
[[nodiscard]] CommandContext command_context(const Application& application);

// The start-up task's configuration as the bootstrap built it.
[[nodiscard]] const ServerConfig& server_config(const Application& application);

}  // namespace quorvane::desktop
