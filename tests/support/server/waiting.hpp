#pragma once

// Waiting, from a test's thread, for something the server's threads do. The limit is only a
// safety net so that a broken server fails a test instead of hanging it; nothing asserts on time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvane::testing {

inline constexpr std::chrono::seconds safety_limit{20};

// State guarded by one mutex, with waiters woken on every change.
class Observed {
public:
    // Runs `change` under the lock and wakes the waiters.
    template <typename Change>
    void update(Change&& change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }
    // Reads under the lock.
    template <typename Read>
    auto read(Read&& reader) const {
        std::lock_guard lock(mutex_);
        return reader();
    }
    // True once `condition` (checked under the lock) holds.
    template <typename Condition>
    bool wait_for(Condition&& condition) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, safety_limit, condition);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

// Polls a condition that has no notification of its own (log lines, for example).
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + safety_limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace quorvane::testing
