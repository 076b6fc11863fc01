/*
 * Accepts connections on the state's acceptor, closes those that refuse_unless_own_user turns
 * away, and serves each of the others in a coroutine on its own strand. There, requests are taken
 * one after another: headers are read and checked first, then the body is read under a limit
 * chosen by path, then the answer is written. An upgrade on "/ipc" leaves this loop for good and
 * hands the stream to run_page. The loops share State, whose connection count and stopped flag are
 * atomic because separate strands use them.
 */
#include "desktop/window/editor/connections.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "desktop/window/editor/page_socket.hpp"
#include "desktop/window/editor/reply.hpp"
#include "desktop/window/editor/routes.hpp"
#include "desktop/window/editor/sessions.hpp"
#include "desktop/window/editor/uploads.hpp"
#include "kit/async/spawn.hpp"
#include "kit/log/log.hpp"
#include "server/control/peer_owner.hpp"

namespace quorvane::desktop::editor {
namespace {

namespace websocket = beast::websocket;

// Holds for paths other than "/upload", which takes its limit from the options. A declared length
// of 65536 still passes; 65537 is refused.
constexpr std::size_t request_body_limit = 64 * 1024;
constexpr auto request_timeout = std::chrono::seconds(30);

// A refusal sent before the body was read: the connection cannot be reused after it.
template <typename Message>
net::awaitable<void> refuse(beast::tcp_stream& stream, const Message& request, http::status status,
                            std::string body) {
    auto response = plain_response(request, status, std::move(body));
    // Body bytes still on the wire would be parsed as the start of the next request, so the answer
    // announces the close and the callers leave their loop after it.
    response.keep_alive(false);
    co_await http::async_write(stream, response, net::use_awaitable);
}

// The state and the socket are parameters held in the coroutine's frame, so both last as long as
// the connection, independent of the accept loop.
net::awaitable<void> serve_connection(std::shared_ptr<State> state, tcp::socket socket) {
    // Counted for the whole connection, a page's socket included.
    struct Held {
        std::atomic<std::size_t>& count;
        ~Held() { count.fetch_sub(1); }
    } held{state->connections};
    // Adding before comparing keeps two simultaneous arrivals from both taking the last slot. With
    // a limit of 8 and 8 being served, fetch_add returns 8, and 9 > 8 makes this one busy. A busy
    // connection counts too until it ends; `held` gives the slot back on every way out.
    const bool over_limit = state->connections.fetch_add(1) + 1 > state->options.connection_limit;
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    try {
        if (over_limit) {
            stream.expires_after(std::chrono::seconds(5));
            // No request has been read yet, so the version cannot be copied from one; 11 means
            // HTTP/1.1.
            http::response<http::string_body> busy(http::status::service_unavailable, 11);
            busy.set(http::field::content_type, "text/plain; charset=utf-8");
            busy.body() = "busy";
            busy.keep_alive(false);
            // Derives Content-Length from the body, so it has to come after the body is set.
            busy.prepare_payload();
            co_await http::async_write(stream, busy, net::use_awaitable);
        }
        // Set once a request on this connection carried the session: until then the peer has
        // shown nothing, and a header that trickles in must not hold one of the few slots.
        bool has_session = false;
        while (!over_limit && !state->stopped) {
            // Who sent it is checked on the headers, before any body is read.
            http::request_parser<http::empty_body> header;
            header.header_limit(16 * 1024);
            // Which limit applies depends on the path, not known yet. Beast's default limit for
            // requests would already fail a large upload while its headers are parsed.
            header.body_limit(boost::none);
            // The deadline runs on through the body and the answer of an ordinary request, since
            // it is set again only on the next turn. A session shown by this request therefore
            // lengthens the next one's time, not its own.
            stream.expires_after(has_session ? request_timeout : state->options.header_limit_without_session);
            // The read may take in bytes past the headers. They stay in `buffer`, so the body and
            // the next request must be read through the same one.
            co_await http::async_read_header(stream, buffer, header, net::use_awaitable);
            // These views point into the header's storage and end with it, so `upload` and `limit`
            // are settled before the header is moved or released. "/upload?name=a" gives the path
            // "/upload" and the query "name=a".
            const std::string_view target = header.get().target();
            const auto query_at = target.find('?');
            const auto path = target.substr(0, query_at);
            const auto query =
                query_at == std::string_view::npos ? std::string_view() : target.substr(query_at + 1);

            if (!host_header_allowed(*state, header.get()) || !origin_allowed(*state, header.get()) ||
                (guarded_path(path) && !authorized(*state, header.get()))) {
                co_await refuse(stream, header.get(), http::status::forbidden, "forbidden");
                break;
            }
            if (!has_session && authorized(*state, header.get())) has_session = true;
            const bool upload = path == "/upload";
            const auto limit = upload ? state->options.upload_limit : request_body_limit;
            // Catches only a declared length. A chunked body declares none and is measured while
            // it is read.
            if (const auto declared = header.content_length(); declared && *declared > limit) {
                co_await refuse(stream, header.get(), http::status::payload_too_large, "too large");
                break;
            }
            if (websocket::is_upgrade(header.get()) && path == "/ipc") {
                // The websocket stream keeps its own timeouts, and the TCP stream's deadline must
                // be off before it takes over.
                stream.expires_never();
                auto ws = std::make_shared<Socket>(std::move(stream));
                ws->next_layer().set_frame_limit(state->options.page_frame_limit);
                ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
                ws->read_message_max(std::size_t{16} << 20);
                // The upgrade request has already been read off the wire, so it is handed over
                // here; waiting for it on the stream would wait for a second one.
                co_await ws->async_accept(header.release(), net::use_awaitable);
                co_await run_page(state, ws);
                co_return;
            }
            Response response;
            if (upload) {
                if (header.get().method() != http::verb::post) {
                    co_await refuse(stream, header.get(), http::status::method_not_allowed, {});
                    break;
                }
                response = co_await receive_upload(state, stream, buffer, header, query);
            } else {
                http::request_parser<http::string_body> parser(std::move(header));
                parser.body_limit(limit);
                // Taken as a code, not an exception, so that an oversized body still gets its
                // answer; other failures go on to the shared handler.
                boost::system::error_code read_error;
                co_await http::async_read(stream, buffer, parser,
                                          net::redirect_error(net::use_awaitable, read_error));
                if (read_error == http::error::body_limit) {
                    co_await refuse(stream, parser.get(), http::status::payload_too_large, "too large");
                    break;
                }
                if (read_error) throw boost::system::system_error(read_error);
                response = route(*state, parser.get());
            }
            const bool keep_alive = response.keep_alive();
            co_await http::async_write(stream, response, net::use_awaitable);
            if (!keep_alive) break;
        }
    } catch (const boost::system::system_error&) {
        // A broken or timed-out connection ends quietly.
    }
    // Reached after a break and after a caught error alike. The peer may be gone by then, so a
    // failing shutdown changes nothing.
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// How long the accept loop rests after a failed accept (such as too many open files).
constexpr std::chrono::milliseconds accept_back_off{100};

}  // namespace

net::awaitable<void> accept_loop(std::shared_ptr<State> state) {
    net::steady_timer back_off(state->acceptor_strand);
    while (!state->stopped) {
        boost::system::error_code error;
        // The new socket gets its own strand: one connection's handlers never overlap, while
        // different connections may run in parallel.
        auto socket = co_await state->acceptor->async_accept(net::make_strand(state->pool),
                                                             net::redirect_error(net::use_awaitable, error));
        if (error) {
            if (error == net::error::operation_aborted || state->stopped) break;
            // A listener out of descriptors pauses instead of spinning, and says so once a minute.
            if (const auto held = state->accept_failures.admit()) {
                log::warn(log_target, "Failed to accept an editor connection",
                          {{"error", error.message()}, {"failed_since_last_line", *held}});
            }
            back_off.expires_after(accept_back_off);
            boost::system::error_code waited;
            co_await back_off.async_wait(net::redirect_error(net::use_awaitable, waited));
            continue;
        }
        // Only the user running Quorvane reaches the editor: another account's connection is
        // closed before it is counted, read or answered.
        boost::system::error_code unknown;
        // One error code covers both lookups, and the second is skipped if the first failed. A
        // peer that has already left can fail here, and is then refused like a stranger.
        const auto local = socket.local_endpoint(unknown);
        const auto peer = unknown ? tcp::endpoint() : socket.remote_endpoint(unknown);
        const std::string refusal = unknown
                                        ? "the connection's addresses could not be read: " + unknown.message()
                                        : server::refuse_unless_own_user(local, peer);
        if (!refusal.empty()) {
            if (const auto held = state->refusals.admit()) {
                log::warn(log_target,
                          "Refused an editor connection that does not come from the user running Quorvane",
                          {{"reason", refusal}, {"refused_since_last_line", *held}});
            }
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        // Answers and events are small and must not wait for more to fill a segment.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // Fetched before the call because argument order is unspecified: the socket could already
        // be moved from when asked for its executor.
        const auto executor = socket.get_executor();
        async::spawn(executor, serve_connection(state, std::move(socket)), "editor_connection");
    }
}

}  // namespace quorvane::desktop::editor
