/*
 * Carries three application calls to a plugin: a query source's value, an options list and an
 * action trigger. Each method asks the catalog whether the plugin declares the name, builds a
 * typed request, suspends on the broker for at most the gateway's timeout, and then reads the
 * reply in its own way. The query value passes through unchanged, the options reply must decode,
 * and the trigger reply is flattened into named values. The methods change no member, so calls
 * share only the catalog and the broker.
 */
#include "server/gateway/plugin_gateway.hpp"

#include "application/ports/plugin_catalog_port.hpp"
#include "application/services/operand_options.hpp"
#include "kit/log/log.hpp"
#include "server/gateway/violation_reports.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/plugin_request.hpp"

namespace quorvane::server {
namespace {

void log_query_unavailable(const std::string& plugin_id, const std::string& key) {
    log::warn("server::plugin_query", "Plugin unavailable for Query Source; resolving absent (falls to else)",
              {{"plugin", plugin_id}, {"key", key}});
}

void log_options_rejected(const std::string& plugin_id, const std::string& key, const std::string& error) {
    log::warn("server::plugin_options", application::options_reply_rejected,
              {{"plugin", plugin_id}, {"key", key}, {"error", error}});
}

}  // namespace

// One timeout serves all three methods, so it must suit the calls this instance gets: a gateway
// built with query_timeout would give a trigger 1 second, not the 30 of trigger_timeout.
PluginGateway::PluginGateway(std::shared_ptr<const application::PluginCatalogPort> catalog,
                             std::shared_ptr<RequestBroker> broker, std::chrono::steady_clock::duration timeout)
    : catalog_(std::move(catalog)), broker_(std::move(broker)), timeout_(timeout) {}

// The parameters are taken by value because the coroutine suspends on the broker and must still
// own them afterwards.
boost::asio::awaitable<std::optional<json::Value>> PluginGateway::resolve_source(std::string plugin_id,
                                                                                 std::string key, std::int32_t item_id,
                                                                                 json::Value args) {
    if (!catalog_->declares_query_source(plugin_id, key)) {
        log_host_contract_violation(plugin_id, broker_->connection_for_plugin(plugin_id), "resolveSource",
                                    violation::undeclared_query_source);
        co_return std::nullopt;
    }
    // The key is copied, not moved, because the log call after the wait still needs it.
    PluginOutboundRequest request{PluginOutboundRequest::ResolveSource{key, item_id, std::move(args)}};
    auto value = co_await broker_->send_plugin_request(plugin_id, std::move(request), PluginRequestKind::ResolveSource,
                                                       timeout_);
    if (!value) log_query_unavailable(plugin_id, key);
    co_return std::move(value);
}

boost::asio::awaitable<std::optional<std::vector<domain::OperandOption>>> PluginGateway::resolve_options(
    std::string plugin_id, std::string key, json::Value args) {
    if (!catalog_->declares_options(plugin_id, key)) {
        log_host_contract_violation(plugin_id, broker_->connection_for_plugin(plugin_id), "resolveOptions",
                                    violation::undeclared_options_source);
        co_return std::nullopt;
    }
    PluginOutboundRequest request{PluginOutboundRequest::ResolveOptions{key, std::move(args)}};
    auto value = co_await broker_->send_plugin_request(plugin_id, std::move(request),
                                                       PluginRequestKind::ResolveOptions, timeout_);
    // Unlike resolve_source, this leaves a missing reply without a log line; only a reply that
    // fails to decode is logged below.
    if (!value) co_return std::nullopt;
    auto options = application::decode_options_reply(*value);
    if (!options) {
        log_options_rejected(plugin_id, key, options.error());
        co_return std::nullopt;
    }
    co_return std::move(*options);
}

boost::asio::awaitable<std::optional<application::ProducedValues>> PluginGateway::trigger(
    std::string plugin_id, std::string action_type, std::string action_uuid, std::optional<std::int32_t> item_id,
    std::string trigger_type, json::Value settings) {
    if (!catalog_->declares_action(plugin_id, action_type)) {
        log_host_contract_violation(plugin_id, broker_->connection_for_plugin(plugin_id), "trigger",
                                    violation::undeclared_action);
        co_return std::nullopt;
    }
    // A trigger text the engine does not know is sent as the catch-all type.
    const domain::TriggerType type = domain::TriggerType::from_stored(trigger_type);
    // A trigger without an item is sent with item id 0, so the plugin cannot tell it from one on
    // item 0.
    PluginOutboundRequest request{PluginOutboundRequest::Trigger{std::move(action_type), std::move(action_uuid),
                                                                 item_id.value_or(0), type, std::move(settings)}};
    auto value =
        co_await broker_->send_plugin_request(plugin_id, std::move(request), PluginRequestKind::Trigger, timeout_);
    if (!value) co_return std::nullopt;
    application::ProducedValues produced;
    // A reply that is not an object still counts as success and gives an empty set of values; only
    // a missing reply gives nullopt. When a key repeats, the last member wins.
    if (const auto* object = value->if_object()) {
        for (const auto& member : object->members) produced.insert_or_assign(member.key, member.value);
    }
    co_return produced;
}

}  // namespace quorvane::server
