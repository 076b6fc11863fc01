/*
 * Turns a device's request to register into an outcome for the message loop and attaches clients
 * to connections. handle_client_register looks for a known client first and lets the policy decide
 * only for the rest. A client created at once and one created through ClientRegistrar both pass
 * through finalize_client_registration, and each attachment ends in register_client. These
 * functions take the clients lock themselves and give it back before calling one another, so a
 * caller must not hold it.
 */
#include "server/handlers/registration.hpp"

#include "application/notifier.hpp"
#include "application/services/settings_service.hpp"
#include "application/services/client_service.hpp"
#include "application/services/client_state_service.hpp"
#include "kit/async/async_mutex.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/session/broadcaster.hpp"
#include "server/session/live_session_registry.hpp"

namespace quorvane::server {
namespace {

HandlerFailure failure_of(const domain::DomainError& error) {
    return HandlerFailure{error.text()};
}

}  // namespace

boost::asio::awaitable<Result<DispatchOutcome, HandlerFailure>> handle_client_register(
    std::string name, std::optional<std::string> client_uuid, const HandlerContext& context,
    const ConnectionId& connection_id) {
    // Stays empty when the device sent no uuid, and the device is then treated as new.
    std::optional<domain::view::Client> known;
    if (client_uuid) {
        // Ends with this block, because register_client below takes the same lock.
        auto guard = co_await context.clients_lock->lock();
        auto found = context.clients->get_client(*client_uuid);
        if (!found) co_return fail(failure_of(found.error()));
        known = std::move(*found);
    }
    // Read for every registration; a known client is attached whatever it says.
    const domain::ConnectionPolicy policy = context.settings->get_settings().connection_policy;
    if (known) {
        auto attached = co_await register_client(known->id, context, connection_id);
        if (!attached) co_return fail(std::move(attached.error()));
        co_return DispatchOutcome(dispatch::Continue{});
    }
    PendingRegistration pending{std::move(name), connection_id, client_uuid};
    // Under AskFirst nothing is stored yet: the name and the connection id travel in the outcome
    // until finalize_client_registration is called with them. A value outside the three cases
    // leaves the switch and is refused just as BlockAll is.
    switch (policy) {
        case domain::ConnectionPolicy::AllowAll: {
            auto created = co_await finalize_client_registration(std::move(pending), context);
            if (!created) co_return fail(std::move(created.error()));
            co_return DispatchOutcome(dispatch::Continue{});
        }
        case domain::ConnectionPolicy::AskFirst:
            co_return DispatchOutcome(dispatch::AwaitApproval{std::move(pending)});
        case domain::ConnectionPolicy::BlockAll:
            break;
    }
    co_return DispatchOutcome(dispatch::Reject{RejectionReason::Blocked});
}

boost::asio::awaitable<Result<void, HandlerFailure>> register_client(std::int32_t client_id,
                                                                     const HandlerContext& context,
                                                                     const ConnectionId& connection_id) {
    // Filled under the lock and used after it, so serializing and sending do not hold up others
    // who need the clients.
    std::optional<domain::view::ClientStatePayload> snapshot;
    {
        auto guard = co_await context.clients_lock->lock();
        auto read = context.clients->client_state_snapshot(client_id);
        if (!read) co_return fail(failure_of(read.error()));
        snapshot = std::move(*read);
    }
    // Without a snapshot the call succeeds with nothing done: no send, no binding, no
    // clients-changed notice.
    if (!snapshot) co_return Result<void, HandlerFailure>();
    // Copied out now, since the snapshot is moved into the message and the binding still needs the
    // uuid.
    const std::string uuid = snapshot->client_uuid;
    auto text = client_message_text(ClientOutboundMessage{
        ClientOutboundMessage::Event{ClientOutboundEvent{ClientOutboundEvent::ClientState{std::move(*snapshot)}}}});
    if (!text) co_return fail(HandlerFailure{std::move(text.error())});
    // The state may leave at once; no broadcast may come between it and the binding, so a
    // client that has its state is sure to get every broadcast after it.
    const bool delivered = context.registry->write([&](SessionMaps& maps) {
        const auto outbound = maps.connection_outbound(connection_id);
        // A connection that has already gone is skipped.
        if (outbound && !outbound->send(std::move(*text))) return false;
        maps.bind_client(uuid, connection_id);
        return true;
    });
    // A failed send returned before bind_client, so the client stays unbound and no change is
    // announced.
    if (!delivered) co_return fail(HandlerFailure{"channel closed"});
    co_await notify_clients_changed(context);
    co_return Result<void, HandlerFailure>();
}

boost::asio::awaitable<Result<void, HandlerFailure>> finalize_client_registration(PendingRegistration registration,
                                                                                  const HandlerContext& context) {
    // Read before anything is created, so a failure here leaves no new client behind.
    auto current = co_await context.client_state->get_client_state();
    if (!current) co_return fail(failure_of(current.error()));
    std::int32_t client_id = 0;
    {
        // Held across the awaits so that no other holder comes between creating the client and
        // making it current. The block ends before register_client, which locks again.
        auto guard = co_await context.clients_lock->lock();
        auto created = context.clients->create_client(registration.name, current->profile_id, current->board_id);
        if (!created) co_return fail(failure_of(created.error()));
        client_id = created->id;
        auto made_current = co_await context.client_state->set_current_client_id(client_id);
        if (!made_current) co_return fail(failure_of(made_current.error()));
        // Logs its own failure; the client exists either way.
        co_await context.notifier->broadcast_clients_changed();
    }
    co_return co_await register_client(client_id, context, registration.connection_id);
}

boost::asio::awaitable<void> notify_clients_changed(const HandlerContext& context) {
    // Waits for a change in progress under the lock; the broadcast is only started while it is
    // held.
    auto guard = co_await context.clients_lock->lock();
    context.notifier->spawn_clients_changed();
}

boost::asio::awaitable<Result<void, HandlerFailure>> ClientRegistrar::finalize_client_registration(
    PendingRegistration registration) {
    // `server::` is needed: inside the class the plain name finds this one-argument member, which
    // hides the free function.
    co_return co_await server::finalize_client_registration(std::move(registration), context_);
}

boost::asio::awaitable<void> ClientRegistrar::notify_clients_changed() {
    co_await server::notify_clients_changed(context_);
}

}  // namespace quorvane::server
