#pragma once

// The open dialog's uploads: each one streamed into a private file of its own in the upload
// folder, whose path the page then hands to the command that takes the file.

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "desktop/window/editor/host_state.hpp"
#include "desktop/window/editor/reply.hpp"

namespace quorvane::desktop::editor {

// Streams an accepted upload into its private file; gives the response.
[[nodiscard]] net::awaitable<Response> receive_upload(std::shared_ptr<State> state, beast::tcp_stream& stream,
                                                      beast::flat_buffer& buffer,
                                                      http::request_parser<http::empty_body>& header,
                                                      std::string_view query);

}  // namespace quorvane::desktop::editor
