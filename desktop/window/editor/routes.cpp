/*
 * Picks the answer for one request by its path, with the query cut off. The order matters:
 * "/session" comes first because a client without a session gets one there, then follow the guard
 * and the method check, and what is left is looked up as a page file.
 */
#include "desktop/window/editor/routes.hpp"

#include "desktop/window/editor/page_files.hpp"
#include "desktop/window/editor/served_files.hpp"
#include "desktop/window/editor/sessions.hpp"

namespace quorvane::desktop::editor {

bool guarded_path(std::string_view path) {
    return path == "/ipc" || path == "/upload" || path.starts_with("/asset/") ||
           path.starts_with("/download/");
}

Response route(State& state, const Request& request) {
    const std::string_view target = request.target();
    const auto query_at = target.find('?');
    const auto path = target.substr(0, query_at);
    const auto method = request.method();

    if (path == "/session") {
        if (method == http::verb::get) return session_status(state, request);
        if (method != http::verb::post) return plain_response(request, http::status::method_not_allowed);
        return session_response(state, request);
    }
    // Checked before the method, so a POST to "/asset/x" without a session gets 403 and not 405.
    if (guarded_path(path) && !authorized(state, request))
        return plain_response(request, http::status::forbidden, "forbidden");
    if (method != http::verb::get && method != http::verb::head) {
        return plain_response(request, http::status::method_not_allowed);
    }
    if (path == "/ipc")
        return plain_response(request, http::status::upgrade_required, "expected a WebSocket");
    // The prefix is 7 characters long, so "/asset/files/a.png" passes on "files/a.png".
    if (path.starts_with("/asset/")) return asset_response(state, request, path.substr(7));
    if (path.starts_with("/download/")) return download_response(state, request, path.substr(10));
    return page_response(state, request, path);
}

}  // namespace quorvane::desktop::editor
