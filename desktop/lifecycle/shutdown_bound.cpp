/*
 * Puts a deadline on the shutdown with one watcher thread. `arm` records the exit code and step
 * and starts the thread, which sleeps until it is disarmed or time runs out, then logs the step
 * and calls the expiry. Code, step and disarmed flag are shared under the mutex.
 */
#include "desktop/lifecycle/shutdown_bound.hpp"

#include <cstdlib>
#include <utility>

#include "desktop/platform/restart.hpp"
#include "desktop/window/window_layer.hpp"
#include "kit/log/log.hpp"
#include "kit/log/sink.hpp"

namespace quorvane::desktop {

namespace {
constexpr const char* log_target = "desktop_lib::lifecycle";
}  // namespace

void end_process(int exit_code) {
    if (exit_code == restart_exit_code) {
        // Whatever is stuck goes with the image; the descriptors, the single-instance lock's
        // among them, close on exec.
        auto restarted = restart_process(current_arguments());
        log::error("desktop_lib::app", "Restart failed", {{"error", restarted.error()}});
        log::flush();
        // _Exit runs no destructors or exit handlers that could hang, hence the explicit flush
        // before it.
        std::_Exit(1);
    }
    std::_Exit(exit_code);
}

ShutdownBound::ShutdownBound(std::chrono::steady_clock::duration limit, Expiry expire)
    : limit_(limit), expire_(std::move(expire)) {
    if (!expire_) expire_ = [](int exit_code) { end_process(exit_code); };
}

ShutdownBound::~ShutdownBound() {
    disarm();
    if (watcher_.joinable()) watcher_.join();
}

void ShutdownBound::arm(int exit_code, std::string step) {
    std::lock_guard lock(mutex_);
    exit_code_ = exit_code;
    step_ = std::move(step);
    // Disarming is final, and a second call keeps the first deadline: with a limit of 10 s, arming
    // again after 4 s leaves 6 s.
    if (deadline_ || disarmed_) return;
    deadline_ = std::chrono::steady_clock::now() + limit_;
    watcher_ = std::thread([this] { watch(); });
}

void ShutdownBound::step(std::string step) {
    std::lock_guard lock(mutex_);
    step_ = std::move(step);
}

void ShutdownBound::disarm() {
    {
        std::lock_guard lock(mutex_);
        disarmed_ = true;
    }
    changed_.notify_all();
}

void ShutdownBound::watch() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a disarm that precedes the wait still counts;
    // true means disarmed.
    if (changed_.wait_until(lock, *deadline_, [this] { return disarmed_; })) return;
    const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit_).count();
    const int exit_code = exit_code_;
    const std::string left = step_;
    // Released before logging, so slow output cannot block callers of `step` or `disarm`.
    lock.unlock();
    log::error(log_target, "Shutdown did not finish in time, exiting anyway",
               {{"limit_ms", limit_ms}, {"left", left}, {"code", exit_code}});
    log::flush();
    expire_(exit_code);
}

}  // namespace quorvane::desktop
