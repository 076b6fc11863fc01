#include "server/http/connection_tracker.hpp"

#include <vector>

#include <boost/asio/this_coro.hpp>

#include "kit/async/timeout.hpp"
#include "kit/log/log.hpp"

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
        tracker->entries_.emplace(key, Listed{entry, {}});
        stopping = tracker->stopping_;
    }
    if (stopping) entry->request_stop();
    return Membership(tracker, key);
}

std::optional<ConnectionTracker::Membership> ConnectionTracker::enter_from(
    const std::shared_ptr<ConnectionTracker>& tracker, std::shared_ptr<Entry> entry,
    const std::string& peer) {
    std::uint64_t key = 0;
    bool stopping = false;
    bool log_refusal = false;
    bool refused = false;
    {
        std::lock_guard lock(tracker->mutex_);
        PeerCount& count = tracker->peers_[peer];
        if (count.open >= tracker->per_peer_limit_) {
            refused = true;
            log_refusal = !std::exchange(count.refusal_logged, true);
        } else {
            ++count.open;
            key = tracker->next_key_++;
            tracker->entries_.emplace(key, Listed{entry, peer});
            stopping = tracker->stopping_;
        }
    }
    if (refused) {
        if (log_refusal) {
            log::warn("server::http", "Refusing connections from a peer that holds too many",
                      {{"peer", peer}, {"limit", tracker->per_peer_limit_}});
        }
        return std::nullopt;
    }
    if (stopping) entry->request_stop();
    return Membership(tracker, key);
}

void ConnectionTracker::leave(std::uint64_t key) {
    bool now_empty = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(key);
        if (found != entries_.end()) {
            if (!found->second.peer.empty()) {
                const auto peer = peers_.find(found->second.peer);
                if (peer != peers_.end() && --peer->second.open == 0) peers_.erase(peer);
                // Below the limit again: a later refusal is worth a line of its own.
                else if (peer != peers_.end())
                    peer->second.refusal_logged = false;
            }
            entries_.erase(found);
        }
        now_empty = entries_.empty();
    }
    if (now_empty) emptied_.notify_waiters();
}

void ConnectionTracker::stop_all() {
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& [key, listed] : entries_) entries.push_back(listed.entry);
    }
    for (const auto& entry : entries) entry->request_stop();
}

void ConnectionTracker::force_all() {
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, listed] : entries_) entries.push_back(listed.entry);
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
