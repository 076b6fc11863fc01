/*
 * Answers requests for the page's own files from a table of brotli-packed assets. The path is
 * looked up first, then the headers are set, and the body is either the packed bytes or their
 * unpacked form, depending on what Accept-Encoding takes.
 */
#include "desktop/window/editor/page_files.hpp"

#include "desktop/window/editor/asset_table.hpp"
#include "desktop/window/editor/content_policy.hpp"
#include "kit/request_path.hpp"

namespace quorvane::desktop::editor {
namespace {

// Walks the comma-separated codings; the first one named br decides. For "gzip, br;q=0" the first
// round skips gzip and the second finds the parameter "q=0" and returns false.
bool accepts_brotli(const Request& request) {
    std::string_view accepted = request[http::field::accept_encoding];
    while (!accepted.empty()) {
        const auto end = accepted.find(',');
        auto coding = trim_blanks(accepted.substr(0, end));
        accepted = end == std::string_view::npos ? std::string_view() : accepted.substr(end + 1);
        const auto parameters = coding.find(';');
        const auto name = trim_blanks(coding.substr(0, parameters));
        if (name != "br") continue;
        // "br;q=0" refuses it.
        return parameters == std::string_view::npos || trim_blanks(coding.substr(parameters + 1)) != "q=0";
    }
    return false;
}

}  // namespace

Response page_response(const State& state, const Request& request, std::string_view path) {
    const auto* entry = editor::resolve_page_request(path);
    if (entry == nullptr) return plain_response(request, http::status::not_found, "asset not found");
    Response response(http::status::ok, request.version());
    response.set(http::field::content_type, entry->content_type);
    response.set("Content-Security-Policy", content_security_policy(state));
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    // One path has two possible bodies, so a cache must keep them apart by Accept-Encoding.
    response.set(http::field::vary, "Accept-Encoding");
    // index.html is checked again before a cached copy is used; the other files may be kept for
    // 31536000 seconds, which is 365 days.
    response.set(http::field::cache_control,
                 entry->path == "/index.html" ? "no-cache" : "max-age=31536000, immutable");
    if (accepts_brotli(request)) {
        response.set(http::field::content_encoding, "br");
        response.body().assign(reinterpret_cast<const char*>(entry->packed), entry->packed_size);
    } else {
        auto bytes = editor::unpack_asset(*entry);
        if (!bytes) return plain_response(request, http::status::internal_server_error, bytes.error());
        response.body() = std::move(*bytes);
    }
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    // Cleared only after prepare_payload, so a HEAD answer still carries the Content-Length of the
    // GET body.
    if (request.method() == http::verb::head) response.body().clear();
    return response;
}

}  // namespace quorvane::desktop::editor
