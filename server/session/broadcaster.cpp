/*
 * Turns an outbound message into JSON text and hands it to connections found in the registry. A
 * broadcast serializes once, copies the senders out and gives each the same shared text; a message
 * for one client looks up its connection first. When a send returns false, the connection's id
 * goes to a separate task that removes it from the registry, so the sending code does not wait for
 * the removal. The free functions below only produce text.
 */
#include "server/session/broadcaster.hpp"

#include "kit/async/spawn.hpp"
#include "kit/log/log.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/session/live_session_registry.hpp"

namespace quorvane::server {
namespace {

constexpr auto broadcaster_target = "server::session::broadcaster";

// Takes both arguments by value, because the coroutine runs on after the call that spawned it has
// returned. An id that was removed in the meantime does no harm: its erasures find nothing.
boost::asio::awaitable<void> remove_stale(std::shared_ptr<LiveSessionRegistry> registry,
                                          std::vector<ConnectionId> stale) {
    log::info(broadcaster_target, "Spawning cleanup for disconnected clients", {{"count", stale.size()}});
    registry->write([&](SessionMaps& maps) {
        for (const auto& connection_id : stale) (void)maps.remove_connection(connection_id);
    });
    co_return;
}

}  // namespace

SessionBroadcaster::SessionBroadcaster(std::shared_ptr<LiveSessionRegistry> registry, async::LoopExecutor executor)
    : registry_(std::move(registry)), executor_(executor.get()) {}

boost::asio::awaitable<void> SessionBroadcaster::broadcast_to_clients(ClientOutboundMessage message,
                                                                      std::optional<std::string> first) const {
    auto text = serialize_client_message(message);
    if (!text) co_return;
    const OutboundText shared = share_text(std::move(*text));
    std::optional<ConnectionId> first_id;
    if (first) first_id.emplace(std::move(*first));
    // Points into `first_id`, which must stay alive through both visits below; null means that no
    // connection goes first.
    const ConnectionId* const first_named = first_id ? &*first_id : nullptr;
    // A send may write to the socket, so the senders are copied out and the registry's lock is
    // let go first. The buffer is the thread's own and keeps its room from one broadcast to the
    // next; taken out while in use, so a broadcast from inside a send gets a fresh one.
    thread_local std::vector<OutboundSender> spare_targets;
    // No `co_await` may come between here and the hand-back at the end: the coroutine could resume
    // on another thread and return the buffer there.
    std::vector<OutboundSender> targets = std::move(spare_targets);
    targets.clear();
    registry_->read([&](const SessionMaps& maps) {
        maps.visit_client_outbounds(first_named, [&](const ConnectionId&, const OutboundSender& outbound) {
            targets.push_back(outbound);
        });
    });
    bool any_failed = false;
    for (auto& target : targets) {
        if (target.send(shared)) {
            // `same_channel` is false for a sender that was given up, so only the failed ones can
            // match below. With targets A, B and C and a failure at B, only B still holds its
            // channel.
            target.reset();
        } else {
            any_failed = true;
        }
    }
    if (any_failed) {
        // Rare: the connections whose sends failed are found again by their channels.
        std::vector<ConnectionId> stale;
        // The first pass kept no ids. A connection removed since then is not found here, so
        // `stale` can stay empty.
        registry_->read([&](const SessionMaps& maps) {
            maps.visit_client_outbounds(first_named, [&](const ConnectionId& connection_id, const OutboundSender& outbound) {
                for (const auto& failed : targets) {
                    if (failed.same_channel(outbound)) {
                        stale.push_back(connection_id);
                        break;
                    }
                }
            });
        });
        if (!stale.empty()) spawn_cleanup(std::move(stale));
    }
    // The senders must go before the buffer is kept: each counts as an open sending end, and one
    // left behind would keep its writer from seeing the channel end.
    targets.clear();
    spare_targets = std::move(targets);
}

boost::asio::awaitable<void> SessionBroadcaster::send_to_client(std::string client_uuid,
                                                                ClientOutboundMessage message) const {
    auto target = registry_->read([&](const SessionMaps& maps) { return maps.client_outbound(client_uuid); });
    if (!target) co_return;
    const auto text = serialize_client_message(message);
    if (!text) co_return;
    if (!target->second.send(*text)) spawn_cleanup({target->first});
}

// The task holds its own reference to the registry, so it does not need this broadcaster to stay
// alive.
void SessionBroadcaster::spawn_cleanup(std::vector<ConnectionId> stale) const {
    async::spawn(executor_, remove_stale(registry_, std::move(stale)), "stale client cleanup");
}

std::optional<std::string> serialize_client_message(const ClientOutboundMessage& message) {
    auto text = serialize_client_outbound(message);
    if (!text) {
        log::error(broadcaster_target, "Failed to serialize client message", {{"error", text.error().message}});
        return std::nullopt;
    }
    return std::move(*text);
}

Result<std::string, std::string> client_message_text(const ClientOutboundMessage& message) {
    auto text = serialize_client_outbound(message);
    if (!text) return fail(std::move(text.error().message));
    return std::move(*text);
}

Result<std::string, std::string> response_text_for_role(ConnectionRole role, const std::string& request_id,
                                                        json::Value payload) {
    OutboundResponse response{OutboundResponse::GetPluginSettings{std::move(payload)}};
    // Starts as a failure, so a role outside the enum returns an error instead of an empty text.
    Result<std::string, OutboundWriteError> text = fail(OutboundWriteError{});
    switch (role) {
        case ConnectionRole::Plugin:
            text = serialize_plugin_outbound(
                PluginOutboundMessage{PluginOutboundMessage::Response{request_id, std::move(response)}});
            break;
        case ConnectionRole::Editor:
            text = serialize_editor_outbound(
                EditorOutboundMessage{EditorOutboundMessage::Response{request_id, std::move(response)}});
            break;
        case ConnectionRole::Client:
            text = serialize_client_outbound(
                ClientOutboundMessage{ClientOutboundMessage::Response{request_id, std::move(response)}});
            break;
    }
    if (!text) return fail(std::move(text.error().message));
    return std::move(*text);
}

}  // namespace quorvane::server
