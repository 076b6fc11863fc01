#pragma once

// The allocator's handling of freed memory, set once at start before any thread runs.

namespace quorvane::desktop {

// Keeps up to a few MiB of freed memory at the top of each heap instead of handing it back to the
// system at every free. A broadcast to hundreds of surfaces allocates one write per surface and
// frees them all a moment later; giving that memory back each time made every broadcast fault it
// in again, page by page.
void keep_freed_heap_memory();

}  // namespace quorvane::desktop
