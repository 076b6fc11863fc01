/*
 * Stores one HTTP upload on disk: a new path is made from the query, the file is created, the body
 * is streamed into it, and the reply carries the path as JSON. The caller has already read the
 * header, so the body is read through a parser made from the header's parser, with the same
 * buffer. A failure after the file exists removes it before the error is answered or thrown.
 */
#include "desktop/window/editor/uploads.hpp"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>

#include "desktop/window/editor/file_name.hpp"
#include "kit/json/writer.hpp"
#include "kit/log/log.hpp"
#include "kit/uuid.hpp"

namespace quorvane::desktop::editor {
namespace {

// The stored name for an upload: "name=<wanted>" in the query, made safe.
fs::path upload_path(const State& state, std::string_view query) {
    std::string wanted;
    while (!query.empty()) {
        const auto end = query.find('&');
        const auto pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        if (pair.starts_with("name=")) {
            // The last "name=" that decodes wins: one that fails to decode leaves the earlier
            // value, and with none `wanted` stays empty.
            if (auto decoded = decode_target(pair.substr(5))) wanted = std::move(*decoded);
        }
    }
    // The name after "<uuid>-" still fits a file system's bound.
    const std::string prefix = new_uuid_v4() + "-";
    return state.uploads /
           (prefix + editor::portable_file_name(wanted, "upload", editor::file_name_limit - prefix.size()));
}

}  // namespace

net::awaitable<Response> receive_upload(std::shared_ptr<State> state, beast::tcp_stream& stream,
                                        beast::flat_buffer& buffer,
                                        http::request_parser<http::empty_body>& header,
                                        std::string_view query) {
    const auto path = upload_path(*state, query);
    // O_EXCL refuses a path that already exists, so one upload cannot overwrite another, and
    // O_CLOEXEC closes the descriptor in programs the process executes.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        log::error(log_target, "Failed to store an uploaded file",
                   {{"error", std::error_code(errno, std::generic_category()).message()}});
        auto response = plain_response(header.get(), http::status::internal_server_error,
                                       "the upload could not be stored");
        // The body is still unread, so the connection cannot go on to another request.
        response.keep_alive(false);
        co_return response;
    }
    // Takes over the header parser's state, so the replies below are built from parser.get() and
    // no longer from header.get().
    http::request_parser<http::file_body> parser(std::move(header));
    parser.body_limit(state->options.upload_limit);
    boost::system::error_code error;
    {
        beast::file file;
        file.native_handle(descriptor);
        parser.get().body().reset(std::move(file), error);
    }
    if (!error)
        co_await http::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, error));
    // Closed before the file is removed or its path is handed out.
    parser.get().body().close();
    if (error) {
        std::error_code ignored;
        fs::remove(path, ignored);
        // Only a body over the limit gets a reply here; other errors go to the caller.
        if (error != http::error::body_limit) throw boost::system::system_error(error);
        auto response = plain_response(parser.get(), http::status::payload_too_large, "too large");
        response.keep_alive(false);
        co_return response;
    }
    json::Object body;
    body.add("path", json::Value(path.string()));
    auto response = plain_response(parser.get(), http::status::ok, json::write(json::Value(std::move(body))));
    response.set(http::field::content_type, "application/json");
    co_return response;
}

}  // namespace quorvane::desktop::editor
