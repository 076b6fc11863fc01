#include "server/session/connection_channels.hpp"

#include <deque>
#include <mutex>

#include "server/socket/wake_signal.hpp"

namespace quorvane::server {
namespace detail {

struct ChannelState {
    ChannelState(const boost::asio::any_io_executor& executor, BacklogLimit backlog_limit,
                 std::function<void()> overflow_hook)
        : limit(backlog_limit), wake(executor), on_overflow(std::move(overflow_hook)) {}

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
    WakeSignal wake;
    std::function<void()> on_overflow;

    void add_outbound() {
        std::lock_guard lock(mutex);
        ++outbound_senders;
    }
    void add_control() {
        std::lock_guard lock(mutex);
        ++control_senders;
    }
    void drop_outbound() {
        {
            std::lock_guard lock(mutex);
            if (--outbound_senders != 0) return;
        }
        wake.wake();
    }
    void drop_control() {
        {
            std::lock_guard lock(mutex);
            if (--control_senders != 0) return;
        }
        wake.wake();
    }

    bool push_text(OutboundText text) {
        bool accepted = false;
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
                accepted = true;
            }
        }
        wake.wake();
        if (overflowed_now && on_overflow) on_overflow();
        return accepted;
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

// Outbound sending ends.

OutboundSender::OutboundSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
    state_->add_outbound();
}
OutboundSender::OutboundSender(const OutboundSender& other) : state_(other.state_) {
    if (state_) state_->add_outbound();
}
OutboundSender& OutboundSender::operator=(const OutboundSender& other) {
    if (this != &other) {
        reset();
        state_ = other.state_;
        if (state_) state_->add_outbound();
    }
    return *this;
}
OutboundSender::OutboundSender(OutboundSender&& other) noexcept : state_(std::move(other.state_)) {}
OutboundSender& OutboundSender::operator=(OutboundSender&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
    }
    return *this;
}
OutboundSender::~OutboundSender() {
    reset();
}
void OutboundSender::reset() {
    if (auto state = std::move(state_)) state->drop_outbound();
}
bool OutboundSender::send(OutboundText text) const {
    return state_ && state_->push_text(std::move(text));
}
bool OutboundSender::send(std::string text) const {
    return send(share_text(std::move(text)));
}

// Control sending ends.

ControlSender::ControlSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
    state_->add_control();
}
ControlSender::ControlSender(const ControlSender& other) : state_(other.state_) {
    if (state_) state_->add_control();
}
ControlSender& ControlSender::operator=(const ControlSender& other) {
    if (this != &other) {
        reset();
        state_ = other.state_;
        if (state_) state_->add_control();
    }
    return *this;
}
ControlSender::ControlSender(ControlSender&& other) noexcept : state_(std::move(other.state_)) {}
ControlSender& ControlSender::operator=(ControlSender&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
    }
    return *this;
}
ControlSender::~ControlSender() {
    reset();
}
void ControlSender::reset() {
    if (auto state = std::move(state_)) state->drop_control();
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
    state_->texts.clear();
    state_->instructions.clear();
    state_->queued_bytes = 0;
}

boost::asio::awaitable<WriterInbox::Next> WriterInbox::next() {
    auto state = state_;
    while (true) {
        {
            std::lock_guard lock(state->mutex);
            if (state->aborted) co_return Aborted{};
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
        co_await state->wake.wait();
    }
}

void WriterAbort::abort() const {
    {
        std::lock_guard lock(state_->mutex);
        state_->aborted = true;
        state_->texts.clear();
        state_->instructions.clear();
        state_->queued_bytes = 0;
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
