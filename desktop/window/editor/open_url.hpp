#pragma once

// Opening an address or a file with the desktop's own handler.

#include <string>

#include "kit/result.hpp"

namespace quorvane::desktop::editor {

// Hands the address to the desktop's handler without a shell; the child is reaped aside.
[[nodiscard]] Result<void, std::string> open_with_system(const std::string& url);

}  // namespace quorvane::desktop::editor
