#include "kit/async/notify.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "kit/async/parking.hpp"

namespace quorvane::async {

struct Notify::State {
    std::mutex mutex;
    // Registrations not yet notified; each removes itself when destroyed.
    std::vector<Registration*> pending;
};

// Shared by a Subscription and its wait in progress; leaves the pending list once both are gone.
struct Notify::Registration {
    explicit Registration(std::shared_ptr<State> owner) : state(std::move(owner)) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() {
        std::lock_guard lock(state->mutex);
        std::erase(state->pending, this);
    }

    std::shared_ptr<State> state;
    // Both under state->mutex. One parking for each wait in progress: a subscription may be
    // waited on by several coroutines at once, and the notification wakes them all.
    bool notified = false;
    std::vector<std::shared_ptr<detail::Parking>> parked;

    // Detaches a wait's parking on every exit, so a notification never wakes a wait that ended.
    class ParkedWait {
    public:
        ParkedWait(Registration& registration, std::shared_ptr<detail::Parking> parking)
            : registration_(registration), parking_(std::move(parking)) {}
        ParkedWait(const ParkedWait&) = delete;
        ParkedWait& operator=(const ParkedWait&) = delete;
        ~ParkedWait() { (void)leave(); }

        // Ends the wait; true when the registration was notified.
        bool leave() {
            std::lock_guard lock(registration_.state->mutex);
            std::erase(registration_.parked, parking_);
            return registration_.notified;
        }

    private:
        Registration& registration_;
        std::shared_ptr<detail::Parking> parking_;
    };
};

Notify::Notify() : state_(std::make_shared<State>()) {}

Notify::Subscription Notify::subscribe() {
    auto registration = std::make_shared<Registration>(state_);
    std::lock_guard lock(state_->mutex);
    state_->pending.push_back(registration.get());
    return Subscription(std::move(registration));
}

Notify::Subscription Notify::subscribe(const boost::asio::any_io_executor&) {
    return subscribe();
}

boost::asio::awaitable<void> Notify::wait() {
    return wait_fresh(state_);
}

boost::asio::awaitable<void> Notify::wait_fresh(std::shared_ptr<State> state) {
    auto registration = std::make_shared<Registration>(state);
    {
        std::lock_guard lock(state->mutex);
        state->pending.push_back(registration.get());
    }
    co_await wait_on(std::move(registration));
}

void Notify::notify_waiters() {
    std::lock_guard lock(state_->mutex);
    for (Registration* registration : state_->pending) {
        registration->notified = true;
        for (const auto& parking : registration->parked) parking->choose();
        registration->parked.clear();
    }
    state_->pending.clear();
}

Notify::Subscription::~Subscription() = default;

boost::asio::awaitable<void> Notify::Subscription::wait() {
    // The registration is taken now, so the wait does not depend on this object staying alive.
    return wait_on(registration_);
}

boost::asio::awaitable<void> Notify::wait_on(std::shared_ptr<Registration> registration) {
    if (!registration) throw std::logic_error("wait on a moved-from Notify::Subscription");
    {
        std::lock_guard lock(registration->state->mutex);
        if (registration->notified) co_return;
    }
    auto parking = std::make_shared<detail::Parking>(co_await boost::asio::this_coro::executor);
    Registration::ParkedWait parked_wait(*registration, parking);
    {
        std::lock_guard lock(registration->state->mutex);
        if (registration->notified) co_return;
        registration->parked.push_back(parking);
    }
    (void)co_await parking->park();
    // Notified counts even when the task was cancelled in the same turn: nothing is taken.
    if (parked_wait.leave()) co_return;
    detail::throw_cancelled();
}

}  // namespace quorvane::async
