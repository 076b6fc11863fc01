/*
 * Joins the connection side to the application. One function fills the shared state that
 * connections run on and has the grant store tell a bound connection to close when its grant is
 * revoked. Two adapters forward calls inward: one starts engine runs while holding the action
 * service's mutex, the other passes a plugin connection's ups and downs to the runtime and turns
 * its errors into log lines. A last function ends an editor panel's session, where the order of
 * its steps matters.
 */
#include "server/session/session_wiring.hpp"

#include "application/engine/action_service.hpp"
#include "application/engine/run_entry_points.hpp"
#include "application/ports/navigator.hpp"
#include "application/ports/plugin_runtime_port.hpp"
#include "kit/async/async_mutex.hpp"
#include "kit/log/log.hpp"
#include "server/handlers/plugin_handlers.hpp"
#include "server/handlers/registration.hpp"
#include "server/handlers/session_dispatcher.hpp"
#include "server/session/live_session_registry.hpp"

namespace quorvane::server {
namespace {

constexpr auto plugin_service_target = "application::services::plugin_service";

}  // namespace

std::shared_ptr<ServerState> make_server_state(HandlerContext context,
                                               std::shared_ptr<ApprovalRegistry> approvals,
                                               std::shared_ptr<PluginLifecycle> plugins) {
    // A revoked plugin grant closes the connection bound to it.
    std::weak_ptr<LiveSessionRegistry> registry = context.registry;
    // The grant store keeps this callback, so it captures the registry weakly: a shared pointer
    // here would keep the registry alive for as long as the store holds the hook.
    context.grants->set_revocation_hook([registry](const ConnectionId& connection_id) {
        if (const auto live = registry.lock()) {
            (void)live->read([&](const SessionMaps& maps) {
                return maps.send_control(connection_id, CloseReason::RevokedGrant);
            });
        }
    });
    // The limits and the three line budgets keep their defaults, for example 30 seconds for a
    // client's first message.
    auto state = std::make_shared<ServerState>();
    state->registry = context.registry;
    state->grants = context.grants;
    state->plugins = std::move(plugins);
    state->broker = context.broker;
    state->approvals = std::move(approvals);
    state->registration = std::make_shared<ClientRegistrar>(context);
    // The context is moved only here, in the last use: the hook, the handles above and the
    // registrar all read or copy it first.
    state->dispatcher = std::make_shared<SessionDispatcher>(std::move(context));
    return state;
}

EngineActionRuns::EngineActionRuns(std::shared_ptr<application::ActionService> service,
                                   std::shared_ptr<async::AsyncMutex> lock)
    : service_(std::move(service)), lock_(std::move(lock)) {}

boost::asio::awaitable<ActionRuns::Started> EngineActionRuns::trigger(
    std::string trigger_type, std::shared_ptr<application::Navigator> navigator, std::int32_t item_id) {
    auto guard = co_await lock_->lock();
    // The run start gets a pointer to the guard, which stays valid because the guard lives in this
    // coroutine's frame until the awaited call has finished.
    co_return co_await application::start_item_run_here(*service_, std::move(trigger_type),
                                                        std::move(navigator), item_id, &guard);
}

boost::asio::awaitable<std::vector<ActionRuns::Started>> EngineActionRuns::start_event_runs(
    std::vector<EventRunStart> starts, std::string plugin_id, std::string event_type, json::Value payload,
    std::shared_ptr<application::Navigator> navigator) {
    std::vector<Started> results;
    // Taken once for the whole batch, so no other holder of this mutex can get in between two of
    // its starts. An empty batch still waits for the mutex, then gives an empty result.
    auto guard = co_await lock_->lock();
    for (auto& start : starts) {
        // Results keep the order of the starts. Each start's event and filter are used once and
        // moved; the plugin id, event type, payload and navigator serve every start, so they must
        // not be moved.
        results.push_back(co_await application::start_event_run(*service_, std::move(start.event),
                                                                std::move(start.filter_text), plugin_id,
                                                                event_type, payload, navigator));
    }
    co_return results;
}

RuntimePluginLifecycle::RuntimePluginLifecycle(std::shared_ptr<application::PluginRuntimePort> runtime,
                                               HandlerContext context)
    : runtime_(std::move(runtime)), context_(std::move(context)) {}

boost::asio::awaitable<void> RuntimePluginLifecycle::record_auth_failure(std::string plugin_id,
                                                                         std::uint64_t spawn_generation,
                                                                         std::string code,
                                                                         std::string message) {
    if (!runtime_) co_return;
    // The runtime records the error, ends the process and revokes the generation's grant.
    auto recorded = co_await runtime_->stop_after_connection_failure(plugin_id, spawn_generation,
                                                                     std::move(code), std::move(message));
    if (!recorded) {
        log::warn(plugin_service_target, "Failed to record Plugin authentication failure",
                  {{"plugin", plugin_id},
                   {"spawn_generation", spawn_generation},
                   {"error", recorded.error().text()}});
    }
}

boost::asio::awaitable<Result<void, std::string>> RuntimePluginLifecycle::on_plugin_connected(
    std::string plugin_id, std::uint64_t spawn_generation) {
    // Without a runtime there is no process to check against, so the connection counts as
    // accepted.
    if (!runtime_) co_return Result<void, std::string>();
    auto marked = co_await runtime_->mark_connected(plugin_id, spawn_generation);
    if (!marked) {
        log::warn(plugin_service_target, "Authenticated Plugin connection did not match a live process",
                  {{"plugin", plugin_id},
                   {"spawn_generation", spawn_generation},
                   {"error", marked.error().text()}});
        // The error must reach the caller: admission then removes the connection, releases its
        // grant binding and closes the socket.
        co_return fail(marked.error().text());
    }
    co_return Result<void, std::string>();
}

boost::asio::awaitable<void> RuntimePluginLifecycle::on_plugin_disconnected(std::string plugin_id,
                                                                            std::uint64_t spawn_generation) {
    if (!runtime_) co_return;
    auto marked = co_await runtime_->mark_disconnected(plugin_id, spawn_generation);
    // Only logged, so that the connection's teardown goes on to clear the plugin's variables.
    if (!marked) {
        log::warn(plugin_service_target, "Plugin connection cleanup did not match a live process",
                  {{"plugin", plugin_id},
                   {"spawn_generation", spawn_generation},
                   {"error", marked.error().text()}});
    }
}

boost::asio::awaitable<void> RuntimePluginLifecycle::clear_plugin_variables(std::string plugin_id) {
    // The qualification picks the free function; the bare name would find this member instead. It
    // needs no runtime, so values are cleared even when there is none.
    server::clear_plugin_variables(context_, plugin_id);
    co_return;
}

boost::asio::awaitable<void> revoke_editor_grant(GrantStore& grants, LiveSessionRegistry& registry,
                                                 const std::string& session_id) {
    const auto connection_id = grants.revoke_editor_session(session_id);
    if (!connection_id) co_return;
    (void)registry.read([&](const SessionMaps& maps) {
        // Sent before the removal, since the registry finds the control channel by connection id
        // and would no longer know it afterwards. The removal takes the lock separately, as the
        // exclusive lock cannot be had while this shared one is held.
        return maps.send_control(*connection_id, CloseReason::RevokedGrant);
    });
    (void)registry.write([&](SessionMaps& maps) { return maps.remove_connection(*connection_id); });
}

}  // namespace quorvane::server
