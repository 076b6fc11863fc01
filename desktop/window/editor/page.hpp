#pragma once

// One open editor page, as the host's event sink and its writer see it.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "kit/async/channel.hpp"

namespace quorvane::desktop::editor {

// One open page. What waits for its writer is bounded: a page that stops reading while events
// keep coming is cut off instead of growing the queue without limit.
struct Page {
    Page(std::size_t bytes, std::size_t frames) : backlog_bytes(bytes), backlog_frames(frames) {}

    async::Channel<std::string> outgoing;
    const std::size_t backlog_bytes;
    const std::size_t backlog_frames;
    std::atomic<std::size_t> queued_bytes{0};
    std::atomic<std::size_t> queued_frames{0};
    std::atomic<bool> overflowed{false};
    // Closes the page's socket on its own strand; set before the page is registered.
    std::function<void()> cut;
    // Set before a stop that restarts the application: the close then tells the page so, since
    // the editor comes back under a new address the page cannot know.
    std::atomic<bool> restarting{false};

    // Queues a frame for the writer; false when the page is closed or cut off.
    bool send(std::string frame);
    // The writer took a frame of `size` bytes off the queue.
    void taken(std::size_t size) {
        queued_bytes.fetch_sub(size);
        queued_frames.fetch_sub(1);
    }
};

}  // namespace quorvane::desktop::editor
