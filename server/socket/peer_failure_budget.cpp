#include "server/socket/peer_failure_budget.hpp"

#include <iterator>

namespace quorvane::server {

std::optional<std::uint64_t> PeerFailureBudget::admit(const std::string& peer, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto found = peers_.find(peer);
    if (found == peers_.end()) {
        if (peers_.size() >= addresses_followed) {
            // Forget the addresses whose window has passed: nothing of theirs is held any more
            // that a fresh window would not report.
            for (auto entry = peers_.begin(); entry != peers_.end();) {
                entry = now - entry->second.window_start >= window ? peers_.erase(entry) : std::next(entry);
            }
        }
        // Still too many at once: the newcomers share one allowance.
        const std::string key = peers_.size() >= addresses_followed ? std::string() : peer;
        found = peers_.try_emplace(key).first;
    }
    Allowance& allowance = found->second;
    if (now - allowance.window_start >= window) {
        allowance.window_start = now;
        allowance.written = 0;
    }
    if (allowance.written >= lines_per_window) {
        ++allowance.held;
        return std::nullopt;
    }
    ++allowance.written;
    const std::uint64_t held = allowance.held;
    allowance.held = 0;
    return held;
}

}  // namespace quorvane::server
