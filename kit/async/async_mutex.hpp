#pragma once

// A fair async mutex: `co_await mutex.lock()` suspends the coroutine (not the thread) and gives
// the lock to waiters in the order they arrived. Hold it across co_await; for state that is never
// held across a suspension, a plain std::mutex is cheaper.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "kit/async/parking.hpp"

namespace quorvane::async {

class AsyncMutex {
public:
    // Owns the lock until destroyed or `unlock`ed. Move-only.
    class Guard {
    public:
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }
        void unlock();
        [[nodiscard]] bool owns_lock() const { return mutex_ != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits for the lock. Cancellation (a timeout) ends the wait with operation_aborted.
    // The mutex must outlive every waiter and guard.
    [[nodiscard]] boost::asio::awaitable<Guard> lock();
    // The lock when it is free and nobody waits, else nothing.
    [[nodiscard]] std::optional<Guard> try_lock();
    // Coroutines waiting for the lock now.
    [[nodiscard]] std::size_t waiting() const;

private:
    void release();
    // Hands the lock to the first waiter, or frees it; returns the waiter to signal.
    std::shared_ptr<detail::Parking> release_locked();

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::shared_ptr<detail::Parking>> waiters_;
};

}  // namespace quorvane::async
