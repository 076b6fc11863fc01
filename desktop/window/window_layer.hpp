#pragma once

// The window layer's event loop on the main thread. There is no native window on Linux: the loop
// serves window-layer events (exit requested, reveal) and turns SIGINT and SIGTERM into an
// ordinary exit request with code 0.

#include <functional>
#include <memory>

namespace quorvane::desktop {

class WindowLayer {
public:
    WindowLayer();
    ~WindowLayer();
    WindowLayer(const WindowLayer&) = delete;
    WindowLayer& operator=(const WindowLayer&) = delete;

    // Runs the setup hook once on the main thread, then the loop until an exit is requested.
    // Returns the requested exit code; a failing setup hook returns 1 at once.
    [[nodiscard]] int run(const std::function<bool()>& setup_hook);

    // Asks the loop to end with this code. Safe from any thread.
    void request_exit(int code);

    // Posts work to the main thread. Safe from any thread.
    void post(std::function<void()> work);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvane::desktop
