#include "kit/async/async_mutex.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "kit/async/parking.hpp"

namespace quorvane::async {

struct AsyncMutex::State {
    std::mutex mutex;
    bool locked = false;
    std::deque<std::shared_ptr<detail::Parking>> waiters;

    // Under `mutex`: hands the lock to the longest waiter (it stays locked) or frees it.
    void pass_on() {
        if (!detail::choose_first(waiters)) locked = false;
    }

    // One queued lock request. Unless it settles holding the lock, it leaves the queue, or
    // passes the lock on when it had been handed over already.
    class Waiter {
    public:
        Waiter(std::shared_ptr<State> state, std::shared_ptr<detail::Parking> parking)
            : state_(std::move(state)), parking_(std::move(parking)) {}
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;
        ~Waiter() { leave(); }

        // The lock was taken: nothing to undo.
        void settle() { parking_.reset(); }
        void leave() {
            if (!parking_) return;
            std::lock_guard lock(state_->mutex);
            if (parking_->chosen()) {
                state_->pass_on();
            } else {
                std::erase(state_->waiters, parking_);
            }
            parking_.reset();
        }

    private:
        std::shared_ptr<State> state_;
        std::shared_ptr<detail::Parking> parking_;
    };
};

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

AsyncMutex::~AsyncMutex() = default;

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
    }
    return *this;
}

void AsyncMutex::Guard::unlock() {
    if (!state_) return;
    const auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->pass_on();
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    // The state is taken now, so the wait does not depend on this object staying alive.
    return lock_state(state_);
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock_state(std::shared_ptr<State> state) {
    if (auto free = take_if_free(state)) co_return std::move(*free);
    auto parking = std::make_shared<detail::Parking>(co_await boost::asio::this_coro::executor);
    State::Waiter waiter(state, parking);
    {
        std::lock_guard lock(state->mutex);
        if (!state->locked) {
            state->locked = true;
            waiter.settle();
            co_return Guard(state);
        }
        state->waiters.push_back(parking);
    }
    const bool handed_over = co_await parking->park();
    // Handed over at the moment the task was cancelled: pass the lock on rather than return it
    // to a caller that is going away.
    if (handed_over && !detail::cancelled(co_await boost::asio::this_coro::cancellation_state)) {
        waiter.settle();
        co_return Guard(std::move(state));
    }
    waiter.leave();
    detail::throw_cancelled();
}

std::optional<AsyncMutex::Guard> AsyncMutex::take_if_free(const std::shared_ptr<State>& state) {
    std::lock_guard lock(state->mutex);
    if (state->locked) return std::nullopt;
    state->locked = true;
    return Guard(state);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    return take_if_free(state_);
}

std::size_t AsyncMutex::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
}

}  // namespace quorvane::async
