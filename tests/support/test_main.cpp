// The main of every test executable: a child process runs its role, anything else runs the tests.

#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_role.hpp"

int main(int argc, char** argv) {
    const std::string role = quorvane::testing::child_role();
    if (!role.empty()) {
        const auto& roles = quorvane::testing::child_roles();
        const auto found = roles.find(role);
        if (found == roles.end()) {
            std::fprintf(stderr, "no child role \"%s\" in this executable\n", role.c_str());
            return 120;
        }
        // As the role would end a test process: without running static destructors.
        std::_Exit(found->second());
    }
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
