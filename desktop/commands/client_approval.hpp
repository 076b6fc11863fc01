#pragma once

// The device UUID texts the editor answers a connection request with.

#include <string>
#include <string_view>

#include "kit/result.hpp"

namespace quorvane::desktop {

// The UUID in its lower-case hyphenated form. Accepts 32 hexadecimal digits in either letter
// case, plain or hyphenated (8-4-4-4-12), optionally braced or after "urn:uuid:"; the failure
// text says what did not fit.
[[nodiscard]] Result<std::string, std::string> parse_uuid_text(std::string_view text);

}  // namespace quorvane::desktop
