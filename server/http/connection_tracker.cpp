/*
 * Lists the open connections, bounds them per address and in total, and lets a shutdown stop them
 * and wait for the last to go. A Membership stands for one listed connection and takes it off the
 * list when destroyed. Each address has a set of its unregistered keys, and `crowded_` holds one
 * pair for each such non-empty set, its size and its newest key, so its last element names the
 * connection to displace. Entries are called only after the mutex is released, so one that leaves
 * during the call can take it.
 */
#include "server/http/connection_tracker.hpp"

#include <vector>

#include <boost/asio/this_coro.hpp>

#include "kit/async/timeout.hpp"
#include "kit/log/log.hpp"

namespace quorvane::server {

ConnectionTracker::Membership::~Membership() {
    // A Membership without a tracker has nothing to take off the list.
    if (tracker_) tracker_->leave(key_);
}

std::function<void()> ConnectionTracker::Membership::registration_mark() const {
    // Holds the tracker weakly, so a stored mark does not keep it alive. Once the connection has
    // left, its key is no longer found and the mark does nothing.
    return [tracker = std::weak_ptr<ConnectionTracker>(tracker_), key = key_] {
        if (const auto alive = tracker.lock()) alive->mark_registered(key);
    };
}

ConnectionTracker::Membership ConnectionTracker::enter(const std::shared_ptr<ConnectionTracker>& tracker,
                                                       std::shared_ptr<Entry> entry) {
    std::uint64_t key = 0;
    bool stopping = false;
    {
        std::lock_guard lock(tracker->mutex_);
        key = tracker->next_key_++;
        tracker->entries_.emplace(key, Listed{entry, {}});
        // Read under the same lock as the insertion: stop_all either finds the entry in the list
        // or has already set the flag, so a stop is not missed.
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
    bool full = false;
    std::optional<std::uint64_t> full_line;
    std::shared_ptr<Entry> displaced;
    std::size_t held = 0;
    {
        std::lock_guard lock(tracker->mutex_);
        const auto known = tracker->peers_.find(peer);
        // Tested before the total, so an address at its own limit cannot displace anyone.
        if (known != tracker->peers_.end() && known->second.open >= tracker->per_peer_limit_) {
            refused = true;
            // True for the first refusal only; leave() clears the flag when one of the address's
            // connections goes.
            log_refusal = !std::exchange(known->second.refusal_logged, true);
        } else if (tracker->total_limit_ != 0 &&
                   tracker->entries_.size() - tracker->closing_ >= tracker->total_limit_) {
            full = true;
            full_line = tracker->full_lines_.admit();
            held = tracker->entries_.size();
            if (!tracker->crowded_.empty() && tracker->closing_ < connections_closing_limit) {
                // The address with the most unregistered connections loses its newest: with five
                // from one and two from another, the first gives way. Equal sizes are decided by
                // the higher key. The displaced entry stays listed as closing until it leaves.
                const std::uint64_t newest = std::prev(tracker->crowded_.end())->second;
                Listed& listed = tracker->entries_.at(newest);
                listed.closing = true;
                ++tracker->closing_;
                displaced = listed.entry;
                tracker->drop_unregistered(tracker->peers_.at(listed.peer), newest);
            } else {
                refused = true;
            }
        }
        if (!refused) {
            PeerCount& count = tracker->peers_[peer];
            ++count.open;
            key = tracker->next_key_++;
            tracker->entries_.emplace(key, Listed{entry, peer});
            if (!count.unregistered.empty()) {
                // The pair is replaced, not edited, since the set is ordered by it. Keys only
                // grow, so the new one is the newest: {2, 8} becomes {3, 9}.
                tracker->crowded_.erase({count.unregistered.size(), *count.unregistered.rbegin()});
            }
            count.unregistered.insert(key);
            tracker->crowded_.emplace(count.unregistered.size(), key);
            stopping = tracker->stopping_;
        }
    }
    if (displaced) displaced->force_close();
    if (full && full_line) {
        log::warn("server::http",
                  "The server holds as many connections as it may; unregistered ones of the most crowded address are closed first",
                  {{"limit", tracker->total_limit_},
                   {"connections", held},
                   {"times_reached_since_last_line", *full_line},
                   {"new_connection_refused", !displaced}});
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

// Needs the mutex held. The old pair must go while the set still has the size and newest key it
// was built from: dropping 9 from {4, 9} turns {2, 9} into {1, 4}. A key already registered or
// displaced is not found and changes nothing.
void ConnectionTracker::drop_unregistered(PeerCount& count, std::uint64_t key) {
    const auto found = count.unregistered.find(key);
    if (found == count.unregistered.end()) return;
    crowded_.erase({count.unregistered.size(), *count.unregistered.rbegin()});
    count.unregistered.erase(found);
    if (!count.unregistered.empty()) crowded_.emplace(count.unregistered.size(), *count.unregistered.rbegin());
}

void ConnectionTracker::leave(std::uint64_t key) {
    bool now_empty = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(key);
        if (found != entries_.end()) {
            if (found->second.closing) --closing_;
            // Entries from enter() have no address and were counted for none.
            if (!found->second.peer.empty()) {
                const auto peer = peers_.find(found->second.peer);
                // Must come before the count goes down, as the address's record is erased when
                // that reaches zero.
                if (peer != peers_.end()) drop_unregistered(peer->second, key);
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

void ConnectionTracker::mark_registered(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    // A connection already chosen for closing can no longer save itself by registering.
    if (found == entries_.end() || found->second.closing) return;
    found->second.registered = true;
    // From here on it cannot be displaced, though it still counts towards both limits.
    if (const auto peer = peers_.find(found->second.peer); peer != peers_.end()) drop_unregistered(peer->second, key);
}

void ConnectionTracker::stop_all() {
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The copies keep the entries alive and the loop below independent of changes to the list.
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
        // Subscribed before the size is read, so a list that empties between the two still wakes
        // the wait.
        auto subscription = emptied_.subscribe(executor);
        if (size() == 0) co_return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) co_return false;
        const auto waited = co_await async::with_timeout(subscription.wait(), left);
        // On a timeout the size decides, so a list that emptied just then counts as success. After
        // a wake-up the loop checks again, as a new connection may have entered.
        if (!waited) co_return size() == 0;
    }
}

}  // namespace quorvane::server
