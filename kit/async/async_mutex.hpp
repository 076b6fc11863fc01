#pragma once

// A fair async mutex: `co_await mutex.lock()` suspends the coroutine (not the thread) and gives
// the lock to waiters in the order they arrived. Hold it across co_await; for state that is never
// held across a suspension, a plain std::mutex is cheaper.
//
// A waiter that leaves without the lock (cancelled, timed out, or its frame destroyed with its
// io_context) leaves the queue; one that was already handed the lock passes it on. The queue
// lives in shared state, so waiters and guards may outlive the AsyncMutex object itself.

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace quorvane::async {

class AsyncMutex {
    struct State;

public:
    // Owns the lock until destroyed or `unlock`ed. Move-only.
    class Guard {
    public:
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }
        // Hands the lock to the next waiter, or frees it.
        void unlock();
        [[nodiscard]] bool owns_lock() const { return state_ != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    AsyncMutex();
    ~AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits for the lock. Cancellation (a time-out) ends the wait with operation_aborted, and a
    // cancelled waiter that was handed the lock at the same moment passes it on.
    [[nodiscard]] boost::asio::awaitable<Guard> lock();
    // The lock when it is free, else nothing.
    [[nodiscard]] std::optional<Guard> try_lock();
    // Coroutines waiting for the lock now.
    [[nodiscard]] std::size_t waiting() const;

private:
    static boost::asio::awaitable<Guard> lock_state(std::shared_ptr<State> state);
    static std::optional<Guard> take_if_free(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace quorvane::async
