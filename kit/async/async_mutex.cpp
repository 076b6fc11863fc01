#include "kit/async/async_mutex.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

namespace quorvane::async {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
}

void AsyncMutex::Guard::unlock() {
    if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->release();
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    auto executor = co_await boost::asio::this_coro::executor;
    auto parking = std::make_shared<detail::Parking>(executor);
    {
        std::lock_guard lock(mutex_);
        if (!locked_) {
            locked_ = true;
            co_return Guard(this);
        }
        waiters_.push_back(parking);
    }
    const bool signalled = co_await parking->park();
    std::shared_ptr<detail::Parking> next;
    {
        std::lock_guard lock(mutex_);
        // A marked waiter owns the lock: the releaser handed it over without freeing it.
        if (parking->marked()) {
            if (signalled) co_return Guard(this);
            next = release_locked();
        } else {
            std::erase(waiters_, parking);
        }
    }
    if (next) next->signal();
    detail::throw_cancelled();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
}

std::size_t AsyncMutex::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void AsyncMutex::release() {
    std::shared_ptr<detail::Parking> next;
    {
        std::lock_guard lock(mutex_);
        next = release_locked();
    }
    if (next) next->signal();
}

std::shared_ptr<detail::Parking> AsyncMutex::release_locked() {
    // With no waiter the lock is free; otherwise it passes to the chosen one without being freed.
    auto next = detail::choose_first(waiters_);
    if (!next) locked_ = false;
    return next;
}

}  // namespace quorvane::async
