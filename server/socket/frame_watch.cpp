/*
 * Parses the incoming WebSocket byte stream and carries out the parts of the watched stream that
 * act on the socket directly. Received bytes pass through feed(), which gathers a header that may
 * be spread over several reads, lets header_complete() decode it, then counts the payload down
 * until frame_complete() returns to header state. The state left between calls tells the stream's
 * timer whether a frame is still pending. Outgoing frames can take a non-blocking shortcut, which
 * gives way to any write under way or parked.
 */
#include "server/socket/frame_watch.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include <boost/asio/error.hpp>

#include "kit/log/log.hpp"

namespace quorvane::server {
namespace {

constexpr std::uint8_t close_opcode = 0x8;
constexpr std::uint16_t protocol_error = 1002;

// Codes at 5000 and above are outside every range an endpoint may send.
bool out_of_range(std::uint16_t code) {
    return code >= 5000;
}

}  // namespace

// A first-message bound that expires halfway through a frame is logged as a late frame, because
// mid_frame() is tested as well.
void WatchedStream::on_deadline_passed() {
    log::warn("server::socket", scanner_.message_seen() || scanner_.mid_frame()
                                    ? "Closing a connection whose frame did not arrive in time"
                                    : "Closing a connection that sent no message in time");
    boost::system::error_code ignored;
    next_.socket().close(ignored);
}

std::size_t WatchedStream::write_frames_now(std::span<const boost::asio::const_buffer> buffers,
                                            boost::system::error_code& error) {
    error = {};
    // Zero with no error tells the caller to send through async_write_frames, which queues behind
    // the other write; sending here could land bytes inside a half-written frame.
    if (layer_writing_ || layer_parked_ > 0 || frames_in_flight_ || frames_parked_ > 0) return 0;
    auto& socket = next_.socket();
    if (!socket.is_open()) {
        error = boost::asio::error::bad_descriptor;
        return 0;
    }
    constexpr std::size_t most_pieces = 64;
    std::array<iovec, most_pieces> pieces{};
    // Buffers past the 64th are left out, so the returned count can fall short of the total even
    // when the system takes everything offered.
    const std::size_t count = std::min(buffers.size(), most_pieces);
    for (std::size_t index = 0; index < count; ++index) {
        pieces[index].iov_base = const_cast<void*>(buffers[index].data());
        pieces[index].iov_len = buffers[index].size();
    }
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = count;
    while (true) {
        // Per call, so that the socket's own mode (the asynchronous operations') is left alone.
        const ssize_t sent = ::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<std::size_t>(sent);
        if (errno == EINTR) continue;
        // A full send buffer is not a failure: it gives zero bytes and leaves the error clear,
        // unlike the errors below.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        error = boost::system::error_code(errno, boost::asio::error::get_system_category());
        return 0;
    }
}

void FrameScanner::header_complete() {
    fin_ = (header_[0] & 0x80) != 0;
    opcode_ = header_[0] & 0x0F;
    masked_ = (header_[1] & 0x80) != 0;
    const std::uint8_t short_length = header_[1] & 0x7F;
    std::size_t at = 2;
    if (short_length == 126) {
        payload_left_ = (std::uint64_t{header_[2]} << 8) | header_[3];
        at = 4;
    } else if (short_length == 127) {
        payload_left_ = 0;
        for (std::size_t index = 2; index < 10; ++index)
            payload_left_ = (payload_left_ << 8) | header_[index];
        at = 10;
    } else {
        payload_left_ = short_length;
    }
    if (masked_) {
        for (std::size_t index = 0; index < 4; ++index) mask_[index] = header_[at + index];
    } else {
        // A zero mask makes the XOR in feed() a no-op, so unmasked frames need no separate path.
        mask_ = {};
    }
    have_ = 0;
    need_ = 2;
    payload_seen_ = 0;
    code_high_.reset();
    // An empty frame has to end here; waiting in payload state would keep mid_frame() true, and
    // the frame deadline running, until another byte came.
    if (payload_left_ == 0) {
        frame_complete();
    } else {
        part_ = Part::Payload;
    }
}

void FrameScanner::frame_complete() {
    part_ = Part::Header;
    // Control frames (opcode 8 and above) never end a data message.
    if (fin_ && opcode_ < close_opcode) message_seen_ = true;
}

bool FrameScanner::feed(std::span<std::uint8_t> bytes) {
    std::size_t index = 0;
    while (index < bytes.size()) {
        if (part_ == Part::Header) {
            if (have_ == 0) ++frames_begun_;
            header_[have_++] = bytes[index++];
            if (have_ == 2) {
                const std::uint8_t short_length = header_[1] & 0x7F;
                // A second byte of 0xFE means length form 126 plus a mask, so 2 + 2 + 4 = 8 header
                // bytes; the longest form needs 14, the size of header_.
                need_ = 2 +
                        (short_length == 126   ? 2
                         : short_length == 127 ? 8
                                               : 0) +
                        ((header_[1] & 0x80) ? 4 : 0);
            }
            if (have_ >= 2 && have_ == need_) header_complete();
            continue;
        }
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, bytes.size() - index));
        // The sum is the whole payload length, so a close frame with fewer than two bytes, which
        // holds no complete code, is passed over.
        if ((opcode_ & 0x0F) == close_opcode && payload_seen_ < 2 && payload_left_ + payload_seen_ >= 2) {
            // The close code: the payload's first two bytes, big-endian, under the mask.
            for (std::size_t offset = 0; offset < take && payload_seen_ + offset < 2; ++offset) {
                const std::size_t position = payload_seen_ + offset;
                const std::uint8_t plain = bytes[index + offset] ^ mask_[position % 4];
                if (position == 0) {
                    code_high_ = plain;
                    continue;
                }
                if (!code_high_) continue;
                const auto code = static_cast<std::uint16_t>((*code_high_ << 8) | plain);
                if (!out_of_range(code)) continue;
                // Both bytes must be in this read to be rewritten.
                if (offset == 0) return false;
                // The replacement goes back under the same mask, so the layer above unmasks it
                // normally: 5000 arrives as 0x13 0x88 and is read as 0x03 0xEA, which is 1002.
                bytes[index + offset - 1] = static_cast<std::uint8_t>((protocol_error >> 8) ^ mask_[0]);
                bytes[index + offset] = static_cast<std::uint8_t>((protocol_error & 0xFF) ^ mask_[1]);
            }
        }
        payload_seen_ += take;
        payload_left_ -= take;
        index += take;
        if (payload_left_ == 0) frame_complete();
    }
    return true;
}

}  // namespace quorvane::server
