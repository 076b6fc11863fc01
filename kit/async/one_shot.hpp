#pragma once

// A one-shot: one value from one sender to one receiver. The receiver's wait also ends, with
// `Closed`, when the sender is destroyed without sending.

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
        std::shared_ptr<detail::Parking> waiting;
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

        // Hands the value over; false when the receiver is gone or a value was already sent.
        bool send(T value) {
            if (!state_) return false;
            std::shared_ptr<detail::Parking> waiting;
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->receiver_alive || !state_->sender_alive) return false;
                state_->value.emplace(std::move(value));
                state_->sender_alive = false;
                waiting = take_waiting();
            }
            state_.reset();
            if (waiting) waiting->signal();
            return true;
        }
        // True when the receiver was destroyed (nobody will read a value).
        [[nodiscard]] bool is_closed() const {
            if (!state_) return true;
            std::lock_guard lock(state_->mutex);
            return !state_->receiver_alive;
        }

    private:
        friend class OneShot;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::shared_ptr<detail::Parking> take_waiting() {
            auto waiting = std::exchange(state_->waiting, nullptr);
            if (waiting) waiting->mark();
            return waiting;
        }
        void drop() {
            if (!state_) return;
            std::shared_ptr<detail::Parking> waiting;
            {
                std::lock_guard lock(state_->mutex);
                state_->sender_alive = false;
                waiting = take_waiting();
            }
            state_.reset();
            if (waiting) waiting->signal();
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
        // Cancellation ends the wait with operation_aborted; the value, if it comes later, stays
        // for the next receive.
        [[nodiscard]] boost::asio::awaitable<Result<T, Closed>> receive() {
            if (!state_) co_return fail(Closed{});
            auto parking = std::make_shared<detail::Parking>(co_await boost::asio::this_coro::executor);
            {
                std::lock_guard lock(state_->mutex);
                if (auto ready = take_locked()) co_return std::move(*ready);
                state_->waiting = parking;
            }
            (void)co_await parking->park();
            std::lock_guard lock(state_->mutex);
            if (state_->waiting == parking) state_->waiting.reset();
            if (auto ready = take_locked()) co_return std::move(*ready);
            detail::throw_cancelled();
        }

        // The value if it is there, Closed if it never will be, nothing while still pending.
        [[nodiscard]] std::optional<Result<T, Closed>> try_receive() {
            if (!state_) return Result<T, Closed>(fail(Closed{}));
            std::lock_guard lock(state_->mutex);
            return take_locked();
        }

    private:
        friend class OneShot;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::optional<Result<T, Closed>> take_locked() {
            if (state_->value) {
                Result<T, Closed> result(std::move(*state_->value));
                state_->value.reset();
                return result;
            }
            if (!state_->sender_alive) return Result<T, Closed>(fail(Closed{}));
            return std::nullopt;
        }
        void drop() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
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
