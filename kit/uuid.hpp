#pragma once

// Random (version 4) UUIDs from the operating system's generator.

#include <string>

namespace quorvane {

// A fresh random UUID as 36-character lower-case hyphenated text
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", y one of 8, 9, a, b). The bytes come from getrandom;
// the process cannot go on without them, so a generator that fails for good is fatal.
[[nodiscard]] std::string new_uuid_v4();

}  // namespace quorvane
