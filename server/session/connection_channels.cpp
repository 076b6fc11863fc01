#include "server/session/connection_channels.hpp"

#include <array>
#include <cassert>
#include <deque>
#include <mutex>

#include "kit/async/task_executor.hpp"
#include "server/socket/wake_signal.hpp"

namespace quorvane::server {
namespace detail {

struct ChannelState : std::enable_shared_from_this<ChannelState> {
    ChannelState(const boost::asio::any_io_executor& writer_executor, BacklogLimit backlog_limit,
                 std::function<void()> overflow_hook)
        : executor(writer_executor),
          direct_allowed(async::is_task_executor(writer_executor)),
          limit(backlog_limit),
          wake(writer_executor),
          on_overflow(std::move(overflow_hook)) {}

    boost::asio::any_io_executor executor;
    // Only a writer that runs one handler at a time may have its writes started by a sender.
    bool direct_allowed;

    std::mutex mutex;
    BacklogLimit limit;
    std::deque<OutboundText> texts;
    std::deque<CloseReason> instructions;
    std::size_t queued_bytes = 0;
    std::size_t outbound_senders = 0;
    std::size_t control_senders = 0;
    bool writer_gone = false;
    bool overflowed = false;
    bool aborted = false;
    // The writer waits in `next()` with nothing to do.
    bool writer_waiting = false;
    // A direct write is posted or under way; until it has ended, `next()` gives nothing.
    bool direct_in_flight = false;
    DirectWriteStart direct_start;
    // The texts of the direct write under way. Touched on the writer's thread only.
    std::array<OutboundText, texts_per_direct_write> in_flight;
    std::size_t in_flight_count = 0;
    WakeSignal wake;
    std::function<void()> on_overflow;

    // Drops every queued text and instruction. Under the mutex.
    void drop_queued() {
        texts.clear();
        instructions.clear();
        queued_bytes = 0;
    }

    // Whether the writer has something to do once a direct write has ended. Under the mutex.
    [[nodiscard]] bool writer_has_work() const {
        return aborted || overflowed || !instructions.empty() || !texts.empty() ||
               (outbound_senders == 0 && control_senders == 0);
    }

    [[nodiscard]] std::size_t& senders(SendingEnd kind) {
        return kind == SendingEnd::Outbound ? outbound_senders : control_senders;
    }
    void add_sender(SendingEnd kind) {
        std::lock_guard lock(mutex);
        ++senders(kind);
    }
    void drop_sender(SendingEnd kind) {
        {
            std::lock_guard lock(mutex);
            if (--senders(kind) != 0) return;
        }
        wake.wake();
    }

    // A direct write may take the queued texts now. Under the mutex.
    [[nodiscard]] bool direct_write_may_take() const {
        return direct_start && writer_waiting && !aborted && !overflowed && instructions.empty();
    }

    bool push_text(OutboundText text) {
        // On the writer's own thread, a text for a waiting writer is written at once, without
        // waking the writer; texts sent while that write is under way wait for its end, and
        // then all go in one write.
        const bool here = direct_allowed && text && async::running_in_this_thread(executor);
        bool start_direct = false;
        bool wake_writer = true;
        bool overflowed_now = false;
        {
            std::lock_guard lock(mutex);
            if (writer_gone || overflowed || aborted) return false;
            const std::size_t size = text ? text->size() : 0;
            if (texts.size() + 1 > limit.frames || queued_bytes + size > limit.bytes) {
                // The peer cannot keep up; its writer closes the connection.
                overflowed = true;
                overflowed_now = true;
                texts.clear();
                queued_bytes = 0;
            } else {
                texts.push_back(std::move(text));
                queued_bytes += size;
                if (here && direct_write_may_take()) {
                    wake_writer = false;
                    // Otherwise the write under way takes it when it ends.
                    start_direct = !direct_in_flight;
                    direct_in_flight = true;
                }
            }
        }
        if (start_direct) write_queued();
        if (wake_writer) wake.wake();
        if (overflowed_now && on_overflow) on_overflow();
        return !overflowed_now;
    }

    // On the writer's thread: begins a direct write of the texts queued, or ends the direct
    // writes when there is none to take (waking the writer if it has something else to do).
    void write_queued() {
        // The texts in flight and the start are the writer's own: another thread would race it.
        assert(async::running_in_this_thread(executor) && "a direct write started off its writer's thread");
        std::size_t count = 0;
        {
            std::lock_guard lock(mutex);
            if (direct_write_may_take()) {
                // A null text ends the writer: it is left for `next()`.
                while (count < in_flight.size() && !texts.empty() && texts.front()) {
                    queued_bytes -= texts.front()->size();
                    in_flight[count++] = std::move(texts.front());
                    texts.pop_front();
                }
            }
            in_flight_count = count;
            if (count == 0) {
                direct_in_flight = false;
                if (!writer_has_work()) return;
            }
        }
        if (count == 0) {
            wake.wake();
            return;
        }
        // Set by the writer on this same thread, so it cannot change under the call.
        direct_start(TextBatch(in_flight.data(), count), DirectWriteEnd(shared_from_this()));
    }

    bool push_instruction(CloseReason reason) {
        {
            std::lock_guard lock(mutex);
            if (writer_gone || aborted) return false;
            instructions.push_back(reason);
        }
        wake.wake();
        return true;
    }
};

}  // namespace detail

void DirectWriteEnd::operator()(bool written) const {
    assert(async::running_in_this_thread(state_->executor) && "a direct write ended off its writer's thread");
    {
        std::lock_guard lock(state_->mutex);
        for (std::size_t index = 0; index < state_->in_flight_count; ++index) state_->in_flight[index].reset();
        state_->in_flight_count = 0;
        if (!written) {
            // The peer is gone: the writer ends as after a failed write of its own.
            state_->direct_in_flight = false;
            state_->aborted = true;
            state_->drop_queued();
        }
    }
    if (!written) {
        state_->wake.wake();
        return;
    }
    state_->write_queued();
}

// Counted sending ends.

namespace detail {

template <SendingEnd kind>
CountedEnd<kind>::CountedEnd(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {
    state_->add_sender(kind);
}
template <SendingEnd kind>
CountedEnd<kind>::CountedEnd(const CountedEnd& other) : state_(other.state_) {
    if (state_) state_->add_sender(kind);
}
template <SendingEnd kind>
CountedEnd<kind>& CountedEnd<kind>::operator=(const CountedEnd& other) {
    if (this != &other) {
        reset();
        state_ = other.state_;
        if (state_) state_->add_sender(kind);
    }
    return *this;
}
template <SendingEnd kind>
CountedEnd<kind>::CountedEnd(CountedEnd&& other) noexcept : state_(std::move(other.state_)) {}
template <SendingEnd kind>
CountedEnd<kind>& CountedEnd<kind>::operator=(CountedEnd&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
    }
    return *this;
}
template <SendingEnd kind>
CountedEnd<kind>::~CountedEnd() {
    reset();
}
template <SendingEnd kind>
void CountedEnd<kind>::reset() {
    if (auto state = std::move(state_)) state->drop_sender(kind);
}

template class CountedEnd<SendingEnd::Outbound>;
template class CountedEnd<SendingEnd::Control>;

}  // namespace detail

bool OutboundSender::send(OutboundText text) const {
    return state_ && state_->push_text(std::move(text));
}
bool OutboundSender::send(std::string text) const {
    return send(share_text(std::move(text)));
}

bool ControlSender::send(CloseReason reason) const {
    return state_ && state_->push_instruction(reason);
}

bool WeakControlSender::send(CloseReason reason) const {
    const auto state = state_.lock();
    return state && state->push_instruction(reason);
}

// The writer's side.

WriterInbox::~WriterInbox() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->writer_gone = true;
    state_->drop_queued();
}

void WriterInbox::write_directly(DirectWriteStart start) {
    std::lock_guard lock(state_->mutex);
    state_->direct_start = std::move(start);
}

boost::asio::awaitable<WriterInbox::Next> WriterInbox::next() {
    auto state = state_;
    while (true) {
        {
            std::lock_guard lock(state->mutex);
            state->writer_waiting = false;
            if (state->aborted) co_return Aborted{};
            // Nothing else may reach the socket until a direct write has ended; its end wakes us.
            if (!state->direct_in_flight) {
                if (state->overflowed) co_return Overflowed{};
                if (!state->instructions.empty()) {
                    const CloseReason reason = state->instructions.front();
                    state->instructions.pop_front();
                    co_return reason;
                }
                if (!state->texts.empty()) {
                    OutboundText text = std::move(state->texts.front());
                    state->texts.pop_front();
                    state->queued_bytes -= text ? text->size() : 0;
                    co_return text;
                }
                if (state->outbound_senders == 0 && state->control_senders == 0) co_return Ended{};
            }
            state->writer_waiting = true;
        }
        co_await state->wake.wait();
    }
}

void WriterAbort::abort() const {
    {
        std::lock_guard lock(state_->mutex);
        state_->aborted = true;
        state_->drop_queued();
    }
    state_->wake.wake();
}

ConnectionPipes ConnectionPipes::make(const boost::asio::any_io_executor& executor, BacklogLimit limit,
                                      std::function<void()> on_overflow) {
    auto state = std::make_shared<detail::ChannelState>(executor, limit, std::move(on_overflow));
    return ConnectionPipes{
        .channels = {.outbound = OutboundSender(state), .control = ControlSender(state)},
        .inbox = WriterInbox(state),
        .abort = WriterAbort(state),
    };
}

}  // namespace quorvane::server
