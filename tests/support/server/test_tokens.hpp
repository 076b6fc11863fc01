#pragma once

// The grant tokens the socket tests register and connect with, defined once so that test files
// compiled together do not define them twice.

#include <string>

namespace quorvane::testing {

inline const std::string plugin_token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline const std::string editor_token = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

}  // namespace quorvane::testing
