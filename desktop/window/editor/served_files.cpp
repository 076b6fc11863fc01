/*
 * Serves files of the data and export folders as whole in-memory bodies. Both routes work alike:
 * decode the name, refuse shapes that could leave the folder, resolve the path with fs::canonical,
 * check that it lies below a permitted root, and only then read it. The refusals within a route
 * share one 404 answer, so the client does not learn the reason.
 */
#include "desktop/window/editor/served_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "desktop/window/editor/file_name.hpp"
#include "kit/content_type.hpp"
#include "kit/regular_file.hpp"
#include "kit/request_path.hpp"

namespace quorvane::desktop::editor {
namespace {

// 256 * 2^20 = 268435456 bytes; a file of exactly this size is still read.
constexpr std::size_t served_file_limit = std::size_t{256} << 20;

// Reads a regular file without following a final link; nothing for anything else.
std::optional<std::string> read_regular_file(const fs::path& path) {
    const auto opened = open_regular_file(path);
    if (!opened || opened->size() > served_file_limit) return std::nullopt;
    std::string content(static_cast<std::size_t>(opened->size()), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(opened->descriptor(), content.data() + done, content.size() - done);
        // A signal can interrupt the read before it takes anything, so EINTR tries again. A result
        // of 0 means the file became shorter after it was opened; giving nothing avoids a body
        // padded with NULs.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return content;
}

Response file_response(const Request& request, const std::string& bytes, std::string_view content_type) {
    Response response(http::status::ok, request.version());
    response.set(http::field::content_type, content_type);
    response.set("X-Content-Type-Options", "nosniff");
    // A stored SVG opened on its own must not run script with the page's origin.
    response.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
    response.set(http::field::cache_control, "no-cache");
    response.body() = bytes;
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

}  // namespace

Response asset_response(const State& state, const Request& request, std::string_view target) {
    const auto not_found = [&] {
        return plain_response(request, http::status::not_found, "asset not found");
    };
    const auto decoded = decode_target(target);
    // A leading slash must go before the join, since an absolute right side replaces the left one:
    // app_data / "/etc" is just "/etc".
    if (!decoded || decoded->empty() || decoded->front() == '/') return not_found();
    std::error_code error;
    // Resolves links and "..", so "files/../x" is judged as "x" in the data folder and not by its
    // first part. A path that does not exist fails here too.
    const auto path = fs::canonical(state.app_data / *decoded, error);
    if (error) return not_found();
    bool allowed = false;
    for (const char* folder : {"files", "icons"}) {
        // The root is resolved as well, so real paths are compared on both sides. A folder that is
        // missing is passed over, and the other can still match.
        const auto root = fs::canonical(state.app_data / folder, error);
        if (!error && lies_below(root, path)) allowed = true;
    }
    if (!allowed) return not_found();
    const auto bytes = read_regular_file(path);
    if (!bytes) return not_found();
    return file_response(request, *bytes, picture_content_type_for(path));
}

Response download_response(const State& state, const Request& request, std::string_view target) {
    const auto not_found = [&] { return plain_response(request, http::status::not_found, "file not found"); };
    const auto name = decode_target(target);
    // Tested after decoding, so "a%2Fb" is refused for its slash like "a/b".
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) {
        return not_found();
    }
    // Two codes are needed: a successful canonical clears the one it is given, so a shared code
    // would lose the first failure.
    std::error_code path_error;
    std::error_code root_error;
    const auto path = fs::canonical(state.exports / *name, path_error);
    const auto root = fs::canonical(state.exports, root_error);
    if (path_error || root_error || !lies_below(root, path)) return not_found();
    const auto bytes = read_regular_file(path);
    if (!bytes) return not_found();
    auto response = file_response(request, *bytes, "application/octet-stream");
    const auto offered = editor::portable_file_name(*name, "export", editor::download_name_limit);
    response.set(http::field::content_disposition, editor::attachment_disposition(offered));
    return response;
}

}  // namespace quorvane::desktop::editor
