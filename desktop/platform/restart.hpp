#pragma once

// Starting the application again in the same process: every descriptor is marked close-on-exec,
// then the executable replaces the process with the arguments it was started with. The
// executable is named by its own path, so the process keeps its name for ps and pgrep.

#include <string>
#include <vector>

#include "kit/result.hpp"

namespace quorvane::desktop {

// The arguments of this process, from /proc/self/cmdline.
[[nodiscard]] std::vector<std::string> current_arguments();

// The path the running executable was started from, read once: at the first call, which comes
// early in the run, before an update can replace the file. Empty when the link cannot be read or
// the file was already gone.
[[nodiscard]] const std::string& running_executable();

// Marks every descriptor above standard error close-on-exec.
void close_descriptors_on_exec();

// Replaces the process with `executable`, or with /proc/self/exe when that path is empty or
// cannot be executed; returns only when both failed. The caller shut down and released the
// single-instance lock first.
[[nodiscard]] Result<void, std::string> restart_process(const std::vector<std::string>& arguments,
                                                        const std::string& executable = running_executable());

}  // namespace quorvane::desktop
