// What a wait leaves behind when it ends without its event: cancelled with its task, or
// destroyed with its io_context. Each primitive must come out clean and keep working.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>

#include "kit/async/async_mutex.hpp"
#include "kit/async/channel.hpp"
#include "kit/async/clock.hpp"
#include "kit/async/notify.hpp"
#include "kit/async/one_shot.hpp"
#include "kit/async/timeout.hpp"
#include "task_runner.hpp"

namespace quorvane::async {
namespace {

using namespace testing;

// The primitives a row works on; rows use the parts they need.
struct Primitives {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<AsyncMutex> mutex = std::make_shared<AsyncMutex>();
    std::optional<AsyncMutex::Guard> held = mutex->try_lock();
    Channel<int> channel;
    std::pair<OneShot<int>::Sender, OneShot<int>::Receiver> one_shot = OneShot<int>::make();
    Notify notify;
    Notify::Subscription subscription = notify.subscribe();
};

awaitable<void> lock_briefly(std::shared_ptr<AsyncMutex> mutex) {
    auto guard = co_await mutex->lock();
}

awaitable<void> receive_from_channel(Channel<int> channel) {
    (void)co_await channel.receive();
}

awaitable<void> receive_one_shot(OneShot<int>::Receiver* receiver) {
    (void)co_await receiver->receive();
}

awaitable<void> wait_for_notification(Notify* notify) {
    co_await notify->wait();
}

awaitable<void> wait_on_subscription(Notify::Subscription* subscription) {
    co_await subscription->wait();
}

awaitable<void> sleep_long(std::shared_ptr<ManualClock> clock) {
    co_await clock->sleep_for(1h);
}

struct WaitCase {
    const char* name;
    // The wait that will not see its event.
    std::function<awaitable<void>(Primitives&)> wait;
    // After the wait ended: the event happens, and the primitive must still serve others.
    std::function<void(Primitives&, OneThread&)> still_works;
};

const std::vector<WaitCase>& wait_cases() {
    static const std::vector<WaitCase> cases = {
        {"AsyncMutexLock", [](Primitives& p) { return lock_briefly(p.mutex); },
         [](Primitives& p, OneThread&) {
             EXPECT_EQ(p.mutex->waiting(), 0u);
             p.held.reset();
             EXPECT_TRUE(p.mutex->try_lock().has_value());
         }},
        {"ChannelReceive", [](Primitives& p) { return receive_from_channel(p.channel); },
         [](Primitives& p, OneThread& loop) {
             auto next = loop.start(p.channel.receive());
             loop.settle();
             p.channel.send(7);
             loop.settle();
             ASSERT_TRUE(next->done);
             EXPECT_EQ(next->value, std::optional<std::optional<int>>(7));
         }},
        {"OneShotReceive", [](Primitives& p) { return receive_one_shot(&p.one_shot.second); },
         [](Primitives& p, OneThread&) {
             EXPECT_TRUE(p.one_shot.first.send(7));
             EXPECT_EQ(p.one_shot.second.try_receive(), std::optional(Result<int, Closed>(7)));
         }},
        {"NotifyWait", [](Primitives& p) { return wait_for_notification(&p.notify); },
         [](Primitives& p, OneThread& loop) {
             auto next = loop.start(p.notify.wait());
             loop.settle();
             p.notify.notify_waiters();
             loop.settle();
             EXPECT_TRUE(next->done);
         }},
        {"SubscriptionWait", [](Primitives& p) { return wait_on_subscription(&p.subscription); },
         [](Primitives& p, OneThread& loop) {
             // The subscription outlives the ended wait and is still registered.
             auto again = loop.start(p.subscription.wait());
             loop.settle();
             EXPECT_FALSE(again->done);
             p.notify.notify_waiters();
             loop.settle();
             EXPECT_TRUE(again->done);
             EXPECT_FALSE(again->error);
         }},
        {"ManualClockSleep", [](Primitives& p) { return sleep_long(p.clock); },
         [](Primitives& p, OneThread&) {
             EXPECT_EQ(p.clock->sleeper_count(), 0u);
             p.clock->advance(2h);
         }},
    };
    return cases;
}

class EndedWait : public ::testing::TestWithParam<WaitCase> {};

// The task is cancelled while the wait runs under a time-out: operation_aborted, not a
// time-out and not a pair of errors, and the primitive keeps no trace of the wait.
TEST_P(EndedWait, CancelledTaskInATimeoutSeesOperationAborted) {
    Primitives primitives;
    OneThread loop;
    auto outcome = std::make_shared<Outcome<Result<void, TimedOut>>>();
    boost::asio::cancellation_signal cancel;
    boost::asio::co_spawn(task_executor(loop.executor()),
                          record(with_timeout(*primitives.clock, GetParam().wait(primitives), 10s), outcome),
                          boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::detached));
    loop.settle();
    ASSERT_FALSE(outcome->done);
    cancel.emit(boost::asio::cancellation_type::terminal);
    loop.settle();
    ASSERT_TRUE(outcome->done);
    EXPECT_TRUE(outcome->aborted());
    EXPECT_EQ(primitives.clock->sleeper_count(), 0u);
    GetParam().still_works(primitives, loop);
}

awaitable<void> within_limit(std::shared_ptr<ManualClock> clock, awaitable<void> wait) {
    (void)co_await with_timeout(*clock, std::move(wait), 10s);
}

// The wait's io_context is destroyed while it is parked, alone or under a time-out: its frame
// goes, and so must its place in the primitive (a later event must not be handed to it).
TEST_P(EndedWait, WaitDestroyedWithItsContextLeavesNoTrace) {
    for (const bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "under a time-out" : "alone");
        Primitives primitives;
        {
            OneThread doomed;
            auto wait = GetParam().wait(primitives);
            auto outcome = doomed.start(timed ? within_limit(primitives.clock, std::move(wait)) : std::move(wait));
            doomed.settle();
            ASSERT_FALSE(outcome->done);
        }
        EXPECT_EQ(primitives.clock->sleeper_count(), 0u);
        OneThread loop;
        GetParam().still_works(primitives, loop);
    }
}

INSTANTIATE_TEST_SUITE_P(Primitives, EndedWait, ::testing::ValuesIn(wait_cases()),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::async
