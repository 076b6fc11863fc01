#include "server/socket/frame_reader.hpp"

#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "kit/log/log.hpp"
#include "server/socket/peer_end.hpp"
#include "server/socket/wake_signal.hpp"

namespace quorvane::server {
namespace {

constexpr auto socket_target = "server::socket";

// What a read buffer keeps between messages. One large message must not stay allocated for as
// long as its connection then idles; small ones reuse the buffer without a new allocation.
constexpr std::size_t kept_read_capacity = 16 * 1024;

}  // namespace

struct FrameReader::State : std::enable_shared_from_this<FrameReader::State> {
    State(std::shared_ptr<WebSocket> stream, std::shared_ptr<PeerFailureBudget> lines)
        : socket(std::move(stream)), error_lines(std::move(lines)), wake(socket->get_executor()) {
        boost::system::error_code error;
        const auto endpoint = boost::beast::get_lowest_layer(*socket).socket().remote_endpoint(error);
        if (!error) peer = endpoint.address().to_string();
    }

    // Touched only on the socket's executor.
    std::shared_ptr<WebSocket> socket;
    std::shared_ptr<PeerFailureBudget> error_lines;
    std::string peer;
    boost::beast::flat_buffer buffer;
    bool reading = false;
    bool over = false;

    // Filled from the read's completion and from the decision sink (any thread).
    std::mutex mutex;
    std::deque<Frame> frames;
    std::optional<ApprovalDecision> decision;
    std::uint64_t decision_generation = 0;
    WakeSignal wake;

    void start_read() {
        if (reading || over) return;
        reading = true;
        // The frame is taken on the thread that received it, once the receiving handler returns,
        // without a trip through the executor's shared queue.
        const auto here = boost::asio::prefer(socket->get_executor(), boost::asio::execution::relationship.continuation);
        socket->async_read(buffer, boost::asio::bind_executor(here, [self = shared_from_this()](
                                                                        boost::system::error_code error, std::size_t) {
                               self->on_read(error);
                           }));
    }

    void on_read(const boost::system::error_code& error) {
        reading = false;
        if (auto frame = finish_read(error)) {
            push(std::move(*frame));
        } else {
            start_read();
        }
    }

    // What a finished read gives: its text, nothing more once reading is over, or no frame at
    // all for a binary message (read on).
    std::optional<Frame> finish_read(const boost::system::error_code& error) {
        if (error) {
            if (is_peer_gone(error)) {
                log::debug(socket_target, "WebSocket peer went away", {{"error", error.message()}});
            } else if (error != boost::asio::error::operation_aborted &&
                       // a socket the connection bound closed to make room
                       error != boost::asio::error::bad_descriptor) {
                // A peer can break its frames on every connection it opens.
                const auto held = error_lines ? error_lines->admit(peer) : std::optional<std::uint64_t>(0);
                if (held && *held == 0) {
                    log::error(socket_target, "WebSocket receive error", {{"error", error.message()}});
                } else if (held) {
                    log::error(socket_target, "WebSocket receive error",
                               {{"error", error.message()}, {"suppressed_from_peer", *held}});
                }
            }
            over = true;
            return Frame{};
        }
        if (!socket->got_text()) {
            release_message();
            return std::nullopt;
        }
        std::string text = boost::beast::buffers_to_string(buffer.data());
        release_message();
        return Frame(std::move(text));
    }

    void release_message() {
        buffer.consume(buffer.size());
        if (buffer.capacity() > kept_read_capacity) buffer.shrink_to_fit();
    }

    void push(Frame frame) {
        {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(frame));
        }
        wake.wake();
    }

    std::uint64_t next_decision_generation() {
        std::lock_guard lock(mutex);
        decision.reset();
        return ++decision_generation;
    }

    void push_decision(std::uint64_t generation, ApprovalDecision answer) {
        {
            std::lock_guard lock(mutex);
            if (generation != decision_generation || decision) return;
            decision = answer;
        }
        wake.wake();
    }

    std::optional<Event> take(bool with_decision) {
        std::lock_guard lock(mutex);
        if (!frames.empty()) {
            Frame frame = std::move(frames.front());
            frames.pop_front();
            return Event(std::move(frame));
        }
        if (with_decision && decision) {
            const ApprovalDecision answer = *decision;
            decision.reset();
            return Event(answer);
        }
        return std::nullopt;
    }

    boost::asio::awaitable<Event> next(bool with_decision) {
        auto self = shared_from_this();
        while (true) {
            if (auto event = take(with_decision)) co_return std::move(*event);
            if (over && !reading) co_return Event(Frame{});
            if (!with_decision && !reading) {
                // Nothing else to wait for: the read resumes this coroutine itself, without a
                // wake-up in between.
                reading = true;
                auto [error, read] = co_await socket->async_read(
                    buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
                (void)read;
                reading = false;
                if (auto frame = finish_read(error)) co_return Event(std::move(*frame));
                continue;
            }
            start_read();
            co_await wake.wait();
        }
    }
};

FrameReader::FrameReader(std::shared_ptr<WebSocket> socket, std::shared_ptr<PeerFailureBudget> error_lines)
    : state_(std::make_shared<State>(std::move(socket), std::move(error_lines))) {}

FrameReader::~FrameReader() = default;

boost::asio::awaitable<FrameReader::Frame> FrameReader::next_text_frame() {
    Event event = co_await state_->next(false);
    co_return std::get<Frame>(std::move(event));
}

boost::asio::awaitable<FrameReader::Event> FrameReader::next_frame_or_decision() {
    co_return co_await state_->next(true);
}

std::size_t FrameReader::buffer_capacity() const {
    return state_->buffer.capacity();
}

std::function<void(ApprovalDecision)> FrameReader::decision_sink() {
    const std::uint64_t generation = state_->next_decision_generation();
    std::weak_ptr<State> state = state_;
    return [state, generation](ApprovalDecision decision) {
        if (const auto alive = state.lock()) alive->push_decision(generation, decision);
    };
}

}  // namespace quorvane::server
