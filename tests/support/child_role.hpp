#pragma once

// What a test executable does when it is started as a child process of one of its own tests
// (tests/support/desktop/child_process.hpp): QUORVANE_TEST_ROLE names a role, and the executable's
// main (test_main.cpp) runs that role's body instead of GoogleTest. Roles are registered at start
// by a `ChildRole` at namespace scope in the test file that needs it.

#include <cstdlib>
#include <map>
#include <string>

namespace quorvane::testing {

inline constexpr const char* child_role_variable = "QUORVANE_TEST_ROLE";

// The role this process was started for, or empty in the parent.
inline std::string child_role() {
    const char* role = std::getenv(child_role_variable);
    return role == nullptr ? std::string() : std::string(role);
}

// A role's body; it ends the process itself or returns its exit code.
using ChildRoleBody = int (*)();

inline std::map<std::string, ChildRoleBody>& child_roles() {
    static std::map<std::string, ChildRoleBody> roles;
    return roles;
}

struct ChildRole {
    ChildRole(const char* name, ChildRoleBody body) { child_roles().emplace(name, body); }
};

}  // namespace quorvane::testing
