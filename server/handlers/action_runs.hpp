#pragma once

// How the server starts action runs: an item trigger from a client, and the runs of the stored
// events that a plugin event starts. Each call holds the action service's lock while it
// compiles; no call waits for a run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/error.hpp"
#include "kit/json/value.hpp"
#include "kit/result.hpp"
#include "state/records/event.hpp"

namespace quorvane::application {
class Navigator;
}

namespace quorvane::server {

// One stored event to run, with the settings text of the source that matched.
struct EventRunStart {
    state::StoredEvent event;
    std::optional<std::string> filter_text;
};

class ActionRuns {
public:
    using Started = Result<void, domain::DomainError>;

    virtual ~ActionRuns() = default;

    // "press", "release", "hold" or "repeat" on the item.
    [[nodiscard]] virtual boost::asio::awaitable<Started> trigger(std::string trigger_type,
                                                                  std::shared_ptr<application::Navigator> navigator,
                                                                  std::int32_t item_id) = 0;
    // Starts each event's run in order under one hold of the lock; one result per event.
    [[nodiscard]] virtual boost::asio::awaitable<std::vector<Started>> start_event_runs(
        std::vector<EventRunStart> starts, std::string plugin_id, std::string event_type, json::Value payload,
        std::shared_ptr<application::Navigator> navigator) = 0;
};

}  // namespace quorvane::server
