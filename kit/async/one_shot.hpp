#pragma once

// A one-shot: one value from one sender to one receiver. The receiver's wait also ends, with
// `Closed`, when the sender is destroyed without sending.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "kit/async/parking.hpp"
#include "kit/result.hpp"

namespace quorvane::async {

// The other side is gone: the sender was dropped without a value, or the channel was closed.
struct Closed {
    friend bool operator==(Closed, Closed) = default;
};

template <typename T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        bool sender_alive = true;
        bool receiver_alive = true;
        // Receives started and not yet ended; each may outlive the Receiver it came from.
        std::size_t receives = 0;
        // The receive in progress, if any.
        std::shared_ptr<detail::Parking> waiting;

        // Under `mutex`: true while a Receiver or a receive in progress can still read a value.
        [[nodiscard]] bool has_reader() const { return receiver_alive || receives > 0; }
        // Under `mutex`: wakes the receive in progress.
        void wake_receiver() {
            if (waiting) std::exchange(waiting, nullptr)->choose();
        }
        // Under `mutex`: the value, Closed when it never will come, nothing while pending.
        std::optional<Result<T, Closed>> take() {
            if (value) {
                Result<T, Closed> result(std::move(*value));
                value.reset();
                return result;
            }
            if (!sender_alive) return Result<T, Closed>(fail(Closed{}));
            return std::nullopt;
        }
    };

    // Counts a receive from its start to its end, so the sender knows a value will be read.
    class ReceiveInProgress {
    public:
        explicit ReceiveInProgress(std::shared_ptr<State> state) : state_(std::move(state)) {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            ++state_->receives;
        }
        ReceiveInProgress(ReceiveInProgress&& other) noexcept : state_(std::move(other.state_)) {}
        ReceiveInProgress& operator=(ReceiveInProgress&&) = delete;
        ~ReceiveInProgress() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            --state_->receives;
        }
        [[nodiscard]] const std::shared_ptr<State>& state() const { return state_; }

    private:
        std::shared_ptr<State> state_;
    };

    // Forgets the receive in progress on every exit, so a late send finds nobody to wake and the
    // value stays for the next receive.
    class ParkedReceive {
    public:
        ParkedReceive(std::shared_ptr<State> state, std::shared_ptr<detail::Parking> parking)
            : state_(std::move(state)), parking_(std::move(parking)) {}
        ParkedReceive(const ParkedReceive&) = delete;
        ParkedReceive& operator=(const ParkedReceive&) = delete;
        ~ParkedReceive() { leave(); }
        void leave() {
            if (!parking_) return;
            std::lock_guard lock(state_->mutex);
            if (state_->waiting == parking_) state_->waiting.reset();
            parking_.reset();
        }

    private:
        std::shared_ptr<State> state_;
        std::shared_ptr<detail::Parking> parking_;
    };

public:
    class Sender {
    public:
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                drop();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Sender() { drop(); }

        // Hands the value over; false when nobody can read it (the Receiver and every receive it
        // started are gone) or a value was already sent. Either way the sender is spent, as if
        // dropped.
        bool send(T value) {
            if (!state_) return false;
            const auto state = std::move(state_);
            std::lock_guard lock(state->mutex);
            if (!state->sender_alive) return false;
            if (!state->has_reader()) {
                state->sender_alive = false;
                return false;
            }
            state->value.emplace(std::move(value));
            state->sender_alive = false;
            state->wake_receiver();
            return true;
        }
        // True when nobody will read a value: the Receiver and every receive it started are gone.
        [[nodiscard]] bool is_closed() const {
            if (!state_) return true;
            std::lock_guard lock(state_->mutex);
            return !state_->has_reader();
        }

    private:
        friend class OneShot;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

        void drop() {
            if (!state_) return;
            const auto state = std::move(state_);
            std::lock_guard lock(state->mutex);
            state->sender_alive = false;
            state->wake_receiver();
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                drop();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Receiver() { drop(); }

        // The value, or Closed when the sender is gone without one (or it was already taken).
        // Cancellation ends the wait with operation_aborted and takes nothing: a value that came
        // at the same moment stays for the next receive.
        // The receive may outlive this object: it holds the shared state and counts as a reader
        // from this call until it ends.
        [[nodiscard]] boost::asio::awaitable<Result<T, Closed>> receive() {
            return receive_from(ReceiveInProgress(state_));
        }

        // The value if it is there, Closed if it never will be, nothing while still pending.
        [[nodiscard]] std::optional<Result<T, Closed>> try_receive() {
            if (!state_) return Result<T, Closed>(fail(Closed{}));
            std::lock_guard lock(state_->mutex);
            return state_->take();
        }

    private:
        friend class OneShot;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

        static boost::asio::awaitable<Result<T, Closed>> receive_from(ReceiveInProgress receive) {
            const std::shared_ptr<State> state = receive.state();
            if (!state) co_return fail(Closed{});
            if (detail::cancelled(co_await boost::asio::this_coro::cancellation_state)) detail::throw_cancelled();
            {
                std::lock_guard lock(state->mutex);
                if (auto ready = state->take()) co_return std::move(*ready);
            }
            auto parking = std::make_shared<detail::Parking>(co_await boost::asio::this_coro::executor);
            ParkedReceive parked(state, parking);
            {
                std::lock_guard lock(state->mutex);
                if (auto ready = state->take()) co_return std::move(*ready);
                state->waiting = parking;
            }
            const bool woken = co_await parking->park();
            parked.leave();
            if (!woken || detail::cancelled(co_await boost::asio::this_coro::cancellation_state)) {
                detail::throw_cancelled();
            }
            std::lock_guard lock(state->mutex);
            // Woken only by a send or by the sender's end, so there is an answer; a try_receive
            // that took the value meanwhile leaves Closed.
            if (auto ready = state->take()) co_return std::move(*ready);
            co_return fail(Closed{});
        }

        void drop() {
            if (!state_) return;
            const auto state = std::move(state_);
            std::lock_guard lock(state->mutex);
            state->receiver_alive = false;
        }
        std::shared_ptr<State> state_;
    };

    // A connected sender and receiver.
    [[nodiscard]] static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace quorvane::async
