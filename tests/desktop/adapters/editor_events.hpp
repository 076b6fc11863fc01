#pragma once

// The editor's side of the window layer for adapter tests: a window layer without its window and a
// sink that records every emitted event, or refuses them all while `failure` is set.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/window/window_layer.hpp"

namespace quorvane::testing {

struct EditorEvent {
    std::string name;
    std::string payload;
    friend bool operator==(const EditorEvent&, const EditorEvent&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const EditorEvent& event) {
    return out << event.name << " " << event.payload;
}

class EditorEvents {
public:
    EditorEvents() {
        app.set_event_sink([this](std::string_view event, std::string payload) -> Result<void, std::string> {
            std::lock_guard lock(mutex_);
            if (failure_) return fail(*failure_);
            events_.push_back({std::string(event), std::move(payload)});
            return {};
        });
    }
    ~EditorEvents() { app.set_event_sink({}); }
    EditorEvents(const EditorEvents&) = delete;
    EditorEvents& operator=(const EditorEvents&) = delete;

    // Every event so far; clears them for the next step.
    std::vector<EditorEvent> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    // Every emission fails with this text (as when the window is gone).
    void fail_with(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }

    desktop::WindowLayer layer{false};
    desktop::AppHandle app = layer.handle();

private:
    std::mutex mutex_;
    std::vector<EditorEvent> events_;
    std::optional<std::string> failure_;
};

}  // namespace quorvane::testing
