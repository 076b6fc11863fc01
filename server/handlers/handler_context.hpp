#pragma once

// What the message handlers reach: the session registry, the application services they call,
// the request broker and the grant store. Built once at start-up and shared by every connection.

#include <memory>
#include <optional>

#include "state/db/database.hpp"

namespace quorvane::async {
class AsyncMutex;
class BlockingPool;
}
namespace quorvane::domain {
class VariableStore;
}
namespace quorvane::state {
class EventRepository;
class EventGroupRepository;
}  // namespace quorvane::state
namespace quorvane::application {
class ClientService;
class ClientStateService;
class Notifier;
class PluginCatalogPort;
class PluginSettingsService;
class SettingsService;
}  // namespace quorvane::application

namespace quorvane::server {

class ActionRuns;
class GrantStore;
class LiveSessionRegistry;
class RequestBroker;
class RunsInFlight;

struct HandlerContext {
    std::shared_ptr<LiveSessionRegistry> registry;
    std::shared_ptr<application::ClientService> clients;
    // Held around each client service call.
    std::shared_ptr<async::AsyncMutex> clients_lock;
    std::shared_ptr<application::ClientStateService> client_state;
    std::shared_ptr<const application::Notifier> notifier;
    std::shared_ptr<application::PluginSettingsService> plugin_settings;
    // Held from storing a plugin's settings to forwarding them.
    std::shared_ptr<async::AsyncMutex> settings_lock;
    std::shared_ptr<domain::VariableStore> variables;
    std::shared_ptr<const application::PluginCatalogPort> catalog;
    std::shared_ptr<const application::SettingsService> settings;
    std::shared_ptr<ActionRuns> runs;
    // Bounds the runs the surfaces' presses start; the dispatcher keeps its own, with the
    // default bounds, when unset.
    std::shared_ptr<RunsInFlight> runs_in_flight;
    // Held while one plugin event selects and starts its runs.
    std::shared_ptr<async::AsyncMutex> events_lock;
    std::shared_ptr<const state::EventRepository> events;
    std::shared_ptr<const state::EventGroupRepository> event_groups;
    // Always set; optional only because a database has no empty state.
    std::optional<state::Database> database;
    std::shared_ptr<RequestBroker> broker;
    std::shared_ptr<GrantStore> grants;
    // Parses a large plugin or panel frame off the LAN server's loop; such frames are parsed
    // where they were read when unset.
    std::shared_ptr<async::BlockingPool> parsing;
};

}  // namespace quorvane::server
