/*
 * Carries one accepted TCP connection from admission to its end. The entry function checks the
 * peer and lists the connection during the call itself, then returns a coroutine that loops: read
 * a request, ask the router, write the answer, or turn the stream into a WebSocket and stay with
 * it. Alongside, a LiveConnection lets the tracker reach in: it raises a flag tested between
 * requests, cancels a waiting read, passes a going-away message to an upgraded session, or closes
 * the socket. The flag and control sender are shared under a mutex; work on the streams is posted
 * to the strand.
 */
#include "server/http/http_session.hpp"

#include <chrono>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "server/socket/upgrade_completion.hpp"
#include "server/socket/websocket.hpp"

namespace quorvane::server {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::asio::as_tuple;
using boost::asio::use_awaitable;

// Limits of one request; the routes only take GETs.
constexpr std::size_t header_limit = 16 * 1024;
constexpr std::size_t body_limit = 64 * 1024;
// One deadline covers both the wait for a request and the reading of its headers and body, so a
// kept-alive connection that stays silent for 30 seconds ends too.
constexpr std::chrono::seconds request_limit{30};
constexpr std::chrono::seconds response_limit{120};

// How the server's stop reaches this connection. The stream fields are used on the strand only.
class LiveConnection final : public ConnectionTracker::Entry,
                             public std::enable_shared_from_this<LiveConnection> {
public:
    explicit LiveConnection(boost::asio::any_io_executor strand) : strand_(std::move(strand)) {}

    void request_stop() override {
        std::optional<WeakControlSender> control;
        {
            std::lock_guard lock(mutex_);
            stop_requested_ = true;
            // Copied out so that the send happens after the lock is released; the mutex is not
            // recursive, so a send that led back into this object would otherwise deadlock.
            control = control_;
        }
        if (control) (void)control->send(CloseReason::GoingAway);
        boost::asio::post(strand_, [self = shared_from_this()] {
            // idle_ holds for the whole read, so a half-received request is cut off as well. One
            // being routed or answered is left to finish, after which the loop sees the flag and
            // ends.
            if (self->idle_ && self->http_stream_) self->http_stream_->cancel();
        });
    }

    // Does not set the stop flag: closing makes pending reads and writes fail, and the HTTP loop
    // ends on that error.
    void force_close() override {
        boost::asio::post(strand_, [self = shared_from_this()] {
            boost::system::error_code ignored;
            if (self->http_stream_) self->http_stream_->socket().close(ignored);
            if (const auto socket = self->websocket_.lock()) beast::get_lowest_layer(*socket).socket().close(ignored);
        });
    }

    [[nodiscard]] bool stop_requested() const {
        std::lock_guard lock(mutex_);
        return stop_requested_;
    }

    // The connection loop's control channel, once it exists.
    void set_control(WeakControlSender control) {
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            control_ = control;
            // Storing the sender and reading the flag under one lock closes the race with
            // request_stop. If the stop came first, its flag is seen here and the message goes out
            // below; if it comes later, it finds the sender.
            stopping = stop_requested_;
        }
        if (stopping) (void)control.send(CloseReason::GoingAway);
    }

    // On the strand only.
    void watch_http(beast::tcp_stream* stream) { http_stream_ = stream; }
    void set_idle(bool idle) { idle_ = idle; }
    void watch_websocket(const std::shared_ptr<WebSocket>& socket) {
        // The stream has been moved into the WebSocket by now, so the old pointer must no longer
        // be used to cancel or close.
        http_stream_ = nullptr;
        websocket_ = socket;
    }

private:
    boost::asio::any_io_executor strand_;
    // Guards stop_requested_ and control_; the stream fields rely on the strand instead.
    mutable std::mutex mutex_;
    bool stop_requested_ = false;
    std::optional<WeakControlSender> control_;
    // Borrowed from the serving coroutine's frame, which clears it before the stream there is
    // destroyed.
    beast::tcp_stream* http_stream_ = nullptr;
    bool idle_ = false;
    // Weak, so that this entry does not keep a finished WebSocket and its descriptor alive.
    std::weak_ptr<WebSocket> websocket_;
};

// Everything is taken by value so that it lives in the coroutine frame across the awaits. A
// rejected completion still gets an open WebSocket, to carry its code and reason, but neither the
// server state nor the stop hook.
boost::asio::awaitable<void> run_upgraded(std::shared_ptr<WebSocket> socket, UpgradeCompletion completion,
                                          std::shared_ptr<ServerState> state, std::shared_ptr<LiveConnection> live) {
    StopHook stop_hook = [live](WeakControlSender control) { live->set_control(std::move(control)); };
    if (std::holds_alternative<completion::Client>(completion)) {
        co_await on_client_upgrade(std::move(socket), std::move(state), std::move(stop_hook));
    } else if (auto* plugin = std::get_if<completion::Plugin>(&completion)) {
        co_await on_plugin_upgrade(std::move(socket), std::move(state), std::move(plugin->token), plugin->api_version,
                                   std::move(stop_hook));
    } else if (auto* editor = std::get_if<completion::Editor>(&completion)) {
        co_await on_editor_upgrade(std::move(socket), std::move(state), std::move(editor->token), editor->api_version,
                                   std::move(stop_hook));
    } else {
        auto& rejected = std::get<completion::Rejected>(completion);
        co_await on_rejected_upgrade(std::move(socket), rejected.code, std::move(rejected.reason));
    }
}

}  // namespace

namespace {

// The answer to a request whose headers or body passed their limit; the connection closes after it.
boost::asio::awaitable<void> refuse_oversize(beast::tcp_stream& stream, http::status status,
                                             std::string body) {
    // 11 means HTTP/1.1; it is fixed because parsing stopped early and no complete request is
    // there to copy the version from.
    auto response = text_response(status, 11, std::move(body));
    response.keep_alive(false);
    stream.expires_after(response_limit);
    (void)co_await http::async_write(stream, response, as_tuple(use_awaitable));
}

// Gives the non-coroutine entry function something to return when there is nothing to serve.
boost::asio::awaitable<void> end_at_once() {
    co_return;
}

// Holding the membership as a parameter keeps the connection listed until this coroutine's frame
// is gone.
boost::asio::awaitable<void> serve_listed_connection(boost::asio::ip::tcp::socket socket, PeerAddress peer,
                                                     std::shared_ptr<const RequestRoutes> router,
                                                     std::shared_ptr<LiveConnection> live,
                                                     ConnectionTracker::Membership membership) {
    beast::tcp_stream stream(std::move(socket));
    live->watch_http(&stream);
    // Whatever way this ends, the stop must not reach for the stream afterwards.
    struct Unwatch {
        LiveConnection& live;
        ~Unwatch() { live.watch_http(nullptr); }
    } unwatch{*live};

    // Outlives the single request: a read may take in the start of the next one, and those bytes
    // must be there for the next pass.
    beast::flat_buffer buffer;
    // A stop that came before the coroutine first ran found no stream to cancel; this test catches
    // it before anything is read.
    while (!live->stop_requested()) {
        // A parser handles one message only, so each pass makes a new one and sets its limits
        // again.
        http::request_parser<http::string_body> parser;
        parser.header_limit(header_limit);
        parser.body_limit(body_limit);
        stream.expires_after(request_limit);
        live->set_idle(true);
        auto [read_error, read] = co_await http::async_read(stream, buffer, parser, as_tuple(use_awaitable));
        (void)read;
        live->set_idle(false);
        if (read_error == http::error::header_limit) {
            co_await refuse_oversize(stream, http::status::request_header_fields_too_large,
                                     "Request Header Fields Too Large");
            break;
        }
        if (read_error == http::error::body_limit) {
            co_await refuse_oversize(stream, http::status::payload_too_large, "Payload Too Large");
            break;
        }
        // Also the ordinary way out: the peer closing between requests, the deadline passing and a
        // stop's cancel all arrive as read errors.
        if (read_error) break;

        HttpRequest request = parser.release();
        RouteOutcome outcome = co_await router->route(request, peer);
        if (auto* response = std::get_if<http::message_generator>(&outcome)) {
            // Read before the write, which moves the response away.
            const bool keep_alive = response->keep_alive();
            stream.expires_after(response_limit);
            auto [write_error, written] = co_await beast::async_write(stream, std::move(*response), as_tuple(use_awaitable));
            (void)written;
            if (write_error || !keep_alive) break;
            continue;
        }

        auto plan = std::get<UpgradePlan>(std::move(outcome));
        // Routes without sessions never plan an upgrade.
        auto state = router->upgrade_state();
        if (!state) break;
        // A loopback plugin or panel whose credentials were accepted is held from here on as if it
        // had registered: giving it up for a newcomer would cut its start at the upgrade.
        if (std::holds_alternative<completion::Plugin>(plan.completion) ||
            std::holds_alternative<completion::Editor>(plan.completion)) {
            membership.registration_mark()();
        }
        auto websocket = std::make_shared<WebSocket>(std::move(stream));
        // No await stands between the move and this call, so a close posted to the strand finds
        // either the HTTP stream or the WebSocket, not a gap between them.
        live->watch_websocket(websocket);
        websocket->next_layer().set_registration_mark(membership.registration_mark());
        configure_server_stream(*websocket, plan.message_limit, state->limits.frame);
        if (plan.subprotocol) {
            // Must be set before the accept, which builds the handshake response; the text is
            // copied because the stream keeps the callback.
            websocket->set_option(boost::beast::websocket::stream_base::decorator(
                [subprotocol = *plan.subprotocol](boost::beast::websocket::response_type& response) {
                    response.set(http::field::sec_websocket_protocol, subprotocol);
                }));
        }
        auto [accept_error] = co_await websocket->async_accept(request, as_tuple(use_awaitable));
        // A switch that failed ends quietly: there is no socket to send on.
        if (accept_error) co_return;
        co_await run_upgraded(std::move(websocket), std::move(plan.completion), std::move(state), live);
        co_return;
    }
    beast::error_code ignored;
    // Closes only the sending side, so that the peer sees the end of the stream after the last
    // answer. The upgrade path returns earlier because its stream has been moved away.
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace

// Deliberately not a coroutine: a coroutine body would wait for its first resumption, and the
// checks and the listing below have to happen during the call.
boost::asio::awaitable<void> serve_http_connection(boost::asio::ip::tcp::socket socket,
                                                   std::shared_ptr<const RequestRoutes> router,
                                                   std::shared_ptr<ConnectionTracker> tracker) {
    boost::system::error_code error;
    // Fails when the peer has already gone, in which case there is nobody to serve.
    const PeerAddress peer = socket.remote_endpoint(error);
    if (error) return end_at_once();
    if (!router->refusal_at_accept(socket).empty()) {
        socket.close(error);
        return end_at_once();
    }
    // Listed now, not when the task first runs, so that a stop right after the accept waits for it.
    auto live = std::make_shared<LiveConnection>(socket.get_executor());
    // The key is the address without the port, so connections from one host share it.
    auto membership = ConnectionTracker::enter_from(tracker, live, peer.address().to_string());
    if (!membership) {
        // Closed unanswered: reading a request would hold the descriptor the cap is there to spare.
        socket.close(error);
        return end_at_once();
    }
    return serve_listed_connection(std::move(socket), peer, std::move(router), std::move(live),
                                   std::move(*membership));
}

}  // namespace quorvane::server
