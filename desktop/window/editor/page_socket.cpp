/*
 * Runs one page's WebSocket as two coroutines that share a Page. The reader, run_page, registers
 * the page, hands text messages to handle_frame and unregisters the page at the end; the writer,
 * write_page, drains the page's queue into the socket. Answers go through PageResponder into that
 * same queue. Each side can end the other: a closed queue makes the writer close the socket, and a
 * closed socket makes the pending read throw.
 */
#include "desktop/window/editor/page_socket.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "desktop/window/editor/capability.hpp"
#include "desktop/window/editor/ipc_frame.hpp"
#include "desktop/window/editor/page.hpp"
#include "desktop/window/editor/window_calls.hpp"
#include "kit/async/spawn.hpp"
#include "kit/log/log.hpp"

namespace quorvane::desktop::editor {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A read buffer keeps at most this much capacity between messages; a page's one large message
// must not stay allocated while the page idles.
constexpr std::size_t kept_read_capacity = 16 * 1024;

// Answers one call once, through the page's outgoing queue (so it follows every event emitted
// before it).
class PageResponder final : public IpcResponder {
public:
    PageResponder(std::shared_ptr<Page> page, std::int64_t id) : page_(std::move(page)), id_(id) {}
    void resolve(std::string result_json) override {
        // A handler may answer and then throw, which leads to a second answer; the first one wins
        // and later ones are dropped.
        if (answered_.exchange(true)) return;
        (void)page_->send(editor::answer_frame(id_, result_json));
    }
    void reject(std::string text) override {
        if (answered_.exchange(true)) return;
        (void)page_->send(editor::rejection_frame(id_, text));
    }

private:
    std::shared_ptr<Page> page_;
    std::int64_t id_;
    std::atomic<bool> answered_{false};
};

// Sorts one message. Window-layer commands must pass the capability check before they run, while
// the others need an application context and go to invoke_handler. A failure found here is
// answered with a rejection whenever the call's id is known.
void handle_frame(State& state, const std::shared_ptr<Page>& page, log::LineThrottle& warnings,
                  std::string_view text) {
    auto frame = editor::read_ipc_frame(text);
    if (!frame) {
        // Without an id there is no call to answer, so such a frame is only logged, together with
        // the number of lines the throttle held back.
        if (frame.error().id) {
            (void)page->send(editor::refusal_frame(frame.error()));
        } else if (const auto held = warnings.admit()) {
            log::warn(log_target, "Dropped an unreadable call frame",
                      {{"error", frame.error().text}, {"held_back", static_cast<std::int64_t>(*held)}});
        }
        return;
    }
    auto responder = std::make_shared<PageResponder>(page, frame->id);
    if (editor::is_window_layer_command(frame->cmd)) {
        if (!editor::capability_allows(main_window_label, frame->cmd)) {
            return responder->reject(editor::not_allowed_text(frame->cmd));
        }
        return window_layer_call(state, frame->cmd, frame->args, responder);
    }
    // An unset contexts function and one that gives nothing end in the same rejection.
    auto context = state.contexts ? state.contexts() : std::nullopt;
    if (!context) return responder->reject("the application is still starting");
    const auto command = frame->cmd;
    bool taken = false;
    try {
        // The arguments are moved out of the frame here. The responder is shared, so a handler can
        // hold on to it and answer after this function has returned.
        taken = invoke_handler(*context, IpcCall{command, std::move(frame->args), false, responder});
    } catch (const std::exception& error) {
        log::error(log_target, "An editor command failed", {{"command", command}, {"error", error.what()}});
        return responder->reject("internal error");
    }
    if (!taken) responder->reject(editor::not_found_text(command));
}

net::awaitable<void> write_page(std::shared_ptr<Socket> socket, std::shared_ptr<Page> page) {
    try {
        while (auto frame = co_await page->outgoing.receive()) {
            // Counted off before the write, so the limits cover what waits in the queue and not
            // the frame being sent.
            page->taken(frame->size());
            socket->text(true);
            co_await socket->async_write(net::buffer(*frame), net::use_awaitable);
        }
        const websocket::close_reason reason(websocket::close_code::going_away,
                                             page->restarting.load() ? editor_restart_reason : "");
        co_await socket->async_close(reason, net::use_awaitable);
    } catch (const boost::system::system_error&) {
        // The page went away; the reader ends too.
    }
    // After a failed write nothing drains the queue any more; closing it makes later sends fail
    // instead of piling up.
    page->outgoing.close();
}

}  // namespace

net::awaitable<void> run_page(std::shared_ptr<State> state, std::shared_ptr<Socket> socket) {
    auto page = std::make_shared<Page>(state->options.page_backlog_bytes, state->options.page_backlog_frames);
    // The weak pointer keeps the page from holding its socket alive. The close is posted because
    // send() may be called from a thread other than the socket's.
    page->cut = [weak = std::weak_ptr<Socket>(socket)] {
        const auto held = weak.lock();
        if (!held) return;
        net::post(held->get_executor(), [held] {
            boost::system::error_code ignored;
            beast::get_lowest_layer(*held).socket().close(ignored);
        });
    };
    {
        // The stopped check, the registration and set_events_heard share one lock, so the flag
        // matches the list even when another page leaves at the same moment. A page that arrives
        // after the stop gets a closed queue, which sends its writer on to the close.
        std::lock_guard lock(state->pages_mutex);
        if (state->stopped) page->outgoing.close();
        state->pages.push_back(page);
        state->app.set_events_heard(true);
    }
    async::spawn(socket->get_executor(), write_page(socket, page), "editor_page_writer");
    beast::flat_buffer buffer;
    // A line a second: a page that keeps sending garbage cannot fill the log.
    log::LineThrottle warnings{std::chrono::seconds(1)};
    try {
        while (true) {
            co_await socket->async_read(buffer, net::use_awaitable);
            if (!socket->got_text()) {
                // The next read appends to the buffer, so each message is consumed first. Once
                // empty, a buffer that grew past 16384 bytes gives its memory back.
                buffer.consume(buffer.size());
                if (buffer.capacity() > kept_read_capacity) buffer.shrink_to_fit();
                continue;
            }
            const auto data = buffer.cdata();
            // The view points into the buffer, so the frame is handled before the consume below.
            handle_frame(*state, page, warnings,
                         std::string_view(static_cast<const char*>(data.data()), data.size()));
            buffer.consume(buffer.size());
            if (buffer.capacity() > kept_read_capacity) buffer.shrink_to_fit();
        }
    } catch (const boost::system::system_error&) {
        // Closed by the page, the writer or the stop.
    }
    // Wakes a writer that still waits for a frame, so that it can end.
    page->outgoing.close();
    std::lock_guard lock(state->pages_mutex);
    std::erase(state->pages, page);
    state->app.set_events_heard(!state->pages.empty());
}

}  // namespace quorvane::desktop::editor
