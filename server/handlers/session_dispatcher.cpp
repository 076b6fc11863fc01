#include "server/handlers/session_dispatcher.hpp"

#include "application/services/client_service.hpp"
#include "kit/async/async_mutex.hpp"
#include "kit/log/log.hpp"
#include "server/gateway/violation_reports.hpp"
#include "server/handlers/action_runs.hpp"
#include "server/handlers/client_navigator.hpp"
#include "server/handlers/plugin_handlers.hpp"
#include "server/handlers/registration.hpp"
#include "server/messages/client_messages.hpp"
#include "server/messages/editor_messages.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/plugin_auth.hpp"
#include "server/plugin_request.hpp"
#include "server/session/live_session_registry.hpp"
#include "state/repositories/board_repository.hpp"
#include "state/repositories/item_repository.hpp"

namespace quorvane::server {
namespace {

constexpr auto connection_target = "server::socket::connection";

using Outcome = Result<DispatchOutcome, HandlerFailure>;

Outcome go_on() {
    return DispatchOutcome(dispatch::Continue{});
}

Outcome close() {
    return DispatchOutcome(dispatch::Close{});
}

Outcome passed_on(Result<void, HandlerFailure> handled) {
    if (!handled) return fail(std::move(handled.error()));
    return go_on();
}

// The profile a board belongs to, when both exist.
Result<std::optional<std::int32_t>, domain::DomainError> board_profile(const HandlerContext& context,
                                                                       std::int32_t board_id) {
    auto connection = state::get_connection(*context.database);
    if (!connection) return fail(std::move(connection).error());
    auto board = context.boards->find_by_id(**connection, board_id);
    if (!board) return fail(std::move(board).error());
    if (!*board) return std::optional<std::int32_t>();
    return std::optional<std::int32_t>((*board)->profile_id);
}

// The profile the item's board belongs to; nothing for an item that does not exist.
Result<std::optional<std::int32_t>, domain::DomainError> item_profile(const HandlerContext& context,
                                                                      std::int32_t item_id) {
    std::int32_t board_id = 0;
    {
        auto connection = state::get_connection(*context.database);
        if (!connection) return fail(std::move(connection).error());
        auto item = context.items->find_by_id(**connection, item_id);
        if (!item) return fail(std::move(item).error());
        if (!*item) return std::optional<std::int32_t>();
        board_id = (*item)->board_id;
    }
    return board_profile(context, board_id);
}

}  // namespace

boost::asio::awaitable<Outcome> SessionDispatcher::dispatch_ws_message(ConnectionId connection_id, std::string text,
                                                                       std::optional<AuthenticatedPeer> peer) {
    const auto role = context_.registry->read([&](const SessionMaps& maps) { return maps.connection_role(connection_id); });
    if (!role) co_return go_on();
    switch (*role) {
        case ConnectionRole::Client:
            co_return co_await client_message(connection_id, text);
        case ConnectionRole::Plugin: {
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

boost::asio::awaitable<Outcome> SessionDispatcher::client_message(const ConnectionId& connection_id,
                                                                  const std::string& text) {
    auto message = parse_client_message(text);
    if (!message) co_return fail(HandlerFailure{message.error().text()});
    ClientEvent& event = std::get<WsClientMessage::Event>(message->value).event;

    if (auto* registering = std::get_if<ClientEvent::ClientRegister>(&event.value)) {
        co_return co_await handle_client_register(std::move(registering->payload.name),
                                                  std::move(registering->payload.client_uuid), context_, connection_id);
    }

    const auto client_uuid =
        context_.registry->read([&](const SessionMaps& maps) { return maps.client_of_connection(connection_id); });
    if (!client_uuid) co_return go_on();

    // The client's own profile, against which a press or a board change is checked.
    std::optional<std::int32_t> client_profile;
    {
        auto guard = co_await context_.clients_lock->lock();
        auto client = context_.clients->get_client(*client_uuid);
        if (!client) co_return fail(HandlerFailure{client.error().text()});
        if (*client) client_profile = (*client)->profile_id;
    }

    if (auto* change = std::get_if<ClientEvent::SetBoardId>(&event.value)) {
        // A client moves itself only.
        if (change->payload.client_uuid != *client_uuid) co_return go_on();
        auto profile = board_profile(context_, change->payload.board_id);
        if (!profile) co_return fail(HandlerFailure{profile.error().text()});
        if (!client_profile || *profile != client_profile) {
            log::warn(connection_target, "Ignored a board outside the client's profile",
                      {{"connection_id", connection_id.text()}, {"board_id", change->payload.board_id}});
            co_return go_on();
        }
        Result<void, domain::DomainError> moved;
        {
            auto guard = co_await context_.clients_lock->lock();
            moved = co_await context_.clients->set_board(*client_uuid, change->payload.board_id,
                                                         application::AnnounceCurrentState::No);
        }
        if (!moved) co_return fail(HandlerFailure{moved.error().text()});
        co_return go_on();
    }

    const std::string trigger_type(event.name());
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
    auto profile = item_profile(context_, item_id);
    if (!profile) co_return fail(HandlerFailure{profile.error().text()});
    // An unknown item runs nothing anyway; an item of another profile is not this client's to press.
    if (*profile && *profile != client_profile) {
        log::warn(connection_target, "Ignored an input for an item outside the client's profile",
                  {{"connection_id", connection_id.text()}, {"item_id", item_id}});
        co_return go_on();
    }
    auto navigator = std::make_shared<ClientNavigator>(context_.registry, context_.clients, context_.clients_lock,
                                                       connection_id);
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
    auto message = parse_plugin_message(text);
    if (!message) {
        log_policy_violation(peer.plugin_id, ConnectionRole::Plugin, connection_id, "/ws/plugin",
                             violation::malformed_plugin_message);
        co_return close();
    }
    if (auto* event = std::get_if<WsPluginMessage::Event>(&message->value)) {
        co_return passed_on(co_await handle_plugin_event(context_, peer.plugin_id, connection_id,
                                                         ConnectionRole::Plugin, std::move(event->event)));
    }
    if (auto* request = std::get_if<WsPluginMessage::Request>(&message->value)) {
        co_return passed_on(
            co_await handle_get_plugin_settings(request->request_id, peer.plugin_id, context_, connection_id));
    }
    auto& response = std::get<WsPluginMessage::Response>(message->value);
    const PluginResponseOutcome outcome =
        context_.broker->deliver_response(connection_id, response.request_id, std::move(response.event));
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
    if (!bound || *bound != peer.plugin_id) co_return go_on();
    auto message = parse_editor_message(text);
    if (!message) {
        log_policy_violation(peer.plugin_id, ConnectionRole::Editor, connection_id, "/ws/editor",
                             violation::malformed_editor_message);
        co_return close();
    }
    if (auto* request = std::get_if<WsEditorMessage::Request>(&message->value)) {
        co_return passed_on(
            co_await handle_get_plugin_settings(request->request_id, peer.plugin_id, context_, connection_id));
    }
    auto& event = std::get<WsEditorMessage::Event>(message->value).event;
    if (auto* settings = std::get_if<EditorInboundEvent::SetPluginSettings>(&event.value)) {
        co_return passed_on(co_await handle_set_plugin_settings(peer.plugin_id, std::move(settings->payload), context_));
    }
    auto& relay = std::get<EditorInboundEvent::SendToPlugin>(event.value);
    // Named, not a braced temporary: g++ 12 destroys such a temporary twice on an early co_return.
    const PluginOutboundMessage relay_message{
        PluginOutboundMessage::Event{PluginOutboundEvent{PluginOutboundEvent::SendToPlugin{std::move(relay.payload)}}}};
    auto relayed = serialize_plugin_outbound(relay_message);
    if (!relayed) co_return fail(HandlerFailure{std::move(relayed.error().message)});
    const bool delivered = context_.registry->read([&](const SessionMaps& maps) {
        const auto outbound = maps.plugin_outbound(peer.plugin_id);
        return !outbound || outbound->send(std::move(*relayed));
    });
    if (!delivered) co_return fail(HandlerFailure{"channel closed"});
    co_return go_on();
}

}  // namespace quorvane::server
