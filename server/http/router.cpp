/*
 * Turns one parsed request into either a finished HTTP response or a plan for a WebSocket upgrade.
 * The Host check comes first, then the static mounts in table order, then the three exact
 * WebSocket paths. Static requests go through path splitting and a search of the mount's folders,
 * while upgrade requests pass the handshake check before the handler for their kind decides. The
 * route table and host names are filled in by the constructor and only read afterwards, through
 * const methods.
 */
#include "server/http/router.hpp"

#include <boost/beast/core/file.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/string_body.hpp>

#include "kit/content_type.hpp"
#include "kit/regular_file.hpp"
#include "server/http/host_check.hpp"

namespace quorvane::server {
namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

// With no '?', find gives npos and substr keeps the whole target.
std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find('?'));
}

// The part of the target below `prefix`, when the target is the prefix or lies below it.
std::optional<std::string_view> below_mount(std::string_view target, std::string_view prefix) {
    const std::string_view path = path_of(target);
    if (!path.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = path.substr(prefix.size());
    // The prefix must end at a segment border: for "/client", the target "/clients/a" leaves "s/a"
    // and is no match, while "/client/a" leaves "/a".
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    // Cut from the target, not the path, so the query stays on: "/client/a?v=2" gives "/a?v=2",
    // and split_request_path drops the query later.
    return target.substr(prefix.size());
}

template <typename Response>
void finish(Response& response, const HttpRequest& request, std::string_view header_name, std::string_view header_value) {
    // An empty name means that no extra header is wanted, as for answers outside the static
    // mounts.
    if (!header_name.empty()) response.set(header_name, header_value);
    response.keep_alive(request.keep_alive());
}

http::message_generator plain(http::status status, const HttpRequest& request, std::string body,
                              std::string_view header_name = {}, std::string_view header_value = {}) {
    auto response = text_response(status, request.version(), std::move(body));
    finish(response, request, header_name, header_value);
    // A HEAD answer carries the same status and headers but no body, so the fields are copied onto
    // an empty-bodied response.
    if (request.method() == http::verb::head) {
        http::response<http::empty_body> head(response.result(), response.version());
        for (const auto& field : response) head.set(field.name_string(), field.value());
        head.keep_alive(request.keep_alive());
        return head;
    }
    return response;
}

http::message_generator method_not_allowed(const HttpRequest& request, std::string_view allowed,
                                           std::string_view header_name = {}, std::string_view header_value = {}) {
    auto response = text_response(http::status::method_not_allowed, request.version(), "Method Not Allowed");
    response.set(http::field::allow, allowed);
    finish(response, request, header_name, header_value);
    return response;
}

}  // namespace

// The host names are collected once, here, so a later change of the machine's name is not noticed
// by this router.
HttpRouter::HttpRouter(std::shared_ptr<ServerState> state, HttpFolders folders)
    : state_(std::move(state)), own_names_(own_host_names()) {
    const fs::path installed_plugins = folders.app_data / "plugins";
    const fs::path stored_files = folders.app_data / "files";
    const fs::path icons = folders.app_data / "icons";
    static_routes_.push_back({"/client", {folders.client}, FolderLayout::Plain, "Cache-Control", "no-store"});
    // Folder order is precedence: a file in the development folder hides one with the same path in
    // the installed or built-in folder. The search goes file by file, so a plugin present in two
    // folders can be served from both.
    static_routes_.push_back({"/plugin",
                              {folders.development_plugins, installed_plugins, folders.builtin_plugins},
                              FolderLayout::PerPlugin,
                              "Access-Control-Allow-Origin",
                              "null"});
    static_routes_.push_back({"/files", {stored_files}, FolderLayout::Plain, "Access-Control-Allow-Origin", "*"});
    static_routes_.push_back({"/icons", {icons}, FolderLayout::Plain, "Access-Control-Allow-Origin", "*"});
}

// The mount's own header goes on refusals and not-found answers too, not just on files. A refused
// path gets the same answer as a missing file, so the client cannot tell the two apart.
http::message_generator HttpRouter::serve_static(const StaticRoute& route, const HttpRequest& request,
                                                 std::string_view path_below_mount) const {
    const bool head = request.method() == http::verb::head;
    if (request.method() != http::verb::get && !head) {
        return method_not_allowed(request, "GET, HEAD", route.header_name, route.header_value);
    }
    const auto not_found = [&] {
        return plain(http::status::not_found, request, "Not Found", route.header_name, route.header_value);
    };
    const auto segments = split_request_path(path_below_mount);
    if (!segments) return not_found();
    for (const auto& folder : route.folders) {
        const auto found = find_static_file(folder, *segments, route.layout);
        if (!found) continue;
        auto opened = open_regular_file(*found);
        // The file may vanish or become unreadable after the lookup; the next folder then gets its
        // turn.
        if (!opened) continue;
        // Taken from the resolved path, so a request for a folder gets the type of its index.html,
        // and a link the type of its target.
        const std::string_view type = content_type_for(*found);
        if (head) {
            http::response<http::empty_body> response(http::status::ok, request.version());
            response.set(http::field::content_type, type);
            // HEAD announces the size that a GET would send, although no body follows.
            response.content_length(opened->size());
            finish(response, request, route.header_name, route.header_value);
            return response;
        }
        http::response<http::file_body> response(http::status::ok, request.version());
        boost::beast::file file;
        // The descriptor passes to the Beast file, which closes it from here on, also when the
        // reset below fails.
        file.native_handle(opened->release());
        boost::system::error_code error;
        response.body().reset(std::move(file), error);
        if (error) continue;
        response.set(http::field::content_type, type);
        response.content_length(opened->size());
        finish(response, request, route.header_name, route.header_value);
        return response;
    }
    return not_found();
}

// A coroutine that keeps only a reference to the request, so the caller must hold the request
// until the await completes.
boost::asio::awaitable<RouteOutcome> HttpRouter::route(const HttpRequest& request, PeerAddress peer) const {
    // A request without a Host comes from no browser, so no rebinding page can send it.
    if (const auto host = request.find(http::field::host);
        host != request.end() && !is_allowed_host(host->value(), own_names_)) {
        auto refusal = text_response(http::status::forbidden, request.version(), "Host not allowed");
        refusal.keep_alive(false);
        co_return http::message_generator(std::move(refusal));
    }
    const std::string_view target = request.target();
    for (const auto& route : static_routes_) {
        // The first matching mount decides; a file missing there is answered as not found without
        // trying later routes.
        if (const auto rest = below_mount(target, route.prefix)) co_return serve_static(route, request, *rest);
    }

    const std::string_view path = path_of(target);
    // Compared whole, with the query left out: "/ws/client?x=1" matches, "/ws/client/" does not.
    const bool client = path == "/ws/client";
    const bool plugin = path == "/ws/plugin";
    const bool editor = path == "/ws/editor";
    if (!client && !plugin && !editor) co_return plain(http::status::not_found, request, "Not Found");
    if (request.method() != http::verb::get) co_return method_not_allowed(request, "GET");
    // Runs before the upgrade handlers, so a request that is no valid WebSocket opening never
    // reaches their credential checks.
    if (auto refusal = check_opening_handshake(request)) {
        refusal->keep_alive(false);
        co_return http::message_generator(std::move(*refusal));
    }

    // Built once for whichever handler runs; the client's answers directly, while the plugin and
    // editor handlers are awaited and also get the server state.
    UpgradeRequest upgrade = upgrade_request_of(request, peer);
    std::optional<UpgradeAnswer> answer;
    if (client) {
        answer.emplace(client_ws_upgrade(std::move(upgrade)));
    } else if (plugin) {
        answer.emplace(co_await plugin_ws_upgrade(std::move(upgrade), state_));
    } else {
        answer.emplace(co_await editor_ws_upgrade(std::move(upgrade), state_));
    }
    if (auto* refusal = std::get_if<TextResponse>(&*answer)) {
        // A refused upgrade ends the connection, whatever the request asked about keep-alive.
        refusal->keep_alive(false);
        co_return http::message_generator(std::move(*refusal));
    }
    co_return std::get<UpgradePlan>(std::move(*answer));
}

std::shared_ptr<const HttpRouter> build_http_router(std::shared_ptr<ServerState> state, HttpFolders folders) {
    return std::make_shared<const HttpRouter>(std::move(state), std::move(folders));
}

}  // namespace quorvane::server
