#pragma once

// An unbounded multi-producer, multi-consumer channel with close. Copies of a Channel share one
// queue. Values are received in the order they were sent; waiting receivers are served in the
// order they arrived. After `close`, sends fail and receives drain what is left, then yield
// nothing.

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
    };

public:
    Channel() : state_(std::make_shared<State>()) {}

    // Queues the value; false (and the value dropped) once the channel is closed.
    bool send(T value) const {
        std::shared_ptr<detail::Parking> receiver;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) return false;
            state_->values.push_back(std::move(value));
            receiver = detail::choose_first(state_->receivers);
        }
        if (receiver) receiver->signal();
        return true;
    }

    // Refuses further sends and wakes every waiting receiver.
    void close() const {
        std::deque<std::shared_ptr<detail::Parking>> receivers;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
            receivers.swap(state_->receivers);
            for (const auto& receiver : receivers) receiver->mark();
        }
        for (const auto& receiver : receivers) receiver->signal();
    }

    [[nodiscard]] bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }

    // The next value if one is queued.
    [[nodiscard]] std::optional<T> try_receive() const {
        std::lock_guard lock(state_->mutex);
        return pop_from(*state_);
    }

    // The next value; nothing once the channel is closed and drained. Cancellation ends the wait
    // with operation_aborted and loses no value.
    [[nodiscard]] boost::asio::awaitable<std::optional<T>> receive() const {
        auto state = state_;
        const auto executor = co_await boost::asio::this_coro::executor;
        while (true) {
            auto parking = std::make_shared<detail::Parking>(executor);
            {
                std::lock_guard lock(state->mutex);
                if (auto value = pop_from(*state)) co_return value;
                if (state->closed) co_return std::nullopt;
                state->receivers.push_back(parking);
            }
            const bool signalled = co_await parking->park();
            if (signalled) continue;
            std::shared_ptr<detail::Parking> next;
            {
                std::lock_guard lock(state->mutex);
                if (parking->marked()) {
                    // Chosen for a value this receiver will not take: pass the turn on.
                    if (!state->values.empty()) next = detail::choose_first(state->receivers);
                } else {
                    std::erase(state->receivers, parking);
                }
            }
            if (next) next->signal();
            detail::throw_cancelled();
        }
    }

private:
    static std::optional<T> pop_from(State& state) {
        if (state.values.empty()) return std::nullopt;
        std::optional<T> value(std::move(state.values.front()));
        state.values.pop_front();
        return value;
    }

    std::shared_ptr<State> state_;
};

}  // namespace quorvane::async
