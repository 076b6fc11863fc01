#pragma once

// Building the server's shared state over the real sessions side, and the small adapters the
// application needs: the engine's run entry points behind the action service's lock, the
// plugin connection reports, and the editor grant revocation.

#include <memory>
#include <string>

#include "server/handlers/action_runs.hpp"
#include "server/handlers/handler_context.hpp"
#include "server/session/plugin_lifecycle.hpp"
#include "server/session/server_state.hpp"

namespace quorvane::application {
class ActionService;
class PluginRuntimePort;
}  // namespace quorvane::application

namespace quorvane::server {

// The dispatcher, the registration and the grants' revocation hook over `context`.
[[nodiscard]] std::shared_ptr<ServerState> make_server_state(HandlerContext context,
                                                             std::shared_ptr<ApprovalRegistry> approvals,
                                                             std::shared_ptr<PluginLifecycle> plugins);

// The engine's entry points, each call under the action service's lock.
class EngineActionRuns final : public ActionRuns {
public:
    EngineActionRuns(std::shared_ptr<application::ActionService> service, std::shared_ptr<async::AsyncMutex> lock);

    boost::asio::awaitable<Started> trigger(std::string trigger_type, std::shared_ptr<application::Navigator> navigator,
                                            std::int32_t item_id) override;
    boost::asio::awaitable<std::vector<Started>> start_event_runs(
        std::vector<EventRunStart> starts, std::string plugin_id, std::string event_type, json::Value payload,
        std::shared_ptr<application::Navigator> navigator) override;

private:
    std::shared_ptr<application::ActionService> service_;
    std::shared_ptr<async::AsyncMutex> lock_;
};

// Reports plugin connections to the runtime (when there is one) and forgets a plugin's values
// when its live connection ends.
class RuntimePluginLifecycle final : public PluginLifecycle {
public:
    RuntimePluginLifecycle(std::shared_ptr<application::PluginRuntimePort> runtime, HandlerContext context);

    boost::asio::awaitable<void> record_auth_failure(std::string plugin_id, std::uint64_t spawn_generation,
                                                     std::string code, std::string message) override;
    boost::asio::awaitable<Result<void, std::string>> on_plugin_connected(std::string plugin_id,
                                                                          std::uint64_t spawn_generation) override;
    boost::asio::awaitable<void> on_plugin_disconnected(std::string plugin_id, std::uint64_t spawn_generation) override;
    boost::asio::awaitable<void> clear_plugin_variables(std::string plugin_id) override;

private:
    std::shared_ptr<application::PluginRuntimePort> runtime_;
    HandlerContext context_;
};

// The editor command's revocation: removes the session's grant and closes its panel
// ("RevokedGrant").
boost::asio::awaitable<void> revoke_editor_grant(GrantStore& grants, LiveSessionRegistry& registry,
                                                 const std::string& session_id);

}  // namespace quorvane::server
