/*
 * Acts on what a plugin sends: it relays payloads to the plugin's editors, stores variables and
 * settings, and starts the runs of stored events. handle_plugin_event picks the path; an emitted
 * event goes on to dispatch_plugin_event, which selects the enabled events from the database and
 * hands them to the action runs. Settings can also be read back over the asking connection. The
 * coroutines take the context by reference, so it must outlive each of them.
 */
#include "server/handlers/plugin_handlers.hpp"

#include <unordered_map>
#include <unordered_set>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "application/ports/navigator.hpp"
#include "application/ports/plugin_catalog_port.hpp"
#include "application/services/plugin_settings_service.hpp"
#include "domain/variable_store.hpp"
#include "kit/async/async_mutex.hpp"
#include "kit/log/log.hpp"
#include "server/gateway/violation_reports.hpp"
#include "server/handlers/action_runs.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/session/broadcaster.hpp"
#include "server/session/live_session_registry.hpp"
#include "state/repositories/event_repository.hpp"

namespace quorvane::server {
namespace {

constexpr auto event_target = "application::services::event_service";

// Only the text goes on to the loop; the kind of the domain error is dropped here.
HandlerFailure failure_of(const domain::DomainError& error) {
    return HandlerFailure{error.text()};
}

boost::asio::awaitable<Result<void, HandlerFailure>> relay_to_editors(const HandlerContext& context,
                                                                     const std::string& plugin_id,
                                                                     json::Value payload) {
    // Serialized once, before the editors are looked up, so a payload that cannot be serialized
    // reaches none of them and all of them share a single text.
    auto text = serialize_editor_outbound(EditorOutboundMessage{
        EditorOutboundMessage::Event{EditorOutboundEvent{EditorOutboundEvent::SendToEditor{std::move(payload)}}}});
    if (!text) co_return fail(HandlerFailure{std::move(text.error().message)});
    // The outbound handles are copied out of the registry, so the sends below run outside the
    // read.
    const auto editors = context.registry->read([&](const SessionMaps& maps) { return maps.editor_outbounds(plugin_id); });
    const OutboundText shared = share_text(std::move(*text));
    // A panel that has closed is skipped; the others still get the text.
    for (const auto& [connection_id, outbound] : editors) (void)outbound.send(shared);
    co_return Result<void, HandlerFailure>();
}

}  // namespace

boost::asio::awaitable<Result<void, HandlerFailure>> handle_plugin_event(const HandlerContext& context,
                                                                        const std::string& plugin_id,
                                                                        const ConnectionId& connection_id,
                                                                        ConnectionRole role, PluginInboundEvent event) {
    if (auto* relay = std::get_if<PluginInboundEvent::SendToEditor>(&event.value)) {
        co_return co_await relay_to_editors(context, plugin_id, std::move(relay->payload));
    }
    if (auto* settings = std::get_if<PluginInboundEvent::SetPluginSettings>(&event.value)) {
        co_return co_await handle_set_plugin_settings(plugin_id, std::move(settings->payload), context);
    }
    if (auto* variable = std::get_if<PluginInboundEvent::SetVariable>(&event.value)) {
        // An undeclared variable is reported and dropped, yet the handler returns success, so the
        // loop has no failure to log. An undeclared event is treated the same way below.
        if (!context.catalog->declares_variable_source(plugin_id, variable->key)) {
            log_contract_violation(plugin_id, role, connection_id, "setVariable", violation::undeclared_variable_source);
            co_return Result<void, HandlerFailure>();
        }
        context.variables->set(plugin_id, variable->key, std::move(variable->payload));
        co_return Result<void, HandlerFailure>();
    }
    // The three branches above have all returned, so only EmitEvent can be left. A new alternative
    // of the event needs its own branch before this line, or std::get throws.
    auto& emitted = std::get<PluginInboundEvent::EmitEvent>(event.value);
    if (!context.catalog->declares_event(plugin_id, emitted.type)) {
        log_contract_violation(plugin_id, role, connection_id, "emitEvent", violation::undeclared_event_source);
        co_return Result<void, HandlerFailure>();
    }
    // The event comes from a plugin and not from a client's press, so there is no client
    // connection for the runs to move.
    auto navigator = std::make_shared<application::NoopNavigator>();
    Result<void, domain::DomainError> dispatched;
    {
        // Held over both selection and start, so two plugin events cannot mix their runs.
        // dispatch_plugin_event does not take this lock itself; its caller must.
        auto guard = co_await context.events_lock->lock();
        dispatched = co_await dispatch_plugin_event(context, plugin_id, emitted.type, emitted.payload, navigator);
    }
    if (!dispatched) co_return fail(failure_of(dispatched.error()));
    co_return Result<void, HandlerFailure>();
}

// Selects the events that listen to this source, drops the disabled ones and starts the rest.
// Database errors end the call with that error before any run starts; a run that fails to start is
// only logged.
boost::asio::awaitable<Result<void, domain::DomainError>> dispatch_plugin_event(
    const HandlerContext& context, const std::string& plugin_id, const std::string& event_type,
    const json::Value& payload, std::shared_ptr<application::Navigator> navigator) {
    std::vector<state::StoredEvent> events;
    std::unordered_map<std::int32_t, bool> groups;
    {
        // The connection lives only in this block, so it is gone before the coroutine suspends to
        // start the runs.
        auto connection = state::get_connection(*context.database);
        if (!connection) co_return fail(std::move(connection).error());
        auto listening = context.events->list_by_source(**connection, plugin_id, event_type);
        if (!listening) co_return fail(std::move(listening).error());
        events = std::move(*listening);
        if (events.empty()) co_return Result<void, domain::DomainError>();
        // A set, so that a group shared by several events is looked up once.
        std::unordered_set<std::int32_t> group_ids;
        for (const auto& event : events) {
            if (event.event_group_id) group_ids.insert(*event.event_group_id);
        }
        for (const std::int32_t id : group_ids) {
            auto group = context.event_groups->find_by_id(**connection, id);
            if (!group) co_return fail(std::move(group).error());
            // A group that is not found gets no entry, and the selection below then treats its
            // events as if they had no group.
            if (*group) groups.emplace(id, (*group)->enabled);
        }
    }

    std::vector<EventRunStart> starts;
    for (auto& event : events) {
        if (!event.enabled) {
            log::debug(event_target, "Skipping disabled event", {{"event_id", event.id}});
            continue;
        }
        if (event.event_group_id) {
            const auto group = groups.find(*event.event_group_id);
            if (group != groups.end() && !group->second) {
                log::debug(event_target, "Skipping event in disabled group",
                           {{"event_id", event.id}, {"group_id", *event.event_group_id}});
                continue;
            }
        }
        std::optional<std::string> filter_text;
        // The first matching source decides: if an event lists this source twice, with settings A
        // and then B, the run gets A.
        for (const auto& source : event.sources) {
            if (source.group == plugin_id && source.type == event_type) {
                filter_text = source.settings;
                break;
            }
        }
        // The event is moved out here, so everything that reads it, the source loop included, must
        // come earlier.
        starts.push_back(EventRunStart{std::move(event), std::move(filter_text)});
    }
    // The ids are saved before starts is moved away, and they follow its order. With events 4, 7
    // and 9 where 7 is disabled, ids holds 4 and 9, so a failure at index 1 is logged for event 9.
    std::vector<std::int32_t> ids;
    for (const auto& start : starts) ids.push_back(start.event.id);
    const auto started = co_await context.runs->start_event_runs(std::move(starts), plugin_id, event_type, payload,
                                                                 std::move(navigator));
    for (std::size_t index = 0; index < started.size() && index < ids.size(); ++index) {
        if (!started[index]) {
            log::warn(event_target, "Event run failed, continuing with remaining events",
                      {{"event_id", ids[index]}, {"error", started[index].error().text()}});
        }
    }
    // Requeues the coroutine on its executor, letting other ready work run before it returns. The
    // caller still holds events_lock during this step.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    co_return Result<void, domain::DomainError>();
}

void clear_plugin_variables(const HandlerContext& context, const std::string& plugin_id) {
    // The plugin id is the scope setVariable writes under, so this removes that plugin's variables
    // and no others.
    context.variables->clear_scope(plugin_id);
}

boost::asio::awaitable<Result<void, HandlerFailure>> handle_get_plugin_settings(std::string request_id,
                                                                               std::string plugin_id,
                                                                               const HandlerContext& context,
                                                                               const ConnectionId& connection_id) {
    auto value = co_await context.plugin_settings->get_settings(plugin_id);
    if (!value) co_return fail(failure_of(value.error()));
    // The role is read after the settings have been awaited; a connection that has gone by then
    // counts as a client.
    const ConnectionRole role = context.registry
                                    ->read([&](const SessionMaps& maps) { return maps.connection_role(connection_id); })
                                    .value_or(ConnectionRole::Client);
    auto text = response_text_for_role(role, request_id, std::move(*value));
    if (!text) co_return fail(HandlerFailure{std::move(text.error())});
    const bool delivered = context.registry->read([&](const SessionMaps& maps) {
        const auto outbound = maps.connection_outbound(connection_id);
        // A connection that is no longer registered counts as delivered, since nobody is waiting
        // for the reply; only a channel that refuses the text is a failure.
        return !outbound || outbound->send(std::move(*text));
    });
    if (!delivered) co_return fail(HandlerFailure{"channel closed"});
    co_return Result<void, HandlerFailure>();
}

boost::asio::awaitable<Result<void, HandlerFailure>> handle_set_plugin_settings(std::string plugin_id,
                                                                               json::Value value,
                                                                               const HandlerContext& context) {
    // The message is built from a copy of the value before anything is stored, so settings that
    // cannot be serialized are never saved.
    auto text = serialize_plugin_outbound(PluginOutboundMessage{
        PluginOutboundMessage::Event{PluginOutboundEvent{PluginOutboundEvent::SetPluginSettings{value}}}});
    if (!text) co_return fail(HandlerFailure{std::move(text.error().message)});
    // Held from the store to the forward, so the plugin receives values in the order stored.
    auto guard = co_await context.settings_lock->lock();
    auto stored = co_await context.plugin_settings->set_settings(plugin_id, std::move(value));
    if (!stored) co_return fail(failure_of(stored.error()));
    const bool delivered = context.registry->read([&](const SessionMaps& maps) {
        const auto outbound = maps.plugin_outbound(plugin_id);
        return !outbound || outbound->send(std::move(*text));
    });
    // The settings are already stored at this point, so this failure means only that the plugin
    // did not get them. A plugin that is not connected is no failure.
    if (!delivered) co_return fail(HandlerFailure{"channel closed"});
    co_return Result<void, HandlerFailure>();
}

}  // namespace quorvane::server
