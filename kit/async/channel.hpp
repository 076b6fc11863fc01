#pragma once

// An unbounded multi-producer, multi-consumer channel with close. Copies of a Channel share one
// queue, and a receive keeps the queue alive until it ends. Values are received in the order
// they were sent; waiting receivers are served in the order they arrived. After `close`, sends
// fail and receives drain what is left, then yield nothing.

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include "kit/async/parking.hpp"

namespace quorvane::async {

template <typename T>
class Channel {
    struct State {
        std::mutex mutex;
        std::deque<T> values;
        std::deque<std::shared_ptr<detail::Parking>> receivers;
        bool closed = false;

        // Under `mutex`.
        std::optional<T> pop() {
            if (values.empty()) return std::nullopt;
            std::optional<T> value(std::move(values.front()));
            values.pop_front();
            return value;
        }
    };

    // A receive's place in the queue. A receiver chosen for a value it does not take (it was
    // cancelled, or its frame was destroyed) passes its turn to the next receiver; one that
    // leaves before being chosen just leaves the queue.
    class ParkedReceive {
    public:
        explicit ParkedReceive(std::shared_ptr<State> state) : state_(std::move(state)) {}
        ParkedReceive(const ParkedReceive&) = delete;
        ParkedReceive& operator=(const ParkedReceive&) = delete;
        ~ParkedReceive() { leave(); }

        // Under the state's mutex: queues `parking`, ahead of later arrivals when this receive
        // was woken before and found its value taken.
        void enqueue_locked(std::shared_ptr<detail::Parking> parking) {
            if (parking_) {
                state_->receivers.push_front(parking);
            } else {
                state_->receivers.push_back(parking);
            }
            parking_ = std::move(parking);
        }
        // Under the state's mutex: the receive ends with what it found.
        void settle_locked() { parking_.reset(); }
        [[nodiscard]] detail::Parking& parking() { return *parking_; }

        void leave() {
            if (!parking_) return;
            std::lock_guard lock(state_->mutex);
            if (!parking_->chosen()) {
                std::erase(state_->receivers, parking_);
            } else if (!state_->values.empty()) {
                (void)detail::choose_first(state_->receivers);
            }
            parking_.reset();
        }

    private:
        std::shared_ptr<State> state_;
        std::shared_ptr<detail::Parking> parking_;
    };

public:
    Channel() : state_(std::make_shared<State>()) {}

    // Queues the value; false (and the value dropped) once the channel is closed.
    bool send(T value) const {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return false;
        state_->values.push_back(std::move(value));
        (void)detail::choose_first(state_->receivers);
        return true;
    }

    // Refuses further sends and wakes every waiting receiver.
    void close() const {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        for (const auto& receiver : state_->receivers) receiver->choose();
        state_->receivers.clear();
    }

    [[nodiscard]] bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }

    // The next value if one is queued.
    [[nodiscard]] std::optional<T> try_receive() const {
        std::lock_guard lock(state_->mutex);
        return state_->pop();
    }

    // The next value; nothing once the channel is closed and drained. Cancellation ends the wait
    // with operation_aborted and takes nothing: a value that came at the same moment stays queued
    // for the next receiver.
    [[nodiscard]] boost::asio::awaitable<std::optional<T>> receive() const { return receive_from(state_); }

private:
    // Under the state's mutex: a value, or nothing once closed and drained; empty while pending.
    static std::optional<std::optional<T>> take_locked(State& state) {
        if (auto value = state.pop()) return value;
        if (state.closed) return std::optional<T>();
        return std::nullopt;
    }

    static boost::asio::awaitable<std::optional<T>> receive_from(std::shared_ptr<State> state) {
        const auto executor = co_await boost::asio::this_coro::executor;
        ParkedReceive parked(state);
        while (true) {
            if (detail::cancelled(co_await boost::asio::this_coro::cancellation_state)) {
                parked.leave();
                detail::throw_cancelled();
            }
            {
                std::lock_guard lock(state->mutex);
                if (auto taken = take_locked(*state)) {
                    parked.settle_locked();
                    co_return std::move(*taken);
                }
            }
            auto parking = std::make_shared<detail::Parking>(executor);
            {
                std::lock_guard lock(state->mutex);
                if (auto taken = take_locked(*state)) {
                    parked.settle_locked();
                    co_return std::move(*taken);
                }
                parked.enqueue_locked(std::move(parking));
            }
            if (!co_await parked.parking().park()) {
                parked.leave();
                detail::throw_cancelled();
            }
            // Woken for a value or by close; another consumer may have taken the value meanwhile,
            // so look again.
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace quorvane::async
