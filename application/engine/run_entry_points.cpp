// The server's ways into the action service: each hands its call on to the service.

#include "application/engine/run_entry_points.hpp"

#include <utility>

#include "application/engine/action_service.hpp"
#include "state/records/event.hpp"

namespace quorvane::application {

// An awaitable is lazy, so nothing happens until it is awaited. The text and the navigator live in
// the coroutine frame, but `service` and `held` refer to the caller's objects, which must outlive
// the await.
RunStart start_item_run_here(ActionService& service, std::string trigger_type,
                             std::shared_ptr<Navigator> navigator, std::int32_t item_id,
                             async::AsyncMutex::Guard* held) {
    co_return co_await service.start_item_run_here(std::move(trigger_type), std::move(navigator), item_id,
                                                   held);
}

// Of the arguments taken by value, `event` alone is passed on without a move; it stays in this
// frame until the service's call completes.
RunStart start_event_run(ActionService& service, state::StoredEvent event, std::optional<std::string> filter_text,
                         std::string plugin_id, std::string event_type, json::Value payload,
                         std::shared_ptr<Navigator> navigator) {
    co_return co_await service.start_event_run(event, std::move(filter_text), std::move(plugin_id),
                                               std::move(event_type), std::move(payload), std::move(navigator));
}

boost::asio::awaitable<void> wait_event_runs_idle(ActionService& service) { co_await service.wait_event_runs_idle(); }

}  // namespace quorvane::application
