#pragma once

// The connections a running server serves, so that its stop can ask each to finish (an idle
// HTTP connection closes, a WebSocket closes with 1001), wait for them a bounded time, and then
// close whatever is left. It also bounds them: per peer address, and in total, below the
// process's descriptor limit. At the total bound a new connection takes the place of one that has
// not registered (a plain HTTP connection, or a WebSocket that is not yet a client, plugin or editor
// panel), which is closed: the newest of the address that holds the most of them, so that a few
// addresses cannot push out everyone else's first connection. Registered connections (and those
// the server holds as if they were: a client waiting for the user's answer, a loopback plugin or
// panel whose credentials were accepted) are never closed for it, and when only they are left the
// new connection is refused.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "kit/async/notify.hpp"
#include "kit/log/line_throttle.hpp"

namespace quorvane::server {

// How many connections one peer address may hold open at once; one LAN peer must not use up
// the descriptors every other peer, the editor and the control channel need.
inline constexpr std::size_t connections_per_peer_limit = 128;
// At most this many connections closed for the total bound may still be finishing; past it a new
// connection is refused, so the descriptors held stay below the bound plus this.
inline constexpr std::size_t connections_closing_limit = 32;

class ConnectionTracker {
public:
    // `total_limit` 0 leaves the total unbounded.
    explicit ConnectionTracker(std::size_t per_peer_limit = connections_per_peer_limit, std::size_t total_limit = 0)
        : per_peer_limit_(per_peer_limit), total_limit_(total_limit) {}

    // One served connection, as the stop sees it. Both calls come from any thread and must not
    // wait.
    class Entry {
    public:
        virtual ~Entry() = default;
        // Finish soon, cleanly.
        virtual void request_stop() = 0;
        // Close the socket now.
        virtual void force_close() = 0;
    };

    // Keeps the entry listed while it lives.
    class Membership {
    public:
        Membership(Membership&& other) noexcept
            : tracker_(std::move(other.tracker_)), key_(other.key_) {}
        Membership& operator=(Membership&&) = delete;
        ~Membership();

        // Marks the connection registered, so that the total bound never closes it. Callable
        // from any thread, any number of times, also after the membership has ended.
        [[nodiscard]] std::function<void()> registration_mark() const;

    private:
        friend class ConnectionTracker;
        Membership(std::shared_ptr<ConnectionTracker> tracker, std::uint64_t key)
            : tracker_(std::move(tracker)), key_(key) {}
        std::shared_ptr<ConnectionTracker> tracker_;
        std::uint64_t key_;
    };

    // Lists the entry; once the stop has begun, the entry is asked to stop at once.
    [[nodiscard]] static Membership enter(const std::shared_ptr<ConnectionTracker>& tracker,
                                          std::shared_ptr<Entry> entry);
    // As `enter`, counted against the peer's address and the total; nothing when that address
    // already holds its limit, or when the total is reached and no unregistered connection can
    // make room. The first refusal after the peer was below its limit is logged, and the total
    // being reached once a minute.
    [[nodiscard]] static std::optional<Membership> enter_from(
        const std::shared_ptr<ConnectionTracker>& tracker, std::shared_ptr<Entry> entry,
        const std::string& peer);

    // Asks every listed (and every later) entry to stop.
    void stop_all();
    // Closes every listed entry's socket.
    void force_all();
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::size_t total_limit() const { return total_limit_; }
    // True once nothing is listed; false when `limit` passed first.
    [[nodiscard]] boost::asio::awaitable<bool> wait_until_empty(std::chrono::steady_clock::duration limit);

private:
    void leave(std::uint64_t key);
    void mark_registered(std::uint64_t key);
    struct PeerCount;
    // Takes `key` out of the peer's unregistered connections (under the lock).
    void drop_unregistered(PeerCount& count, std::uint64_t key);

    struct Listed {
        std::shared_ptr<Entry> entry;
        // Empty for connections not counted against an address.
        std::string peer;
        bool registered = false;
        // Closed to make room; still listed until it has finished.
        bool closing = false;
    };
    struct PeerCount {
        std::size_t open = 0;
        bool refusal_logged = false;
        // Keys of its counted connections neither registered nor closing; keys grow, so the last
        // is the newest.
        std::set<std::uint64_t> unregistered;
    };

    std::size_t per_peer_limit_;
    std::size_t total_limit_;
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, Listed> entries_;
    // (unregistered connections, newest key) of each address that holds any: the last names the
    // connection given up for a newcomer.
    std::set<std::pair<std::size_t, std::uint64_t>> crowded_;
    std::size_t closing_ = 0;
    log::LineThrottle full_lines_;
    std::unordered_map<std::string, PeerCount> peers_;
    std::uint64_t next_key_ = 0;
    bool stopping_ = false;
    async::Notify emptied_;
};

}  // namespace quorvane::server
