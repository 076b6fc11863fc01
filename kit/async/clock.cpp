#include "kit/async/clock.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane::async {

boost::asio::awaitable<void> SteadyClock::sleep_for(Duration duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

ManualClock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

boost::asio::awaitable<void> ManualClock::sleep_for(Duration duration) {
    auto parking = std::make_shared<detail::Parking>(co_await boost::asio::this_coro::executor);
    {
        std::lock_guard lock(mutex_);
        if (duration <= Duration::zero()) co_return;
        sleepers_.push_back(Sleeper{now_ + duration, parking});
    }
    if (co_await parking->park()) co_return;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(sleepers_, [&](const Sleeper& sleeper) { return sleeper.parking == parking; });
    }
    detail::throw_cancelled();
}

void ManualClock::advance(Duration duration) {
    std::vector<std::shared_ptr<detail::Parking>> due;
    {
        std::lock_guard lock(mutex_);
        now_ += duration;
        auto kept = std::stable_partition(sleepers_.begin(), sleepers_.end(),
                                          [&](const Sleeper& sleeper) { return sleeper.deadline > now_; });
        for (auto iterator = kept; iterator != sleepers_.end(); ++iterator) {
            iterator->parking->mark();
            due.push_back(iterator->parking);
        }
        sleepers_.erase(kept, sleepers_.end());
    }
    for (const auto& parking : due) parking->signal();
}

std::size_t ManualClock::sleeper_count() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

}  // namespace quorvane::async
