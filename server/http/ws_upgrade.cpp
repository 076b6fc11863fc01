/*
 * Decides how a WebSocket upgrade request is answered: with a plain HTTP response, or with a plan
 * that holds the subprotocol, the message limit and what runs afterwards. The handlers work on an
 * UpgradeRequest, which owns copies of the few header values they need. The editor and plugin
 * handlers are coroutines that check the peer address, then the shape of the credentials, then the
 * API version, and consult the grants in the shared state for the final decision. From the
 * credentials check on, their refusals are still plans, with a Rejected completion. The client
 * handler is synchronous and looks at the origin alone.
 */
#include "server/http/ws_upgrade.hpp"

#include <algorithm>
#include <cctype>

#include <boost/beast/http/rfc7230.hpp>

#include "kit/log/log.hpp"
#include "server/http/subprotocol.hpp"
#include "server/socket/websocket.hpp"

namespace quorvane::server {
namespace {

namespace http = boost::beast::http;

constexpr auto http_target = "server::http";

// WebSocket leaves close codes 4000 to 4999 to applications, so these two cannot be confused with
// the protocol's own codes.
completion::Rejected authentication_failed() { return {4002, "AuthenticationFailed"}; }
completion::Rejected version_mismatch() { return {4003, "VersionMismatch"}; }

// The view points into `request`, which must outlive it. An absent header stays nullopt, distinct
// from one that is present but empty.
std::optional<std::string_view> protocols_of(const UpgradeRequest& request) {
    if (!request.protocols) return std::nullopt;
    return std::string_view(*request.protocols);
}

// Accepted and rejected upgrades both pass through here. The subprotocol is named only if the peer
// offered it, because a WebSocket client fails a connection whose response names one it did not
// ask for. An editor that offers just "quorvane-editor-v2" is therefore upgraded with no
// subprotocol before it is closed for its version.
UpgradePlan plan(const UpgradeRequest& request, const std::string& subprotocol, std::size_t message_limit,
                 UpgradeCompletion completion) {
    UpgradePlan result{.subprotocol = std::nullopt, .message_limit = message_limit, .completion = std::move(completion)};
    if (offers_subprotocol(protocols_of(request), subprotocol)) result.subprotocol = subprotocol;
    return result;
}

// A line about a refused upgrade: a few per window for each peer address, with the number held
// back for that address since its last one, as a peer can ask as fast as it can send.
void log_refusal(const ServerState& state, const UpgradeRequest& request, log::Level level, std::string_view message,
                 std::vector<log::Field> fields) {
    // The key is the address without the port, so a peer that reconnects from new ports keeps
    // drawing on the same allowance. An empty result drops the line; a count above zero is added
    // as a field.
    const auto held = state.upgrade_lines->admit(request.peer.address().to_string());
    if (!held) return;
    if (*held > 0) fields.emplace_back("suppressed_from_peer", *held);
    log::emit(level, http_target, message, std::move(fields));
}

TextResponse non_loopback(const UpgradeRequest& request) {
    return text_response(http::status::forbidden, request.http_version, "Non-loopback peer rejected");
}

std::string lower(std::string_view text) {
    std::string result(text);
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // signed char can hold.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// "host:port" with the port made explicit (80 when absent, as the server speaks plain HTTP).
std::optional<std::string> authority_with_port(std::string_view authority, std::string_view default_port) {
    if (authority.empty()) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 address has colons of its own, so its port is looked for only after the closing
    // bracket: "[::1]:8080" gives host "[::1]" and port "8080", while "[::1]" leaves the port
    // empty. The brackets stay part of the host. A missing ']' or any text after it that does not
    // start with ':' fails.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    // A missing port and an empty one, as in "example.com:", both take the default. With default
    // "80", "Example.com" becomes "example.com:80". Ports stay text, so callers compare them digit
    // for digit.
    if (port.empty()) port = default_port;
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return lower(host) + ":" + std::string(port);
}

}  // namespace

TextResponse text_response(http::status status, unsigned http_version, std::string body) {
    TextResponse response(status, http_version);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it has to follow the assignment of the body.
    response.prepare_payload();
    return response;
}

// Copies the values into strings, so the result does not depend on the lifetime of `request`; the
// coroutines can hold it while they are suspended. Headers that are absent stay nullopt, and a
// repeated header contributes its first value.
UpgradeRequest upgrade_request_of(const HttpRequest& request, const PeerAddress& peer) {
    UpgradeRequest result{
        .protocols = std::nullopt, .origin = std::nullopt, .host = std::nullopt, .http_version = request.version(), .peer = peer};
    if (const auto it = request.find(http::field::sec_websocket_protocol); it != request.end()) {
        result.protocols = std::string(it->value());
    }
    if (const auto it = request.find(http::field::origin); it != request.end()) result.origin = std::string(it->value());
    if (const auto it = request.find(http::field::host); it != request.end()) result.host = std::string(it->value());
    return result;
}

// Returns the refusal for the first check that fails, or nullopt when all of them pass. Each
// lookup is compared with end() before its value is read, so the order inside the conditions
// matters.
std::optional<TextResponse> check_opening_handshake(const HttpRequest& request) {
    const auto refuse = [&request](std::string why) {
        return text_response(http::status::bad_request, request.version(), std::move(why));
    };
    // Beast encodes the version as major times ten plus minor, so 11 is HTTP/1.1.
    if (request.version() != 11) return refuse("WebSocket upgrades need HTTP/1.1");
    if (request.method() != http::verb::get) return refuse("WebSocket upgrades need GET");
    if (request.find(http::field::host) == request.end()) return refuse("Missing Host");
    const auto connection = request.find(http::field::connection);
    // The header is a comma-separated list and its tokens are compared without regard to case, so
    // "keep-alive, Upgrade" passes. Comparing the whole value with "upgrade" would refuse it.
    if (connection == request.end() || !http::token_list{connection->value()}.exists("upgrade")) {
        return refuse("Missing Connection: upgrade");
    }
    const auto upgrade = request.find(http::field::upgrade);
    if (upgrade == request.end() || !http::token_list{upgrade->value()}.exists("websocket")) {
        return refuse("Missing Upgrade: websocket");
    }
    const auto key = request.find(http::field::sec_websocket_key);
    // The key is the Base64 form of 16 bytes, which takes 24 characters; hence the upper bound.
    if (key == request.end() || key->value().empty() || key->value().size() > 24) {
        return refuse("Missing or malformed Sec-WebSocket-Key");
    }
    const auto version = request.find(http::field::sec_websocket_version);
    if (version == request.end()) return refuse("Missing Sec-WebSocket-Version");
    if (version->value() != "13") {
        // This refusal differs from the others: status 426 together with the version header tells
        // the client which version to retry with.
        auto response = text_response(http::status::upgrade_required, request.version(), "Unsupported WebSocket version");
        response.set(http::field::sec_websocket_version, "13");
        return response;
    }
    return std::nullopt;
}

bool origin_matches_host(const std::optional<std::string>& origin, const std::optional<std::string>& host) {
    if (!origin) return true;
    if (!host) return false;
    std::string_view text = *origin;
    std::string_view default_port;
    if (lower(text.substr(0, 7)) == "http://") {
        text.remove_prefix(7);
        default_port = "80";
    } else if (lower(text.substr(0, 8)) == "https://") {
        text.remove_prefix(8);
        default_port = "443";
    } else {
        // "null" and every other scheme: not a page this server served.
        return false;
    }
    if (const auto slash = text.find('/'); slash != std::string_view::npos) text = text.substr(0, slash);
    const auto origin_authority = authority_with_port(text, default_port);
    const auto host_authority = authority_with_port(*host, "80");
    // Both values must be present before they are compared, since two empty optionals are equal
    // and two unreadable authorities would otherwise match.
    return origin_authority && host_authority && *origin_authority == *host_authority;
}

UpgradeAnswer client_ws_upgrade(UpgradeRequest request) {
    // The web client is served by this server; a page of another origin must not reach in.
    if (!origin_matches_host(request.origin, request.host)) {
        return text_response(http::status::forbidden, request.http_version, "Origin not allowed");
    }
    // The client's subprotocol header is not consulted, so the response names none.
    return UpgradePlan{.subprotocol = std::nullopt, .message_limit = client_message_limit,
                       .completion = completion::Client{}};
}

// `request` and `state` are taken by value so that the coroutine frame owns them across the
// co_await; the views that protocols_of makes point into that copy.
boost::asio::awaitable<UpgradeAnswer> editor_ws_upgrade(UpgradeRequest request, std::shared_ptr<ServerState> state) {
    const std::string peer = peer_text(request.peer);
    const std::string subprotocol = editor_subprotocol();
    // Comes first, so a remote peer gets a plain 403 before its header is parsed or the grants are
    // asked.
    if (!is_loopback_peer(request.peer.address())) {
        log_refusal(*state, request, log::Level::Warn, "Editor rejected: non-loopback peer", {{"peer", peer}});
        co_return non_loopback(request);
    }
    const auto credentials = parse_editor_subprotocol(protocols_of(request));
    if (!credentials) {
        log_refusal(*state, request, log::Level::Warn, "Editor rejected: missing subprotocol credentials",
                    {{"peer", peer}});
        co_return plan(request, subprotocol, editor_message_limit, authentication_failed());
    }
    // Decided before the grant lookup, so a wrong version is answered with 4003 whether or not the
    // token is known.
    if (credentials->api_version != SUPPORTED_API_VERSION) {
        log_refusal(*state, request, log::Level::Warn, "Editor rejected: unsupported API version",
                    {{"peer", peer}, {"api_version", credentials->api_version}});
        co_return plan(request, subprotocol, editor_message_limit, version_mismatch());
    }
    const auto granted = co_await state->grants->check_editor_grant(credentials->token, credentials->api_version);
    if (!granted) {
        log_refusal(*state, request, log::Level::Warn, "Editor rejected: invalid credentials", {{"peer", peer}});
        co_return plan(request, subprotocol, editor_message_limit, authentication_failed());
    }
    co_return plan(request, subprotocol, editor_message_limit,
                   completion::Editor{.token = credentials->token, .api_version = credentials->api_version});
}

// Follows the same order as editor_ws_upgrade, but a refused token is also looked up, so that the
// failure can be recorded for the plugin it was granted to. An unknown token leads to no such
// record, only to the refusal.
boost::asio::awaitable<UpgradeAnswer> plugin_ws_upgrade(UpgradeRequest request, std::shared_ptr<ServerState> state) {
    const std::string peer = peer_text(request.peer);
    const std::string subprotocol = plugin_subprotocol();
    if (!is_loopback_peer(request.peer.address())) {
        log_refusal(*state, request, log::Level::Warn, "Plugin rejected: non-loopback peer", {{"peer", peer}});
        co_return non_loopback(request);
    }
    const auto credentials = parse_plugin_subprotocol(protocols_of(request));
    if (!credentials) {
        log_refusal(*state, request, log::Level::Warn, "Plugin rejected: missing subprotocol credentials",
                    {{"peer", peer}});
        co_return plan(request, subprotocol, plugin_message_limit, authentication_failed());
    }
    // `has_token` can be the constant true because parsing succeeds only with a token. The token
    // itself is kept out of the log.
    log::info(http_target, "Plugin WS upgrade request",
              {{"peer", peer}, {"has_token", true}, {"api_version", credentials->api_version}});

    if (credentials->api_version != SUPPORTED_API_VERSION) {
        // The lookup goes by token alone, without the presented version, as that version is
        // already known to be unsupported. The version named in the recorded message is the one
        // stored in the grant.
        const auto grant = co_await state->grants->grant_for_token(credentials->token);
        if (grant) {
            co_await state->plugins->record_auth_failure(
                grant->plugin_id, grant->spawn_generation, "VERSION_MISMATCH",
                "Plugin presented an unsupported API version (expected " + std::to_string(grant->api_version) + ")");
        }
        log_refusal(*state, request, log::Level::Warn, "Plugin rejected: unsupported API version",
                    {{"api_version", credentials->api_version}});
        co_return plan(request, subprotocol, plugin_message_limit, version_mismatch());
    }

    const auto valid = co_await state->grants->validate_plugin_token(credentials->token, credentials->api_version);
    if (valid) {
        log::info(http_target, "Plugin WS upgrade accepted, starting handshake");
        co_return plan(request, subprotocol, plugin_message_limit,
                       completion::Plugin{.token = credentials->token, .api_version = credentials->api_version});
    }
    // Validation gives no grant to work with, so the token is looked up again to find which plugin
    // the failure belongs to. The record is awaited before the answer is returned, so the failure
    // is handed over before the peer can be told to close.
    const auto grant = co_await state->grants->grant_for_token(credentials->token);
    if (grant) {
        co_await state->plugins->record_auth_failure(grant->plugin_id, grant->spawn_generation, "AUTHENTICATION_FAILED",
                                                     "Plugin credentials were rejected");
    }
    log_refusal(*state, request, log::Level::Warn, "Plugin rejected: invalid or missing credentials", {});
    co_return plan(request, subprotocol, plugin_message_limit, authentication_failed());
}

}  // namespace quorvane::server
