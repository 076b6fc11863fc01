#pragma once

// A property that a fuzz target asserts. A broken one aborts, so libFuzzer keeps the input that
// broke it and reports it with the description.

#include <cstdio>
#include <cstdlib>

namespace quorvane::fuzz {

inline void check(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "fuzz property broken: %s\n", property);
        std::abort();
    }
}

}  // namespace quorvane::fuzz
