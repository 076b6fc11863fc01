#include "server/socket/connection_writer.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "kit/log/log.hpp"
#include "server/socket/continuation_token.hpp"

namespace quorvane::server {
namespace {

constexpr auto connection_target = "server::socket::connection";

// How long a writer caught in a frame when its backlog overflows has to end that frame.
constexpr std::chrono::milliseconds stuck_frame_grace{500};

using boost::asio::as_tuple;
using boost::asio::use_awaitable;

boost::asio::awaitable<void> send_close(WebSocket& socket, std::uint16_t code, std::string text) {
    // The stream may already be closing (the peer closed first); a second close is not sent.
    if (!socket.is_open()) co_return;
    boost::beast::websocket::close_reason reason;
    reason.code = code;
    reason.reason = text.substr(0, reason.reason.max_size());
    (void)co_await socket.async_close(reason, as_tuple(use_awaitable));
}

boost::asio::awaitable<void> send_close(WebSocket& socket, CloseReason instruction) {
    const CloseFrame frame = close_frame_for(instruction);
    std::string text = frame.reason;
    co_await send_close(socket, frame.code, std::move(text));
}

// The headers and pieces of one write of several text frames, kept for the connection's writes.
class FrameHeaders {
public:
    // The pieces that write `texts` as unmasked, unfragmented text frames; valid until the next call.
    std::span<const boost::asio::const_buffer> frame(TextBatch texts) {
        std::size_t count = 0;
        for (std::size_t index = 0; index < texts.size(); ++index) {
            const std::string& text = *texts[index];
            auto& header = headers_[index];
            std::size_t length = 0;
            header[length++] = 0x81;  // FIN, text
            const std::uint64_t size = text.size();
            if (size < 126) {
                header[length++] = static_cast<std::uint8_t>(size);
            } else if (size <= 0xFFFF) {
                header[length++] = 126;
                header[length++] = static_cast<std::uint8_t>(size >> 8);
                header[length++] = static_cast<std::uint8_t>(size);
            } else {
                header[length++] = 127;
                for (int shift = 56; shift >= 0; shift -= 8) header[length++] = static_cast<std::uint8_t>(size >> shift);
            }
            pieces_[count++] = boost::asio::const_buffer(header.data(), length);
            pieces_[count++] = boost::asio::const_buffer(text.data(), text.size());
        }
        count_ = count;
        return {pieces_.data(), count};
    }

    // The pieces of the last `frame` left once its first `written` bytes have gone.
    std::span<const boost::asio::const_buffer> after(std::size_t written) {
        std::size_t first = 0;
        while (first < count_ && written >= pieces_[first].size()) written -= pieces_[first++].size();
        if (first < count_) pieces_[first] += written;
        return {pieces_.data() + first, count_ - first};
    }

private:
    std::array<std::array<std::uint8_t, 10>, texts_per_direct_write> headers_{};
    std::array<boost::asio::const_buffer, 2 * texts_per_direct_write> pieces_{};
    std::size_t count_ = 0;
};

void log_backlog_exceeded(const ConnectionId& connection_id) {
    log::warn(connection_target, "Outbound backlog exceeded, closing the connection",
              {{"connection_id", connection_id.text()}});
}

}  // namespace

std::function<void()> cut_stuck_writer(const std::shared_ptr<WebSocket>& socket,
                                       std::shared_ptr<WriterProgress> progress, ConnectionId connection_id) {
    std::weak_ptr<WebSocket> weak = socket;
    auto strand = socket->get_executor();
    return [weak = std::move(weak), strand = std::move(strand), progress = std::move(progress), connection_id] {
        boost::asio::post(strand, [weak, strand, progress, connection_id] {
            if (!progress->in_frame) return;
            // A frame the kernel took at once may not have reported its end yet; a frame still
            // unwritten after the grace is stuck. One that ends in time lets the writer close
            // with 1008 itself.
            auto grace = std::make_shared<boost::asio::steady_timer>(strand, stuck_frame_grace);
            grace->async_wait([grace, weak, progress, connection_id](const boost::system::error_code&) {
                if (!progress->in_frame) return;
                const auto socket = weak.lock();
                if (!socket) return;
                log_backlog_exceeded(connection_id);
                boost::system::error_code ignored;
                boost::beast::get_lowest_layer(*socket).socket().close(ignored);
            });
        });
    };
}

boost::asio::awaitable<void> run_connection_writer(std::shared_ptr<WebSocket> socket, WriterInbox inbox,
                                                   ConnectionId connection_id,
                                                   std::shared_ptr<WriterProgress> progress) {
    if (!progress) progress = std::make_shared<WriterProgress>();
    std::optional<CloseReason> remembered;
    socket->text(true);
    auto frames = std::make_shared<FrameHeaders>();
    auto write_now = [weak = std::weak_ptr<WebSocket>(socket), progress, frames](TextBatch texts, DirectWriteEnd end) {
        const auto held = weak.lock();
        if (!held || !held->is_open()) {
            end(false);
            return;
        }
        boost::system::error_code error;
        const std::size_t written = held->next_layer().write_frames_now(frames->frame(texts), error);
        if (error) {
            end(false);
            return;
        }
        const auto rest = frames->after(written);
        if (rest.empty()) {
            // Ended after the handlers ready now, so that the texts they send go out in one write.
            boost::asio::defer(held->get_executor(), [end = std::move(end)] { end(true); });
            return;
        }
        progress->in_frame = true;
        held->next_layer().async_write_frames(
            rest, as_continuation([held, frames, progress, end = std::move(end)](const boost::system::error_code& error,
                                                                                  std::size_t) {
                progress->in_frame = false;
                end(!error);
            }));
    };
    // Framing by hand is right only for whole, uncompressed messages; a stream set otherwise has
    // every text written through the WebSocket layer.
    if (sends_whole_plain_frames(*socket)) inbox.write_directly(std::move(write_now));
    while (true) {
        WriterInbox::Next next = co_await inbox.next();
        if (const auto* reason = std::get_if<CloseReason>(&next)) {
            if (*reason == CloseReason::PolicyViolation) {
                // Everything queued still goes out first.
                remembered = *reason;
                continue;
            }
            co_await send_close(*socket, *reason);
            co_return;
        }
        if (const auto* text = std::get_if<OutboundText>(&next)) {
            if (!*text || !socket->is_open()) co_return;
            const OutboundText held = *text;
            progress->in_frame = true;
            // The writer resumes on this thread when the kernel takes the frame at once.
            auto [error, written] =
                co_await socket->async_write(boost::asio::buffer(*held), as_continuation(as_tuple(use_awaitable)));
            progress->in_frame = false;
            (void)written;
            // The peer is gone; the reading side notices on its own.
            if (error) co_return;
            continue;
        }
        if (std::holds_alternative<WriterInbox::Overflowed>(next)) {
            log_backlog_exceeded(connection_id);
            co_await send_close(*socket, CloseReason::PolicyViolation);
            co_return;
        }
        if (std::holds_alternative<WriterInbox::Ended>(next) && remembered) {
            co_await send_close(*socket, *remembered);
        }
        co_return;
    }
}

boost::asio::awaitable<void> close_upgraded_socket(std::shared_ptr<WebSocket> socket, std::uint16_t code,
                                                   std::string reason) {
    co_await send_close(*socket, code, std::move(reason));
}

boost::asio::awaitable<void> send_close_frame(std::shared_ptr<WebSocket> socket, std::uint16_t code,
                                              std::string reason) {
    co_await close_upgraded_socket(std::move(socket), code, std::move(reason));
}

void Connection::send_client_message(const Result<std::string, std::string>& text) const {
    if (!text) {
        log::error(connection_target, "Failed to serialize outbound event", {{"error", text.error()}});
        return;
    }
    (void)outbound_.send(*text);
}

}  // namespace quorvane::server
