/*
 * Keeps two counts under one mutex, the runs of each surface and the runs of all, and admits a run
 * only while both are below their limits. take() counts a run in and returns a Slot, whose
 * release() counts it out. Each Slot shares ownership of the state, so it may outlive the
 * RunsInFlight it came from.
 */
#include "server/handlers/runs_in_flight.hpp"

#include <vector>

#include "kit/log/log.hpp"

namespace quorvane::server {
namespace {

constexpr std::string_view log_target = "server::handlers::runs";
// Surfaces with nothing running are forgotten once this many are known: an entry is kept while
// idle so that a surface's next press finds its counter without an allocation.
constexpr std::size_t surfaces_kept = 1024;

}  // namespace

// Counts out the run held so far before taking the other's. The moved-from slot has no state left,
// so its destructor counts nothing.
RunsInFlight::Slot& RunsInFlight::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        surface_ = other.surface_;
    }
    return *this;
}

void RunsInFlight::Slot::release() {
    if (!state_) return;
    {
        const std::lock_guard lock(state_->mutex);
        --surface_->running;
        --state_->running;
    }
    // Dropped after the lock is released: this may be the last owner, and the mutex must not be
    // destroyed while locked.
    state_.reset();
}

RunsInFlight::RunsInFlight(Limits limits) : state_(std::make_shared<State>()) {
    state_->limits = limits;
}

RunsInFlight::Slot RunsInFlight::take(std::string_view surface) {
    const auto now = std::chrono::steady_clock::now();
    std::size_t refused_since = 0;
    const char* bound = nullptr;
    {
        const std::lock_guard lock(state_->mutex);
        auto found = state_->surfaces.find(surface);
        if (found == state_->surfaces.end()) {
            if (state_->surfaces.size() >= surfaces_kept) {
                // Slots point into this map, so only entries without runs may go; unordered_map
                // keeps the addresses of the others, through rehashing too. With 1024 known and
                // 1000 idle, 24 stay.
                std::erase_if(state_->surfaces, [](const auto& entry) { return entry.second.running == 0; });
            }
            found = state_->surfaces.emplace(std::string(surface), Surface{}).first;
        }
        Surface& counts = found->second;
        const Limits& limits = state_->limits;
        // With a limit of 256 the 256th run still finds 255 and starts; the 257th is refused.
        if (counts.running < limits.per_surface && state_->running < limits.in_all) {
            ++counts.running;
            ++state_->running;
            return Slot(state_, &counts);
        }
        ++state_->refused;
        ++counts.refused;
        // Silent refusals keep adding up: one logged at 0 s, 40 more within the span, and the next
        // after 10 s reports 41.
        if (counts.ever_logged && now - counts.logged < limits.log_span) return {};
        counts.ever_logged = true;
        counts.logged = now;
        refused_since = counts.refused;
        counts.refused = 0;
        bound = counts.running >= limits.per_surface ? "surface" : "all";
    }
    // Read without the lock, as the limits are set only in the constructor.
    const auto& limits = state_->limits;
    log::warn(log_target, "Too many runs in flight, presses refused",
              {{"client", std::string(surface)},
               {"bound", bound},
               {"limit", std::to_string(std::string_view(bound) == "surface" ? limits.per_surface : limits.in_all)},
               {"refused", std::to_string(refused_since)}});
    return {};
}

std::size_t RunsInFlight::running() const {
    const std::lock_guard lock(state_->mutex);
    return state_->running;
}

std::size_t RunsInFlight::running(std::string_view surface) const {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->surfaces.find(surface);
    return found == state_->surfaces.end() ? 0 : found->second.running;
}

std::size_t RunsInFlight::refused() const {
    const std::lock_guard lock(state_->mutex);
    return state_->refused;
}

}  // namespace quorvane::server
