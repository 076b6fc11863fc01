#pragma once

// The TCP stream under a server WebSocket, watched frame by frame. Open connections have no idle
// limit, but a frame that has begun must arrive whole within a bound (a header whose payload never
// comes would hold the connection forever), and a connection may be given a bound for its first
// message. It also turns a close code no endpoint may send (5000 and above) into 1002 before
// the WebSocket layer reads it, so that the closing handshake answers with a protocol error
// instead of echoing the code. The connection's writer may write whole frames past the WebSocket
// layer, several in one write; the layer's own writes (a pong, a close) and those never interleave.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace quorvane::server {

// Follows the frames of the bytes a client sends (RFC 6455 framing, any mask).
class FrameScanner {
public:
    // Takes the next bytes, rewriting an out-of-range close code in place. False when the
    // stream must be cut instead (such a code split across two reads cannot be rewritten).
    [[nodiscard]] bool feed(std::span<std::uint8_t> bytes);

    // True while a frame has begun and not yet arrived whole.
    [[nodiscard]] bool mid_frame() const { return have_ > 0 || part_ == Part::Payload; }
    // How many frames have begun so far.
    [[nodiscard]] std::uint64_t frames_begun() const { return frames_begun_; }
    // True once a data message (its final frame) has arrived whole.
    [[nodiscard]] bool message_seen() const { return message_seen_; }

private:
    enum class Part : std::uint8_t { Header, Payload };

    void header_complete();
    void frame_complete();

    Part part_ = Part::Header;
    std::array<std::uint8_t, 14> header_{};
    std::size_t have_ = 0;
    std::size_t need_ = 2;
    std::uint8_t opcode_ = 0;
    bool fin_ = false;
    bool masked_ = false;
    std::array<std::uint8_t, 4> mask_{};
    std::uint64_t payload_left_ = 0;
    std::uint64_t payload_seen_ = 0;
    std::optional<std::uint8_t> code_high_;
    std::uint64_t frames_begun_ = 0;
    bool message_seen_ = false;
};

class WatchedStream {
public:
    using next_layer_type = boost::beast::tcp_stream;
    using executor_type = next_layer_type::executor_type;
    using clock = std::chrono::steady_clock;

    template <typename... Args>
    explicit WatchedStream(Args&&... args)
        : next_(std::forward<Args>(args)...), timer_(next_.get_executor()), gate_(next_.get_executor()) {
        gate_.expires_at(clock::time_point::max());
    }
    ~WatchedStream() = default;
    WatchedStream(const WatchedStream&) = delete;
    WatchedStream& operator=(const WatchedStream&) = delete;

    [[nodiscard]] next_layer_type& next_layer() { return next_; }
    [[nodiscard]] const next_layer_type& next_layer() const { return next_; }
    [[nodiscard]] executor_type get_executor() { return next_.get_executor(); }

    // How long a begun frame may take to arrive whole; zero for no bound.
    void set_frame_limit(clock::duration limit) { frame_limit_ = limit; }
    // The first data message must have arrived by `limit` from now. On the socket's executor.
    void expect_first_message_within(clock::duration limit) {
        first_message_by_ = clock::now() + limit;
        apply_deadline();
    }

    // What to call once the connection has registered (a client bound, a plugin or an editor panel
    // admitted), so that the server's connection bound no longer closes it to make room.
    void set_registration_mark(std::function<void()> mark) { registration_mark_ = std::move(mark); }
    // Calls the mark, once. On the socket's executor.
    void mark_registered() {
        if (auto mark = std::exchange(registration_mark_, nullptr)) mark();
    }

    template <typename MutableBuffers, typename Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
            [this, buffers, started = false](auto& self, boost::system::error_code error = {},
                                             std::size_t read = 0) mutable {
                if (!started) {
                    started = true;
                    next_.async_read_some(buffers, std::move(self));
                    return;
                }
                if (!error && read > 0 && !watch(buffers, read)) {
                    boost::system::error_code ignored;
                    next_.socket().close(ignored);
                    error = boost::asio::error::connection_aborted;
                    read = 0;
                }
                self.complete(error, read);
            },
            handler, next_);
    }

    // The WebSocket layer's writes. One waits while frames from `async_write_frames` are going
    // out. The layer writes a frame by writing some of it again from each write's completion, so
    // no frames can start between two writes of one frame.
    template <typename ConstBuffers, typename Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
            [this, buffers, step = WriteStep::Begin](auto& self, boost::system::error_code error = {},
                                                     std::size_t written = 0) mutable {
                if (step == WriteStep::Writing) {
                    layer_writing_ = false;
                    open_gate();
                    self.complete(error, written);
                    return;
                }
                if (step == WriteStep::Parked) --layer_parked_;
                if (frames_in_flight_) {
                    step = WriteStep::Parked;
                    ++layer_parked_;
                    park(std::move(self));
                    return;
                }
                step = WriteStep::Writing;
                layer_writing_ = true;
                next_.async_write_some(buffers, std::move(self));
            },
            handler, next_);
    }

    // Writes whole WebSocket frames, already framed, straight to the socket in one write (each
    // write call takes as many of them as the system does). Waits while a write of the WebSocket
    // layer is under way. One such write at a time; `buffers` must live until the handler runs.
    template <typename ConstBuffers, typename Handler>
    auto async_write_frames(const ConstBuffers& buffers, Handler&& handler) {
        return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
            [this, buffers, step = WriteStep::Begin](auto& self, boost::system::error_code error = {},
                                                     std::size_t written = 0) mutable {
                if (step == WriteStep::Writing) {
                    frames_in_flight_ = false;
                    open_gate();
                    self.complete(error, written);
                    return;
                }
                if (step == WriteStep::Parked) --frames_parked_;
                // A waiting pong or close goes first: frames written back to back would
                // otherwise keep it waiting, and the reading behind it, for as long as they come.
                if (layer_writing_ || layer_parked_ > 0) {
                    step = WriteStep::Parked;
                    ++frames_parked_;
                    park(std::move(self));
                    return;
                }
                step = WriteStep::Writing;
                frames_in_flight_ = true;
                boost::asio::async_write(next_.socket(), buffers, std::move(self));
            },
            handler, next_);
    }

    // Writes what the system takes of `buffers` now, without waiting, when no other write is
    // under way or waiting: the bytes it took (none when it was full or another write is on).
    // The rest, if any, goes through `async_write_frames`. Skips the asynchronous write's
    // machinery for the common case, a small frame to a peer that keeps up.
    std::size_t write_frames_now(std::span<const boost::asio::const_buffer> buffers,
                                 boost::system::error_code& error);

    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
        const std::size_t read = next_.socket().read_some(buffers, error);
        if (!error && read > 0 && !watch(buffers, read)) {
            next_.socket().close(error);
            error = boost::asio::error::connection_aborted;
            return 0;
        }
        return read;
    }
    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        boost::system::error_code error;
        const std::size_t read = read_some(buffers, error);
        if (error) throw boost::system::system_error(error);
        return read;
    }
    template <typename ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& error) {
        return next_.socket().write_some(buffers, error);
    }
    template <typename ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        return next_.socket().write_some(buffers);
    }

private:
    template <typename MutableBuffers>
    bool watch(const MutableBuffers& buffers, std::size_t read) {
        const std::uint64_t begun = scanner_.frames_begun();
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && read > 0; ++it) {
            const boost::asio::mutable_buffer buffer(*it);
            const std::size_t size = std::min(buffer.size(), read);
            if (!scanner_.feed(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer.data()), size)))
                return false;
            read -= size;
        }
        if (scanner_.frames_begun() != begun) frame_began_ = clock::now();
        apply_deadline();
        return true;
    }

    // The deadline is a timer of its own, not the TCP stream's expiry: that one would also bound
    // the writes, and it outlives the operations it was set for.
    void apply_deadline() {
        std::optional<clock::time_point> deadline;
        if (frame_limit_ != clock::duration::zero() && scanner_.mid_frame())
            deadline = frame_began_ + frame_limit_;
        if (first_message_by_ && !scanner_.message_seen()) {
            deadline = deadline ? std::min(*deadline, *first_message_by_) : *first_message_by_;
        }
        if (deadline == applied_) return;
        applied_ = deadline;
        ++generation_;
        if (!deadline) {
            timer_.cancel();
            return;
        }
        timer_.expires_at(*deadline);
        timer_.async_wait([this, alive = std::weak_ptr<bool>(alive_),
                           generation = generation_](const boost::system::error_code& error) {
            if (error || alive.expired() || generation != generation_) return;
            on_deadline_passed();
        });
    }

    // Ends the connection: the pending read fails and the connection ends as for a lost peer.
    void on_deadline_passed();

    enum class WriteStep : std::uint8_t { Begin, Parked, Writing };

    // A write that must wait for the other kind waits on the gate, which never expires: opening
    // it wakes every waiter, and each looks again.
    template <typename Self>
    void park(Self&& self) {
        gate_.async_wait(std::forward<Self>(self));
    }
    void open_gate() {
        if (layer_parked_ > 0 || frames_parked_ > 0) gate_.cancel();
    }

    next_layer_type next_;
    FrameScanner scanner_;
    clock::duration frame_limit_ = clock::duration::zero();
    clock::time_point frame_began_{};
    std::optional<clock::time_point> first_message_by_;
    std::optional<clock::time_point> applied_;
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer gate_;
    std::size_t layer_parked_ = 0;
    std::size_t frames_parked_ = 0;
    bool layer_writing_ = false;
    bool frames_in_flight_ = false;
    std::uint64_t generation_ = 0;
    std::function<void()> registration_mark_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The closing handshake's teardown runs on the TCP stream itself.
inline void teardown(boost::beast::role_type role, WatchedStream& stream, boost::system::error_code& error) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), error);
}

template <typename Handler>
void async_teardown(boost::beast::role_type role, WatchedStream& stream, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace quorvane::server
