/*
 * Matches each plugin request with its response through one-shot channels. Sending stores the
 * channel's sender in pending_ under the request id and then suspends on the receiver; an arriving
 * response is checked against that entry and completes it. Whichever comes first of a matching
 * response, the end of the connection or the waiter's own withdrawal takes the entry out, so the
 * later ones find nothing. Senders are used or destroyed only after mutex_ is released.
 */
#include "server/plugin_request.hpp"

#include "kit/async/timeout.hpp"
#include "kit/uuid.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/messages/plugin_messages.hpp"
#include "server/session/live_session_registry.hpp"

namespace quorvane::server {
namespace {

json::Value answer_of(PluginInboundResponse response) {
    return std::visit([](auto& variant) -> json::Value {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, PluginInboundResponse::ResolveSource>) return std::move(variant.value);
        if constexpr (std::is_same_v<T, PluginInboundResponse::ResolveOptions>) return std::move(variant.options);
        if constexpr (std::is_same_v<T, PluginInboundResponse::Trigger>) return std::move(variant.produces);
    }, response.value);
}

}  // namespace

RequestBroker::RequestBroker(std::shared_ptr<LiveSessionRegistry> registry, std::shared_ptr<async::Clock> clock)
    : registry_(std::move(registry)), clock_(std::move(clock)) {}

boost::asio::awaitable<std::optional<json::Value>> RequestBroker::send_plugin_request(
    std::string plugin_id, PluginOutboundRequest request, PluginRequestKind kind,
    std::chrono::steady_clock::duration timeout) {
    std::string request_id = new_uuid_v4();
    const PluginOutboundMessage message{PluginOutboundMessage::Request{request_id, std::move(request)}};
    auto text = serialize_plugin_outbound(message);
    // Serialising comes before the entry is made, so a failure here leaves nothing to clean up.
    if (!text) co_return std::nullopt;

    auto channel = async::OneShot<json::Value>::make();
    auto& sender = channel.first;
    auto& receiver = channel.second;
    // Looked up and entered under the registry's read lock, so a connection that ends meanwhile
    // is cancelled after the entry exists.
    auto outbound = registry_->read([&](const SessionMaps& maps) -> std::optional<OutboundSender> {
        auto route = maps.plugin_route(plugin_id);
        if (!route) return std::nullopt;
        std::lock_guard lock(mutex_);
        // The entry becomes the sender's only owner, so erasing it closes the channel. Recording
        // the route's connection and generation ties the answer to this one connection, not to a
        // later one of the same plugin.
        pending_.insert_or_assign(request_id, Pending{plugin_id, route->connection_id, route->spawn_generation,
                                                      std::move(sender), kind});
        return std::move(route->outbound);
    });
    if (!outbound) co_return std::nullopt;
    // The entry already exists, so even an immediate response finds it. A failed send must remove
    // it by hand, because the guard below is not yet in place.
    if (!outbound->send(std::move(*text))) {
        remove_pending(request_id);
        co_return std::nullopt;
    }
    outbound.reset();

    // Removes the entry however the wait ends, also when the caller abandons it.
    struct Withdraw {
        // A raw pointer: the broker has to outlive every suspended request.
        RequestBroker* broker;
        const std::string& id;
        ~Withdraw() { broker->remove_pending(id); }
    } withdraw{this, request_id};
    auto answer = co_await async::with_timeout(*clock_, receiver.receive(), timeout);
    // The outer optional is empty on timeout, the inner one when the sender was dropped. A JSON
    // null answer is still a value and is returned.
    if (!answer || !*answer) co_return std::nullopt;
    co_return std::move(**answer);
}

std::optional<ConnectionId> RequestBroker::connection_for_plugin(const std::string& plugin_id) const {
    // A snapshot: the connection may have ended by the time the caller uses the id.
    return registry_->read([&](const SessionMaps& maps) -> std::optional<ConnectionId> {
        auto route = maps.plugin_route(plugin_id);
        if (!route) return std::nullopt;
        return route->connection_id;
    });
}

PluginResponseOutcome RequestBroker::deliver_response(const ConnectionId& connection_id,
                                                      const std::string& request_id,
                                                      PluginInboundResponse response) {
    std::optional<async::OneShot<json::Value>::Sender> reply;
    const PluginResponseOutcome outcome = registry_->read([&](const SessionMaps& maps) {
        const auto binding = maps.live_plugin_binding(connection_id);
        if (!binding) return PluginResponseOutcome::Ignored;
        std::lock_guard lock(mutex_);
        const auto found = pending_.find(request_id);
        if (found == pending_.end()) return PluginResponseOutcome::Ignored;
        const Pending& entry = found->second;
        // Another plugin's id gives Foreign; the right plugin on an outdated connection gives
        // Ignored. Both leave the entry, so the proper answer can still arrive.
        if (entry.plugin_id != binding->plugin_id) return PluginResponseOutcome::Foreign;
        // The kind's number must equal the variant index: a Trigger request (2) ignores a response
        // at index 1.
        if (entry.connection_id != connection_id || entry.spawn_generation != binding->spawn_generation ||
            static_cast<std::size_t>(entry.kind) != response.value.index()) {
            return PluginResponseOutcome::Ignored;
        }
        // Taking the sender and erasing under one lock lets a single response win; a duplicate
        // finds no entry and is Ignored.
        reply.emplace(std::move(found->second.reply));
        pending_.erase(found);
        return PluginResponseOutcome::Delivered;
    });
    // A waiter that has gone drops the value.
    if (reply) (void)reply->send(answer_of(std::move(response)));
    // Delivered means the response matched, even if its waiter had already gone.
    return outcome;
}

void RequestBroker::remove_pending(const std::string& request_id) {
    // Declared outside the locked block so that the sender is destroyed after unlocking; a waiter
    // woken by it calls back into this method, which locks mutex_ again.
    std::optional<Pending> removed;
    {
        std::lock_guard lock(mutex_);
        const auto found = pending_.find(request_id);
        if (found == pending_.end()) return;
        removed.emplace(std::move(found->second));
        pending_.erase(found);
    }
}

void RequestBroker::cancel_for_connection(const ConnectionId& connection_id) {
    std::vector<Pending> removed;
    {
        std::lock_guard lock(mutex_);
        for (auto entry = pending_.begin(); entry != pending_.end();) {
            if (entry->second.connection_id == connection_id) {
                removed.push_back(std::move(entry->second));
                // Erasing returns the next entry, so only the other branch advances.
                entry = pending_.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    // Dropping the senders wakes their waiters at once.
}

// Also counts a request whose text is still being sent, since it is entered first.
std::size_t RequestBroker::pending_count() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace quorvane::server
