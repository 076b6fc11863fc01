#include "server/http/connection_tracker.hpp"

#include <vector>

#include <boost/asio/this_coro.hpp>

#include "kit/async/timeout.hpp"

namespace quorvane::server {

ConnectionTracker::Membership::~Membership() {
    if (tracker_) tracker_->leave(key_);
}

ConnectionTracker::Membership ConnectionTracker::enter(const std::shared_ptr<ConnectionTracker>& tracker,
                                                       std::shared_ptr<Entry> entry) {
    std::uint64_t key = 0;
    bool stopping = false;
    {
        std::lock_guard lock(tracker->mutex_);
        key = tracker->next_key_++;
        tracker->entries_.emplace(key, entry);
        stopping = tracker->stopping_;
    }
    if (stopping) entry->request_stop();
    return Membership(tracker, key);
}

void ConnectionTracker::leave(std::uint64_t key) {
    bool now_empty = false;
    {
        std::lock_guard lock(mutex_);
        entries_.erase(key);
        now_empty = entries_.empty();
    }
    if (now_empty) emptied_.notify_waiters();
}

void ConnectionTracker::stop_all() {
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& [key, entry] : entries_) entries.push_back(entry);
    }
    for (const auto& entry : entries) entry->request_stop();
}

void ConnectionTracker::force_all() {
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, entry] : entries_) entries.push_back(entry);
    }
    for (const auto& entry : entries) entry->force_close();
}

std::size_t ConnectionTracker::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

boost::asio::awaitable<bool> ConnectionTracker::wait_until_empty(std::chrono::steady_clock::duration limit) {
    const auto executor = co_await boost::asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto subscription = emptied_.subscribe(executor);
        if (size() == 0) co_return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) co_return false;
        const auto waited = co_await async::with_timeout(subscription.wait(), left);
        if (!waited) co_return size() == 0;
    }
}

}  // namespace quorvane::server
