/*
 * Sets the process-wide heap and descriptor limits before `run` starts the application.
 */
#include "desktop/lib.hpp"
#include "desktop/platform/heap.hpp"
#include "server/http/descriptor_limit.hpp"

int main() {
    quorvane::desktop::keep_freed_heap_memory();
    (void)quorvane::server::raise_descriptor_limit();
    return quorvane::desktop_lib::run();
}
