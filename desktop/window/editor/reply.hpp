#pragma once

// The HTTP side of the editor host: its message types and the plain answer every route gives
// for a refusal or a short text. Only the host's own files include this.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace quorvane::desktop::editor {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Header = http::request_header<>;

// Decoded once; a NUL would cut the path short in the system calls, so it is refused.
[[nodiscard]] std::optional<std::string> decode_target(std::string_view text);

// For a request whose body is read or not yet: only its head is used.
template <typename Message>
Response plain_response(const Message& request, http::status status, std::string body = {}) {
    Response response(status, request.version());
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = std::move(body);
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

}  // namespace quorvane::desktop::editor
