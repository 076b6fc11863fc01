#include "kit/async/notify.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

namespace quorvane::async {

struct Notify::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<detail::Parking>> waiters;
};

Notify::Notify() : state_(std::make_shared<State>()) {}

Notify::Subscription Notify::subscribe(const boost::asio::any_io_executor& executor) {
    auto parking = std::make_shared<detail::Parking>(executor);
    std::lock_guard lock(state_->mutex);
    state_->waiters.push_back(parking);
    return Subscription(state_, std::move(parking));
}

boost::asio::awaitable<void> Notify::wait() {
    auto subscription = subscribe(co_await boost::asio::this_coro::executor);
    co_await subscription.wait();
}

void Notify::notify_waiters() {
    std::vector<std::shared_ptr<detail::Parking>> woken;
    {
        std::lock_guard lock(state_->mutex);
        woken.swap(state_->waiters);
        for (const auto& parking : woken) parking->mark();
    }
    for (const auto& parking : woken) parking->signal();
}

Notify::Subscription::~Subscription() {
    if (!state_ || !parking_) return;
    std::lock_guard lock(state_->mutex);
    if (!parking_->marked()) std::erase(state_->waiters, parking_);
}

boost::asio::awaitable<void> Notify::Subscription::wait() {
    if (!parking_) co_return;
    const bool signalled = co_await parking_->park();
    if (signalled) {
        parking_.reset();
        co_return;
    }
    {
        std::lock_guard lock(state_->mutex);
        if (!parking_->marked()) std::erase(state_->waiters, parking_);
    }
    parking_.reset();
    detail::throw_cancelled();
}

}  // namespace quorvane::async
