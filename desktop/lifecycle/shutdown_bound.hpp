#pragma once

// An upper bound on the application's shutdown. Once armed, the process ends when the deadline
// passes, whatever still runs (a stuck server stop, a blocking job that does not return), after
// one ERROR line names the step it was left in. Without it a single stuck job kept the process,
// and its single-instance lock, alive after its LAN port had closed.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorvane::desktop {

// How long the shutdown may take once it is certain to end the process.
inline constexpr std::chrono::seconds shutdown_limit{10};

// Ends the process at once with the code; the restart code starts the application again in its
// place instead (exit code 1 when that fails).
[[noreturn]] void end_process(int exit_code);

class ShutdownBound {
public:
    // Ends the process with the code; must not return.
    using Expiry = std::function<void(int exit_code)>;

    // `expire` defaults to end_process.
    explicit ShutdownBound(std::chrono::steady_clock::duration limit = shutdown_limit, Expiry expire = {});
    // Disarms and waits for the watch to end.
    ~ShutdownBound();
    ShutdownBound(const ShutdownBound&) = delete;
    ShutdownBound& operator=(const ShutdownBound&) = delete;

    // Starts the count, unless it runs already: the first deadline stays. The code and the step
    // replace the earlier ones.
    void arm(int exit_code, std::string step);
    // The step the shutdown is in now, named if the deadline passes.
    void step(std::string step);
    // The shutdown has finished; the process ends by itself.
    void disarm();

private:
    void watch();

    std::chrono::steady_clock::duration limit_;
    Expiry expire_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;  // under mutex_
    bool disarmed_ = false;                                         // under mutex_
    int exit_code_ = 0;                                             // under mutex_
    std::string step_;                                              // under mutex_
    std::thread watcher_;
};

}  // namespace quorvane::desktop
