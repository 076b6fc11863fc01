/*
 * Implements sleeping in two forms: one suspends on an Asio timer, the other parks coroutines
 * until advance moves a manual time past their deadlines. The manual time, the list of sleepers
 * and their mutex live in one shared State. A sleep records its deadline there and parks; advance
 * chooses the due parkings and drops them from the list.
 */
#include "kit/async/clock.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kit/async/parking.hpp"

namespace quorvane::async {

boost::asio::awaitable<void> SteadyClock::sleep_for(Duration duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

struct ManualClock::State {
    struct Sleeper {
        TimePoint deadline;
        std::shared_ptr<detail::Parking> parking;
    };

    mutable std::mutex mutex;
    TimePoint now{};
    std::vector<Sleeper> sleepers;

    // Takes a sleep off the list on every exit, so an advance never wakes a sleep that ended.
    class ParkedSleep {
    public:
        ParkedSleep(std::shared_ptr<State> state, std::shared_ptr<detail::Parking> parking)
            : state_(std::move(state)), parking_(std::move(parking)) {}
        ParkedSleep(const ParkedSleep&) = delete;
        ParkedSleep& operator=(const ParkedSleep&) = delete;
        ~ParkedSleep() {
            std::lock_guard lock(state_->mutex);
            std::erase_if(state_->sleepers, [&](const Sleeper& sleeper) { return sleeper.parking == parking_; });
        }

    private:
        std::shared_ptr<State> state_;
        std::shared_ptr<detail::Parking> parking_;
    };
};

ManualClock::ManualClock() : state_(std::make_shared<State>()) {}

ManualClock::~ManualClock() = default;

ManualClock::TimePoint ManualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

boost::asio::awaitable<void> ManualClock::sleep_for(Duration duration) {
    // Copies state_ into the coroutine's arguments at the call, because the body starts only when
    // awaited and must not reach through this.
    return sleep_on(state_, duration);
}

boost::asio::awaitable<void> ManualClock::sleep_on(std::shared_ptr<State> state, Duration duration) {
    if (duration <= Duration::zero()) co_return;
    auto parking = std::make_shared<detail::Parking>(co_await boost::asio::this_coro::executor);
    // Built before the push and outside its lock scope, since the destructor takes the same mutex.
    // When advance has already removed the entry, it erases nothing.
    State::ParkedSleep parked(state, parking);
    {
        std::lock_guard lock(state->mutex);
        // The deadline counts from when the coroutine starts, not from the sleep_for call. At now
        // 10, a sleep of 5 gets 15: advance(4) leaves it parked, a further advance(1) wakes it.
        state->sleepers.push_back(State::Sleeper{state->now + duration, parking});
    }
    if (!co_await parking->park()) detail::throw_cancelled();
}

void ManualClock::advance(Duration duration) {
    std::lock_guard lock(state_->mutex);
    auto& sleepers = state_->sleepers;
    state_->now += duration;
    const auto now = state_->now;
    // Sleeps still ahead move to the front; both stable steps keep arrival order, so equal
    // deadlines are chosen in the order they were added.
    auto due = std::stable_partition(sleepers.begin(), sleepers.end(),
                                     [&](const State::Sleeper& sleeper) { return sleeper.deadline > now; });
    std::stable_sort(due, sleepers.end(), [](const State::Sleeper& left, const State::Sleeper& right) {
        return left.deadline < right.deadline;
    });
    for (auto sleeper = due; sleeper != sleepers.end(); ++sleeper) sleeper->parking->choose();
    sleepers.erase(due, sleepers.end());
}

std::size_t ManualClock::sleeper_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->sleepers.size();
}

}  // namespace quorvane::async
