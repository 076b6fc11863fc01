#pragma once

// Starting the application again in the same process: every descriptor is marked close-on-exec,
// then /proc/self/exe replaces the process with the arguments it was started with.

#include <string>
#include <vector>

#include "kit/result.hpp"

namespace quorvane::desktop {

// The arguments of this process, from /proc/self/cmdline.
[[nodiscard]] std::vector<std::string> current_arguments();

// Marks every descriptor above standard error close-on-exec.
void close_descriptors_on_exec();

// Replaces the process; returns only when that failed. The caller shut down and released the
// single-instance lock first.
[[nodiscard]] Result<void, std::string> restart_process(const std::vector<std::string>& arguments);

}  // namespace quorvane::desktop
