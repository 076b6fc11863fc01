/*
 * Takes a frame from its connection's role to a parsed message, hands it to the matching handler,
 * and turns the result into what the loop does next. A connection must be in the registry to be
 * heard, and a client must also be bound, which registration does. Frames that arrive too early,
 * too late or for someone else are dropped with Continue. A malformed plugin or editor frame is
 * logged and closes the connection, while a malformed client frame becomes a failure carrying the
 * parser's text. The registry is consulted in short reads that end before the next await.
 */
#include "server/handlers/session_dispatcher.hpp"

#include "application/services/client_service.hpp"
#include "kit/async/async_mutex.hpp"
#include "kit/async/task_pool.hpp"
#include "server/gateway/violation_reports.hpp"
#include "server/handlers/action_runs.hpp"
#include "server/handlers/client_navigator.hpp"
#include "server/handlers/plugin_handlers.hpp"
#include "server/handlers/registration.hpp"
#include "server/handlers/runs_in_flight.hpp"
#include "server/messages/client_messages.hpp"
#include "server/messages/editor_messages.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/plugin_auth.hpp"
#include "server/plugin_request.hpp"
#include "server/session/live_session_registry.hpp"

namespace quorvane::server {
namespace {

using Outcome = Result<DispatchOutcome, HandlerFailure>;

// Also the answer for a frame that is ignored, so the sender is not told.
Outcome go_on() {
    return DispatchOutcome(dispatch::Continue{});
}

Outcome close() {
    return DispatchOutcome(dispatch::Close{});
}

// Carries a handler's failure over unchanged; success has no value to pass on and becomes
// Continue.
Outcome passed_on(Result<void, HandlerFailure> handled) {
    if (!handled) return fail(std::move(handled.error()));
    return go_on();
}

// Frames above these are parsed on the blocking pool: parsing a plugin's largest frame takes long
// enough to stall every surface on the loop. A surface's messages are a few hundred bytes, so a
// larger one is a peer's flood: a stream of them at the route's bound would hold the loop for
// milliseconds each.
constexpr std::size_t parse_off_loop_above = 64 * 1024;
constexpr std::size_t client_parse_off_loop_above = 4 * 1024;

// The frame parsed by `parse`, off the loop when it is above `above` bytes and a pool is at hand.
template <typename Parse>
auto parse_frame(const std::shared_ptr<async::BlockingPool>& pool, const std::string& text, Parse parse,
                 std::size_t above = parse_off_loop_above)
    -> boost::asio::awaitable<std::invoke_result_t<Parse&, std::string_view>> {
    // The bound itself still counts as small. A client frame of 5000 bytes is over 4096 and goes
    // to the pool, while a plugin frame of that size stays on the loop. Without a pool each frame
    // is parsed here, whatever its size.
    if (!pool || text.size() <= above) co_return parse(text);
    // `text` is captured by reference: the caller's coroutine keeps it alive while it waits for
    // this result.
    co_return co_await pool->run([&text, parse]() mutable { return parse(text); });
}

}  // namespace

// The arguments are taken by value because the coroutine can suspend; the handlers below work on
// references into its frame.
boost::asio::awaitable<Outcome> SessionDispatcher::dispatch_ws_message(ConnectionId connection_id, std::string text,
                                                                       std::optional<AuthenticatedPeer> peer) {
    const auto role = context_.registry->read([&](const SessionMaps& maps) { return maps.connection_role(connection_id); });
    // A connection the registry does not know has no role to route by, so its frame is dropped.
    if (!role) co_return go_on();
    switch (*role) {
        case ConnectionRole::Client:
            co_return co_await client_message(connection_id, text);
        case ConnectionRole::Plugin: {
            // The role from the registry and the identity given with the frame must agree. A
            // plugin connection with no peer, or with an editor's identity, is closed before its
            // text is parsed; the editor case mirrors this.
            const auto* plugin = peer ? std::get_if<PluginIdentity>(&*peer) : nullptr;
            if (plugin == nullptr) co_return close();
            co_return co_await plugin_message(connection_id, text, *plugin);
        }
        case ConnectionRole::Editor: {
            const auto* editor = peer ? std::get_if<EditorIdentity>(&*peer) : nullptr;
            if (editor == nullptr) co_return close();
            co_return co_await editor_message(connection_id, text, *editor);
        }
    }
    co_return go_on();
}

SessionDispatcher::SessionDispatcher(HandlerContext context) : context_(std::move(context)) {
    // Made once here, so client_message can use the counter without a check. A counter already in
    // the context is kept, and its bounds then span whoever shares it.
    if (!context_.runs_in_flight) context_.runs_in_flight = std::make_shared<RunsInFlight>();
}

boost::asio::awaitable<Outcome> SessionDispatcher::client_message(const ConnectionId& connection_id,
                                                                  const std::string& text) {
    auto message = co_await parse_frame(
        context_.parsing, text, [](std::string_view frame) { return parse_client_message(frame); },
        client_parse_off_loop_above);
    if (!message) co_return fail(HandlerFailure{message.error().text()});
    ClientEvent& event = std::get<WsClientMessage::Event>(message->value).event;

    // Comes before the binding check, because a connection that has not registered yet has no
    // client bound to it.
    if (auto* registering = std::get_if<ClientEvent::ClientRegister>(&event.value)) {
        co_return co_await handle_client_register(std::move(registering->payload.name),
                                                  std::move(registering->payload.client_uuid), context_, connection_id);
    }

    const auto client_uuid =
        context_.registry->read([&](const SessionMaps& maps) { return maps.client_of_connection(connection_id); });
    // A device still waiting for approval ends here too: its presses are dropped until
    // register_client has bound it.
    if (!client_uuid) co_return go_on();

    if (auto* change = std::get_if<ClientEvent::SetBoardId>(&event.value)) {
        // A client moves itself only; the board is stored whatever profile it belongs to.
        if (change->payload.client_uuid != *client_uuid) co_return go_on();
        // Declared outside the block so that the lock is released before the result is looked at.
        Result<void, domain::DomainError> moved;
        {
            auto guard = co_await context_.clients_lock->lock();
            moved = co_await context_.clients->set_board(*client_uuid, change->payload.board_id,
                                                         application::AnnounceCurrentState::No);
        }
        if (!moved) co_return fail(HandlerFailure{moved.error().text()});
        co_return go_on();
    }

    // The event's own name serves as the trigger type, so a press and a release of one item start
    // different triggers.
    const std::string trigger_type(event.name());
    // The four item inputs carry the item's id as their payload. Other events that get this far
    // are triggered as well, with item 0.
    const std::int32_t item_id = std::visit(
        [](const auto& input) -> std::int32_t {
            using T = std::decay_t<decltype(input)>;
            if constexpr (std::is_same_v<T, ClientEvent::Press> || std::is_same_v<T, ClientEvent::Release> ||
                          std::is_same_v<T, ClientEvent::Hold> || std::is_same_v<T, ClientEvent::Repeat>) {
                return input.payload;
            } else {
                return 0;
            }
        },
        event.value);
    // The run holds its navigator to its end, and with it the slot; a refused press starts nothing
    // and the surface goes on.
    auto slot = context_.runs_in_flight->take(*client_uuid);
    // Answered with Continue and not a failure, so a surface past its bound keeps its connection
    // and can press again once runs have ended.
    if (!slot) co_return go_on();
    auto navigator = std::make_shared<ClientNavigator>(context_.registry, context_.clients, context_.clients_lock,
                                                       connection_id, std::move(slot));
    auto started = co_await context_.runs->trigger(trigger_type, std::move(navigator), item_id);
    if (!started) co_return fail(HandlerFailure{started.error().text()});
    co_return go_on();
}

boost::asio::awaitable<Outcome> SessionDispatcher::plugin_message(const ConnectionId& connection_id,
                                                                  const std::string& text, const PluginIdentity& peer) {
    // A superseded or revoked connection is not heard at all.
    if (!context_.grants->is_current_plugin_connection(peer.plugin_id, connection_id, peer.spawn_generation)) {
        co_return go_on();
    }
    auto message = co_await parse_frame(context_.parsing, text,
                                        [](std::string_view frame) { return parse_plugin_message(frame); });
    if (!message) {
        log_policy_violation(peer.plugin_id, ConnectionRole::Plugin, connection_id, "/ws/plugin",
                             violation::malformed_plugin_message);
        co_return close();
    }
    if (auto* event = std::get_if<WsPluginMessage::Event>(&message->value)) {
        // The plugin id comes from the authenticated peer here and in the request below, not from
        // the message, so a plugin acts under its own id only.
        co_return passed_on(co_await handle_plugin_event(context_, peer.plugin_id, connection_id,
                                                         ConnectionRole::Plugin, std::move(event->event)));
    }
    if (auto* request = std::get_if<WsPluginMessage::Request>(&message->value)) {
        co_return passed_on(
            co_await handle_get_plugin_settings(request->request_id, peer.plugin_id, context_, connection_id));
    }
    // Neither an event nor a request, so what is left is the answer to a request made to the
    // plugin.
    auto& response = std::get<WsPluginMessage::Response>(message->value);
    const PluginResponseOutcome outcome =
        context_.broker->deliver_response(connection_id, response.request_id, std::move(response.event));
    // The broker is given the connection id along with the request id, so it can tell an answer
    // from the wrong connection. Only that outcome closes; the others leave the connection open.
    if (outcome == PluginResponseOutcome::Foreign) {
        log_policy_violation(peer.plugin_id, ConnectionRole::Plugin, connection_id, "pluginResponse",
                             violation::foreign_plugin_request);
        co_return close();
    }
    co_return go_on();
}

boost::asio::awaitable<Outcome> SessionDispatcher::editor_message(const ConnectionId& connection_id,
                                                                  const std::string& text, const EditorIdentity& peer) {
    const auto bound = context_.registry->read([&](const SessionMaps& maps) { return maps.editor_binding(connection_id); });
    // The editor must still be bound to the plugin it authenticated for; with another binding, or
    // none, the frame is dropped before parsing.
    if (!bound || *bound != peer.plugin_id) co_return go_on();
    auto message = co_await parse_frame(context_.parsing, text,
                                        [](std::string_view frame) { return parse_editor_message(frame); });
    if (!message) {
        log_policy_violation(peer.plugin_id, ConnectionRole::Editor, connection_id, "/ws/editor",
                             violation::malformed_editor_message);
        co_return close();
    }
    if (auto* request = std::get_if<WsEditorMessage::Request>(&message->value)) {
        // Both ids are passed: the plugin id selects the settings, the connection id makes the
        // answer go to this panel.
        co_return passed_on(
            co_await handle_get_plugin_settings(request->request_id, peer.plugin_id, context_, connection_id));
    }
    auto& event = std::get<WsEditorMessage::Event>(message->value).event;
    if (auto* settings = std::get_if<EditorInboundEvent::SetPluginSettings>(&event.value)) {
        co_return passed_on(co_await handle_set_plugin_settings(peer.plugin_id, std::move(settings->payload), context_));
    }
    // With requests and settings handled above, only the relay to the plugin remains.
    auto& relay = std::get<EditorInboundEvent::SendToPlugin>(event.value);
    const PluginOutboundMessage relay_message{
        PluginOutboundMessage::Event{PluginOutboundEvent{PluginOutboundEvent::SendToPlugin{std::move(relay.payload)}}}};
    // Serialized before the registry is entered, so only the send happens inside the read.
    auto relayed = serialize_plugin_outbound(relay_message);
    if (!relayed) co_return fail(HandlerFailure{std::move(relayed.error().message)});
    const bool delivered = context_.registry->read([&](const SessionMaps& maps) {
        const auto outbound = maps.plugin_outbound(peer.plugin_id);
        // A plugin without a live connection counts as delivered: the relay is dropped and the
        // panel goes on. Only a send that fails on an existing channel is reported.
        return !outbound || outbound->send(std::move(*relayed));
    });
    if (!delivered) co_return fail(HandlerFailure{"channel closed"});
    co_return go_on();
}

}  // namespace quorvane::server
