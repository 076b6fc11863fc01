#pragma once

// The two channels of one connection: JSON texts that become text frames, and close
// instructions. Senders are cheap to copy and may be used from any thread; sending never waits.
// The connection's writer holds the receiving end (`WriterInbox`).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "server/session/connection_id.hpp"

namespace quorvane::server {

// One outgoing text. Shared, so that a broadcast hands one payload to every connection.
using OutboundText = std::shared_ptr<const std::string>;

// How much may wait for one connection's writer. A peer that reads slower than the server
// produces is closed ("PolicyViolation") instead of growing the queue without limit.
struct BacklogLimit {
    std::size_t bytes = 8 * 1024 * 1024;
    std::size_t frames = 10'000;
};

namespace detail {
struct ChannelState;

enum class SendingEnd : std::uint8_t { Outbound, Control };

// One counted sending end of a channel: each copy counts too, and once the last end of its kind
// is gone the writer sees that channel end.
template <SendingEnd kind>
class CountedEnd {
public:
    CountedEnd(const CountedEnd& other);
    CountedEnd& operator=(const CountedEnd& other);
    CountedEnd(CountedEnd&& other) noexcept;
    CountedEnd& operator=(CountedEnd&& other) noexcept;
    ~CountedEnd();

    // Gives up this sending end now (as destroying it would).
    void reset();

protected:
    explicit CountedEnd(std::shared_ptr<ChannelState> state);
    std::shared_ptr<ChannelState> state_;
};

}  // namespace detail

// The most texts one direct write takes: each is a frame header and a payload, and the system
// takes 32 pieces or more in one call.
inline constexpr std::size_t texts_per_direct_write = 16;

// Texts to write as frames, in order, in one write. They stay alive until the write has ended.
using TextBatch = std::span<const OutboundText>;

// Tells the channel that a write begun through `DirectWriteStart` has ended; `written` is false
// when it failed (the peer is gone, and the writer ends). Called on the writer's own thread
// (debug builds check it).
class DirectWriteEnd {
public:
    void operator()(bool written) const;

private:
    friend struct detail::ChannelState;
    explicit DirectWriteEnd(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ChannelState> state_;
};

// Begins writing the texts as frames in one write, on the writer's own thread, and calls the end
// once the write has ended.
using DirectWriteStart = std::function<void(TextBatch, DirectWriteEnd)>;

class OutboundSender : public detail::CountedEnd<detail::SendingEnd::Outbound> {
public:
    // Queues the text; false (and the text dropped) when the writer is gone or the backlog
    // passed its limit.
    bool send(OutboundText text) const;
    bool send(std::string text) const;
    // Whether both send to the same connection's writer; false when either was given up.
    [[nodiscard]] bool same_channel(const OutboundSender& other) const {
        return state_ != nullptr && state_ == other.state_;
    }

private:
    friend struct ConnectionPipes;
    explicit OutboundSender(std::shared_ptr<detail::ChannelState> state) : CountedEnd(std::move(state)) {}
};

// A control sending end that does not keep the control channel open (for the server's stop,
// which must not hold a connection's writer back from finishing).
class WeakControlSender {
public:
    // False when the connection is gone or its writer has finished.
    bool send(CloseReason reason) const;

private:
    friend class ControlSender;
    explicit WeakControlSender(std::weak_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
    std::weak_ptr<detail::ChannelState> state_;
};

class ControlSender : public detail::CountedEnd<detail::SendingEnd::Control> {
public:
    // Queues the instruction; false when the writer is gone.
    bool send(CloseReason reason) const;
    [[nodiscard]] WeakControlSender weak() const { return WeakControlSender(state_); }

private:
    friend struct ConnectionPipes;
    explicit ControlSender(std::shared_ptr<detail::ChannelState> state) : CountedEnd(std::move(state)) {}
};

// The two sending ends, as the session registry keeps them.
struct ConnectionChannels {
    OutboundSender outbound;
    ControlSender control;
};

// The writer's receiving ends of both channels.
class WriterInbox {
public:
    // Both channels have ended: every sending end is gone and nothing is left.
    struct Ended {};
    // The backlog passed its limit; what was queued has been dropped.
    struct Overflowed {};
    // The connection loop gave up on the connection; what was queued is dropped.
    struct Aborted {};
    using Next = std::variant<CloseReason, OutboundText, Ended, Overflowed, Aborted>;

    WriterInbox(WriterInbox&&) noexcept = default;
    WriterInbox& operator=(WriterInbox&&) noexcept = default;
    // Closes both channels: later sends fail.
    ~WriterInbox();

    // The next instruction or text; a close instruction is served before texts that are ready
    // at the same time.
    [[nodiscard]] boost::asio::awaitable<Next> next();
    // Lets texts sent on the writer's own thread while the writer waits in `next()` be written
    // through `start` instead of waking the writer: a text for an idle connection is written at
    // once, so a broadcast sends its frames one after another in the same turn; the texts sent
    // while that write is under way (the frames of the other presses read in the same turn) go
    // out together in one write when it ends. `next()` gives nothing more until those writes
    // have ended.
    void write_directly(DirectWriteStart start);

private:
    friend struct ConnectionPipes;
    explicit WriterInbox(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ChannelState> state_;
};

// Stops a connection's writer at once, from any thread.
class WriterAbort {
public:
    void abort() const;

private:
    friend struct ConnectionPipes;
    explicit WriterAbort(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ChannelState> state_;
};

// Everything one connection needs: the senders, the writer's inbox and the abort switch.
struct ConnectionPipes {
    ConnectionChannels channels;
    WriterInbox inbox;
    WriterAbort abort;

    // `executor` runs the writer's wake-ups (the socket's executor). `on_overflow` runs once,
    // on the sending thread, when the backlog passes its limit (a writer stuck in a frame
    // would not notice by itself).
    [[nodiscard]] static ConnectionPipes make(const boost::asio::any_io_executor& executor,
                                              BacklogLimit limit = {}, std::function<void()> on_overflow = {});
};

// The same text, shared.
[[nodiscard]] inline OutboundText share_text(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

}  // namespace quorvane::server
