#pragma once

// Request and response calls from the host to a plugin over its live connection: a request
// carries a fresh id, waits a bounded time, and is answered by the plugin's response with that
// id. Every failure of an exchange is an absent result.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "kit/async/clock.hpp"
#include "kit/async/one_shot.hpp"
#include "kit/json/value.hpp"
#include "server/session/connection_id.hpp"

namespace quorvane::server {

struct PluginOutboundRequest;
struct PluginInboundResponse;
class LiveSessionRegistry;

class PluginRequestBroker {
public:
    virtual ~PluginRequestBroker() = default;

    // Ends the pending requests sent on this connection: their waiters see the reply closed.
    virtual void cancel_for_connection(const ConnectionId& connection_id) = 0;
};

// Ordered as the request variants and the response variants, so they compare directly.
enum class PluginRequestKind : std::uint8_t { ResolveSource = 0, ResolveOptions = 1, Trigger = 2 };

enum class PluginResponseOutcome : std::uint8_t { Delivered, Ignored, Foreign };

class RequestBroker final : public PluginRequestBroker {
public:
    // `clock` bounds the waits (a manual clock in tests).
    RequestBroker(std::shared_ptr<LiveSessionRegistry> registry, std::shared_ptr<async::Clock> clock);

    // The plugin's answer, or nothing (not connected, closed, cancelled, timed out).
    [[nodiscard]] boost::asio::awaitable<std::optional<json::Value>> send_plugin_request(
        std::string plugin_id, PluginOutboundRequest request, PluginRequestKind kind,
        std::chrono::steady_clock::duration timeout);
    // The plugin's live connection, for reports.
    [[nodiscard]] std::optional<ConnectionId> connection_for_plugin(const std::string& plugin_id) const;
    [[nodiscard]] PluginResponseOutcome deliver_response(const ConnectionId& connection_id,
                                                         const std::string& request_id,
                                                         PluginInboundResponse response);
    void remove_pending(const std::string& request_id);
    void cancel_for_connection(const ConnectionId& connection_id) override;
    // Requests waiting for an answer now.
    [[nodiscard]] std::size_t pending_count() const;

private:
    struct Pending {
        std::string plugin_id;
        ConnectionId connection_id;
        std::uint64_t spawn_generation = 0;
        async::OneShot<json::Value>::Sender reply;
        PluginRequestKind kind = PluginRequestKind::ResolveSource;
    };

    std::shared_ptr<LiveSessionRegistry> registry_;
    std::shared_ptr<async::Clock> clock_;
    // Never held across a wait; taken after the registry's lock when both are held.
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Pending> pending_;
};

}  // namespace quorvane::server
