#pragma once

// Where the server starts action runs: a press, release, hold or repeat on an item, and a stored
// event that listens to what a plugin emitted. Both compile on the caller's task and neither
// waits for the run: an item's run, on the runs' own thread, starts inside the call and the call
// returns at the run's first wait; an event's run is spawned or queued. The caller holds the action
// service's lock (LockedActionService in application/engine/action_service.hpp), which keeps the
// compile phases of all runs in order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.hpp"
#include "kit/async/async_mutex.hpp"
#include "kit/result.hpp"

namespace quorvane::json {
class Value;
}

namespace quorvane::state {
struct StoredEvent;
}

namespace quorvane::application {

class ActionService;
class Navigator;

using RunStart = boost::asio::awaitable<Result<void, domain::DomainError>>;

// Runs the item's first trigger of `trigger_type` ("press", "release", "hold", "repeat"; the
// editor may pass any trigger text) with `navigator`. An item without such a trigger, or an id
// that names no item, starts a run with no steps and succeeds. Fails, starting nothing, on a text
// that is no trigger type (InvalidItemState "unknown TriggerType: '<text>'") or a database error.
// Called on the runs' thread, the run starts inside the call. A large tree is compiled off the
// caller's thread, with `held` (the caller's guard on the service's lock, when given) released
// meanwhile (ActionService::start_item_run_here).
[[nodiscard]] RunStart start_item_run_here(ActionService& service, std::string trigger_type,
                                           std::shared_ptr<Navigator> navigator, std::int32_t item_id,
                                           async::AsyncMutex::Guard* held = nullptr);

// Runs one stored event for an emitted plugin event: compiles its action list (trigger type
// event) and `filter_text` (the settings text of the event source that matched, when it has
// one), then spawns the run, or hands it to the event's queue when it has one (runs of one queue
// go one at a time, in arrival order). The run gets its own copy of `payload`. Fails, starting
// nothing, on a database error, a filter text that is no condition (Infrastructure with the
// reader's text) or a queue whose worker has stopped (Infrastructure "Event Queue <id> worker
// stopped").
[[nodiscard]] RunStart start_event_run(ActionService& service, state::StoredEvent event,
                                       std::optional<std::string> filter_text, std::string plugin_id,
                                       std::string event_type, json::Value payload,
                                       std::shared_ptr<Navigator> navigator);

// Completes once no event run (direct or queued) is unfinished; at once when none is.
[[nodiscard]] boost::asio::awaitable<void> wait_event_runs_idle(ActionService& service);

}  // namespace quorvane::application
