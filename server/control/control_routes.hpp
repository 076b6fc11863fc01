#pragma once

// The developer control channel's routes, all under "/control":
//
// | method      | path                          | plugin service operation               |
// | GET         | /development-links            | development_links                      |
// | POST        | /development-links            | development_link with the body's link  |
// | GET, DELETE | /development-links/{id}       | the link with that id / its removal    |
// | POST        | /plugins/{id}/start|stop|restart | start_plugin, stop_plugin, restart_plugin |
// | GET         | /plugins/{id}/status          | plugin_status                          |
//
// Only connections whose peer socket belongs to the user running Quorvane are served (looked up
// at accept; any other is closed unanswered), and only requests addressed to this channel ("Host: 127.0.0.1:<port>" or "localhost:<port>") and
// sent without an Origin are served, so no web page can drive it; nothing sends CORS headers.
// Every route checks the "x-quorvane-control-version" header; replies are compact JSON.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

#include "application/ports/plugin_catalog_port.hpp"
#include "application/ports/plugin_runtime_port.hpp"
#include "kit/log/line_throttle.hpp"
#include "kit/result.hpp"
#include "server/control/control_error.hpp"
#include "server/http/router.hpp"

namespace quorvane::application {
class PluginService;
}

namespace quorvane::server {

// What every handler receives.
struct ControlState {
    std::shared_ptr<application::PluginService> plugins;
};

class ControlRouter final : public RequestRoutes {
public:
    // `port` is the channel's own, which the Host header must name.
    ControlRouter(ControlState state, std::uint16_t port);

    [[nodiscard]] boost::asio::awaitable<RouteOutcome> route(const HttpRequest& request,
                                                             PeerAddress peer) const override;
    // The channel never upgrades.
    [[nodiscard]] std::shared_ptr<ServerState> upgrade_state() const override { return nullptr; }
    // Only the user running Quorvane may connect: the peer's owner is looked up at accept.
    [[nodiscard]] std::string refusal_at_accept(const boost::asio::ip::tcp::socket& socket) const override;

private:
    ControlState state_;
    std::uint16_t port_;
    mutable log::LineThrottle refusals_;
};

[[nodiscard]] std::shared_ptr<const ControlRouter> build_control_router(
    std::shared_ptr<application::PluginService> plugins, std::uint16_t port);

// Passes when the header's first value is 1 (also written "01" or "+1"); otherwise
// UnsupportedProtocolVersion with the missing-header or the unsupported-version message.
[[nodiscard]] Result<void, ControlError> check_control_version_header(const boost::beast::http::fields& headers);

// {"pluginId":..,"status":..,"error":null or {"code":..,"message":..}}; the error only when the
// state has both its code and its message.
[[nodiscard]] std::string plugin_status_view(std::string_view plugin_id, const application::PluginStatusEntry& state);
// {"packageId":..,"sourcePath":..,"builtPath":..,"state":..,"shadowing":..,"installed":..,"error":..}
void append_development_link_view(std::string& out, const application::DevelopmentLinkStatus& link);
[[nodiscard]] std::string development_link_view(const application::DevelopmentLinkStatus& link);

}  // namespace quorvane::server
