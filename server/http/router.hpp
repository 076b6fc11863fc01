#pragma once

// The HTTP router: four static-folder routes, each adding its own response header, and the
// three WebSocket routes. Anything else is not found.
//
// | path          | serves                                                    | added header                        |
// | /client/...   | the web client folder                                     | Cache-Control: no-store             |
// | /plugin/...   | development, then installed, then built-in plugin folders | Access-Control-Allow-Origin: null   |
// | /files/...    | the stored files folder                                   | Access-Control-Allow-Origin: *      |
// | /icons/...    | the icons folder                                          | Access-Control-Allow-Origin: *      |
// | /ws/client, /ws/plugin, /ws/editor: GET upgrades                                                        |

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message_generator.hpp>

#include "server/http/http_folders.hpp"
#include "server/http/peer.hpp"
#include "server/http/static_folder.hpp"
#include "server/http/ws_upgrade.hpp"
#include "server/session/server_state.hpp"

namespace quorvane::server {

// A plain HTTP answer, or an upgrade to run.
using RouteOutcome = std::variant<boost::beast::http::message_generator, UpgradePlan>;

// What a served connection asks about each request; the LAN router and the control channel's.
class RequestRoutes {
public:
    virtual ~RequestRoutes() = default;
    // Answers one request from `peer`. The request must outlive the call.
    [[nodiscard]] virtual boost::asio::awaitable<RouteOutcome> route(const HttpRequest& request,
                                                                     PeerAddress peer) const = 0;
    // The state an upgraded connection runs with; none for routes that never upgrade.
    [[nodiscard]] virtual std::shared_ptr<ServerState> upgrade_state() const = 0;
    // Asked once per connection, at accept, before anything is read: empty when the connection
    // may be served, otherwise why it is closed unanswered.
    [[nodiscard]] virtual std::string refusal_at_accept(const boost::asio::ip::tcp::socket& socket) const {
        (void)socket;
        return {};
    }
};

class HttpRouter final : public RequestRoutes {
public:
    HttpRouter(std::shared_ptr<ServerState> state, HttpFolders folders);

    [[nodiscard]] boost::asio::awaitable<RouteOutcome> route(const HttpRequest& request,
                                                             PeerAddress peer) const override;
    [[nodiscard]] std::shared_ptr<ServerState> upgrade_state() const override { return state_; }

    [[nodiscard]] const std::shared_ptr<ServerState>& state() const { return state_; }

private:
    struct StaticRoute {
        std::string prefix;
        // Asked in order; the first that holds the file serves it.
        std::vector<std::filesystem::path> folders;
        FolderLayout layout = FolderLayout::Plain;
        std::string header_name;
        std::string header_value;
    };

    [[nodiscard]] boost::beast::http::message_generator serve_static(const StaticRoute& route,
                                                                     const HttpRequest& request,
                                                                     std::string_view path_below_mount) const;

    std::shared_ptr<ServerState> state_;
    // This machine's names, which a request's Host may use besides addresses and "localhost".
    std::vector<std::string> own_names_;
    std::vector<StaticRoute> static_routes_;
};

// Builds the router over the shared state and the folders.
[[nodiscard]] std::shared_ptr<const HttpRouter> build_http_router(std::shared_ptr<ServerState> state,
                                                                  HttpFolders folders);

}  // namespace quorvane::server
