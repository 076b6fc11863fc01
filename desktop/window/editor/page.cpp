/*
 * Queues frames for a page's writer and cuts the page off once its backlog passes either limit.
 * Each frame is counted before it is queued, so the writer's taken() cannot subtract one that was
 * not yet added.
 */
#include "desktop/window/editor/page.hpp"

#include <cstdint>
#include <utility>

#include "desktop/window/editor/host_state.hpp"
#include "kit/log/log.hpp"

namespace quorvane::desktop::editor {

bool Page::send(std::string frame) {
    if (overflowed.load()) return false;
    const auto size = frame.size();
    const auto bytes = queued_bytes.fetch_add(size) + size;
    const auto frames = queued_frames.fetch_add(1) + 1;
    if (bytes > backlog_bytes || frames > backlog_frames) {
        // Several senders can pass the limit at once; the exchange lets one of them log, close and
        // cut.
        if (!overflowed.exchange(true)) {
            log::warn(log_target, "An editor page stopped reading; closing it",
                      {{"queued_bytes", static_cast<std::int64_t>(bytes)},
                       {"queued_frames", static_cast<std::int64_t>(frames)}});
            outgoing.close();
            if (cut) cut();
        }
        return false;
    }
    if (!outgoing.send(std::move(frame))) {
        // The channel refused the frame, so its count is taken back.
        taken(size);
        return false;
    }
    return true;
}

}  // namespace quorvane::desktop::editor
