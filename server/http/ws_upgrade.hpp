#pragma once

// The checks that run on a WebSocket upgrade request before any frame is exchanged, and what
// the answer is: a plain HTTP refusal, or the upgrade with the completion to run after it.
// Only a peer that is not local (and a client page from another origin) is refused before the
// upgrade; every other refusal upgrades and then closes with a code the peer can read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/http/peer.hpp"
#include "server/session/server_state.hpp"

namespace quorvane::server {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using TextResponse = boost::beast::http::response<boost::beast::http::string_body>;

// What runs on the connection once it is upgraded.
namespace completion {
struct Client {};
struct Plugin {
    std::string token;
    std::uint32_t api_version = 0;
};
struct Editor {
    std::string token;
    std::uint32_t api_version = 0;
};
// The handler refused the request after deciding to upgrade: close with this frame.
struct Rejected {
    std::uint16_t code = 0;
    std::string reason;
};
}  // namespace completion

using UpgradeCompletion = std::variant<completion::Client, completion::Plugin, completion::Editor, completion::Rejected>;

struct UpgradePlan {
    // The subprotocol the 101 response names.
    std::optional<std::string> subprotocol;
    // The largest message the connection reads.
    std::size_t message_limit = 0;
    UpgradeCompletion completion;
};

using UpgradeAnswer = std::variant<TextResponse, UpgradePlan>;

// The parts of the request the handlers read.
struct UpgradeRequest {
    // The first Sec-WebSocket-Protocol header.
    std::optional<std::string> protocols;
    std::optional<std::string> origin;
    std::optional<std::string> host;
    unsigned http_version = 11;
    PeerAddress peer;
};

[[nodiscard]] UpgradeRequest upgrade_request_of(const HttpRequest& request, const PeerAddress& peer);

// The standard opening handshake (GET, HTTP/1.1, Host, Connection: upgrade, Upgrade: websocket,
// Sec-WebSocket-Key, Sec-WebSocket-Version 13); the refusal when the request breaks it.
[[nodiscard]] std::optional<TextResponse> check_opening_handshake(const HttpRequest& request);

// True when the request carries no Origin, or one whose host and port are the request's Host.
[[nodiscard]] bool origin_matches_host(const std::optional<std::string>& origin, const std::optional<std::string>& host);

[[nodiscard]] UpgradeAnswer client_ws_upgrade(UpgradeRequest request);
[[nodiscard]] boost::asio::awaitable<UpgradeAnswer> editor_ws_upgrade(UpgradeRequest request,
                                                                      std::shared_ptr<ServerState> state);
[[nodiscard]] boost::asio::awaitable<UpgradeAnswer> plugin_ws_upgrade(UpgradeRequest request,
                                                                      std::shared_ptr<ServerState> state);

// A plain-text answer.
[[nodiscard]] TextResponse text_response(boost::beast::http::status status, unsigned http_version, std::string body);

}  // namespace quorvane::server
