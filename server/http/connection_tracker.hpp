#pragma once

// The connections a running server serves, so that its stop can ask each to finish (an idle
// HTTP connection closes, a WebSocket closes with 1001), wait for them a bounded time, and then
// close whatever is left.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "kit/async/notify.hpp"

namespace quorvane::server {

// How many connections one peer address may hold open at once; one LAN peer must not use up
// the descriptors every other peer, the editor and the control channel need.
inline constexpr std::size_t connections_per_peer_limit = 128;

class ConnectionTracker {
public:
    explicit ConnectionTracker(std::size_t per_peer_limit = connections_per_peer_limit)
        : per_peer_limit_(per_peer_limit) {}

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
    // As `enter`, counted against the peer's address; nothing when that address already holds
    // the limit. The first refusal after the peer was below the limit is logged.
    [[nodiscard]] static std::optional<Membership> enter_from(
        const std::shared_ptr<ConnectionTracker>& tracker, std::shared_ptr<Entry> entry,
        const std::string& peer);

    // Asks every listed (and every later) entry to stop.
    void stop_all();
    // Closes every listed entry's socket.
    void force_all();
    [[nodiscard]] std::size_t size() const;
    // True once nothing is listed; false when `limit` passed first.
    [[nodiscard]] boost::asio::awaitable<bool> wait_until_empty(std::chrono::steady_clock::duration limit);

private:
    void leave(std::uint64_t key);

    struct Listed {
        std::shared_ptr<Entry> entry;
        // Empty for connections not counted against an address.
        std::string peer;
    };
    struct PeerCount {
        std::size_t open = 0;
        bool refusal_logged = false;
    };

    std::size_t per_peer_limit_;
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, Listed> entries_;
    std::unordered_map<std::string, PeerCount> peers_;
    std::uint64_t next_key_ = 0;
    bool stopping_ = false;
    async::Notify emptied_;
};

}  // namespace quorvane::server
