#pragma once

// Event runs handed to the engine, and the table of event queues: one unbounded channel per
// queue, whose worker task runs the queue's runs one at a time in arrival order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/action.hpp"
#include "domain/condition.hpp"
#include "kit/async/async_mutex.hpp"
#include "kit/async/channel.hpp"
#include "kit/json/value.hpp"

namespace quorvane::application {

class Navigator;

// One event run, owned by whoever holds it: the spawning code, then the channel, then its task.
struct EventRunJob {
    // The event's action list, compiled for trigger type event.
    std::vector<domain::ActionKind> steps;
    std::string plugin_id;
    std::string event_type;
    // As the plugin sent it; each job has its own copy.
    json::Value payload;
    // The filter of the event source that matched.
    std::optional<domain::Condition> filter;
    // Absent for a global event.
    std::optional<std::int32_t> item_id;
    std::shared_ptr<Navigator> navigator;
    std::int32_t event_id = 0;
};

// Sending and receiving ends share one queue; the worker closes it when it ends, so that later
// sends fail instead of waiting for nobody.
using EventRunChannel = async::Channel<EventRunJob>;

struct QueueWorkers {
    // Held only for a lookup, an insertion and the start of a worker; never across a send.
    async::AsyncMutex lock;
    // By queue id; an entry is added with the queue's first job and never removed.
    std::unordered_map<std::int32_t, EventRunChannel> senders;
};

}  // namespace quorvane::application
