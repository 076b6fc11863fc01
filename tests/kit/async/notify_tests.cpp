/*
 * Checks whom notify_waiters wakes: those registered before the call, with nothing kept for later
 * ones. A subscription counts as registered from subscribe on, so it bridges the gap before its
 * wait, and several waits can share it. Each test places the notification between turns of a
 * hand-driven loop and reads `done` to see who is still suspended.
 */
#include <gtest/gtest.h>

#include "kit/async/clock.hpp"
#include "kit/async/notify.hpp"
#include "kit/async/timeout.hpp"
#include "task_runner.hpp"

namespace quorvane::async {
namespace {

using namespace testing;

TEST(Notify, WakesOnlyTheWaitersRegisteredBeforeIt) {
    Notify notify;
    OneThread loop;
    auto first = loop.start(notify.wait());
    auto second = loop.start(notify.wait());
    loop.settle();
    notify.notify_waiters();
    auto late = loop.start(notify.wait());
    loop.settle();
    EXPECT_TRUE(first->done);
    EXPECT_TRUE(second->done);
    // Registered after the notification: not woken by it, and no permit was stored.
    EXPECT_FALSE(late->done);
}

TEST(Notify, NotificationWithoutWaitersIsLost) {
    Notify notify;
    notify.notify_waiters();
    OneThread loop;
    auto waiting = loop.start(notify.wait());
    loop.settle();
    EXPECT_FALSE(waiting->done);
}

TEST(Notify, SubscriptionCatchesANotificationBeforeItsWait) {
    Notify notify;
    // Registration happens here, not in the wait below; a plain wait started after the
    // notification would stay suspended, as the previous test shows.
    auto subscription = notify.subscribe();
    notify.notify_waiters();
    OneThread loop;
    auto waiting = loop.start(subscription.wait());
    loop.settle();
    EXPECT_TRUE(waiting->done);
}

TEST(Notify, WaitAfterATimedOutWaitStillWaitsForTheNotification) {
    auto clock = std::make_shared<ManualClock>();
    Notify notify;
    auto subscription = notify.subscribe();
    OneThread loop;
    auto timed = loop.start(with_timeout(*clock, subscription.wait(), 1s));
    loop.settle();
    clock->advance(1s);
    loop.settle();
    ASSERT_TRUE(timed->done);
    EXPECT_TRUE(timed_out(timed->value));

    auto again = loop.start(subscription.wait());
    loop.settle();
    // The time-out must neither use up the subscription nor leave it signalled, so this wait has
    // to suspend first and wake only on the notification.
    EXPECT_FALSE(again->done);
    notify.notify_waiters();
    loop.settle();
    ASSERT_TRUE(again->done);
    // `done` is also set when a task ends by an exception, so this tells a real wake-up from an
    // aborted wait.
    EXPECT_FALSE(again->error);
}

TEST(Notify, WaitOnATemporarySubscriptionKeepsItRegistered) {
    Notify notify;
    OneThread loop;
    // The temporary subscription dies with this statement, before settle first runs the task, so
    // the wait itself must keep the registration.
    auto waiting = loop.start(notify.subscribe().wait());
    loop.settle();
    EXPECT_FALSE(waiting->done);
    notify.notify_waiters();
    loop.settle();
    EXPECT_TRUE(waiting->done);
}

// A third wait that times out leaves without taking the other two's parking with it.
TEST(Notify, EveryWaitOnOneSubscriptionIsWoken) {
    auto clock = std::make_shared<ManualClock>();
    Notify notify;
    auto subscription = notify.subscribe();
    OneThread loop;
    auto first = loop.start(subscription.wait());
    // Started between the other two, so its departure has a waiter on either side.
    auto timed = loop.start(with_timeout(*clock, subscription.wait(), 1s));
    auto second = loop.start(subscription.wait());
    loop.settle();
    clock->advance(1s);
    loop.settle();
    ASSERT_TRUE(timed->done);
    EXPECT_TRUE(timed_out(timed->value));
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(second->done);
    notify.notify_waiters();
    loop.settle();
    EXPECT_TRUE(first->done);
    EXPECT_TRUE(second->done);
}

}  // namespace
}  // namespace quorvane::async
