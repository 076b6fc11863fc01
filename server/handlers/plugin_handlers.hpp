#pragma once

// What plugins and editor panels send without expecting a reply: relays to editor panels,
// settings, published variable values and emitted events; and the settings request.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kit/json/value.hpp"
#include "server/handlers/handler_context.hpp"
#include "server/handlers/message_dispatcher.hpp"
#include "server/messages/plugin_messages.hpp"

namespace quorvane::application {
class Navigator;
}

namespace quorvane::server {

[[nodiscard]] boost::asio::awaitable<Result<void, HandlerFailure>> handle_plugin_event(
    const HandlerContext& context, const std::string& plugin_id, const ConnectionId& connection_id,
    ConnectionRole role, PluginInboundEvent event);
// Starts the runs of the enabled stored events that listen to the plugin's event.
[[nodiscard]] boost::asio::awaitable<Result<void, domain::DomainError>> dispatch_plugin_event(
    const HandlerContext& context, const std::string& plugin_id, const std::string& event_type,
    const json::Value& payload, std::shared_ptr<application::Navigator> navigator);
// Forgets every value the plugin published.
void clear_plugin_variables(const HandlerContext& context, const std::string& plugin_id);

// Answers on the requesting connection, in its role's form.
[[nodiscard]] boost::asio::awaitable<Result<void, HandlerFailure>> handle_get_plugin_settings(
    std::string request_id, std::string plugin_id, const HandlerContext& context, const ConnectionId& connection_id);
// Stores the value and forwards it to the plugin's live connection.
[[nodiscard]] boost::asio::awaitable<Result<void, HandlerFailure>> handle_set_plugin_settings(
    std::string plugin_id, json::Value value, const HandlerContext& context);

}  // namespace quorvane::server
