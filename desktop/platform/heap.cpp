#include "desktop/platform/heap.hpp"

#include <malloc.h>

namespace quorvane::desktop {

namespace {
// Ample for a broadcast to thousands of surfaces; idle memory is not touched by it.
constexpr int kept_top_bytes = 8 * 1024 * 1024;
}  // namespace

void keep_freed_heap_memory() {
    (void)::mallopt(M_TRIM_THRESHOLD, kept_top_bytes);
}

}  // namespace quorvane::desktop
