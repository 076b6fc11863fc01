#pragma once

namespace quorvane::desktop_lib {

// The application body: sets up the system on the main thread, runs the window layer's loop and
// returns the process exit code.
[[nodiscard]] int run();

}  // namespace quorvane::desktop_lib
