/*
 * Checks with_timeout, which runs an awaitable under a time limit, on a hand-moved clock, under
 * cancellation on a bare io_context, and on the thread pool. The manual-clock tests share one
 * order: start the coroutines, settle the loop so that they reach their waits, then advance the
 * clock or fire an event, settle again, and only then read the outcome. Three scenario functions
 * feed one parameterised test that fires event and deadline in either order. The last test lets
 * several tasks hammer shared primitives and balances their counters once all have been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/system/system_error.hpp>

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

// Completes without suspending, the case of an operation that is over in its first step.
awaitable<int> answer_now() {
    co_return 42;
}

awaitable<int> fail_now() {
    throw std::runtime_error("disk on fire");
    // Never reached, but it makes this function a coroutine. Without a co_ keyword the throw would
    // leave the plain call to fail_now(), before with_timeout had an awaitable to run.
    co_return 0;
}

awaitable<int> fail_after_a_turn() {
    // Giving up a turn moves the throw to a later resumption, unlike fail_now.
    co_await yield_once();
    throw std::runtime_error("disk on fire");
}

// Ends at the same instant as a deadline of `limit` started before it.
awaitable<int> sleep_then_answer(std::shared_ptr<ManualClock> clock, Clock::Duration limit) {
    // The turn given up here lets the deadline's sleep begin first; both sleeps then fall due in
    // the same advance of the clock.
    co_await yield_once();
    co_await clock->sleep_for(limit);
    co_return 5;
}

bool failed_with_disk_on_fire(const std::exception_ptr& error) {
    // rethrow_exception requires a non-null pointer, so an outcome without an error has to be
    // answered here.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::runtime_error& failure) {
        return std::string(failure.what()) == "disk on fire";
    } catch (...) {
        return false;
    }
}

TEST(WithTimeout, GivesTheValueOfAnOperationThatEndsFirst) {
    auto clock = std::make_shared<ManualClock>();
    OneThread loop;
    auto outcome = loop.start(with_timeout(*clock, answer_now(), 10s));
    loop.settle();
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(*outcome->value, (Result<int, TimedOut>(42)));
    // The clock never moved, so no sleep can have run out: zero means the race left no deadline
    // sleeping behind it.
    EXPECT_EQ(clock->sleeper_count(), 0u);
}

TEST(WithTimeout, TimesOutOnlyWhenTheClockReachesTheLimit) {
    auto clock = std::make_shared<ManualClock>();
    // Nothing ever notifies this, so the limit alone can end the wait.
    Notify never;
    OneThread loop;
    auto outcome = loop.start(with_timeout(*clock, never.wait(), 10s));
    loop.settle();
    clock->advance(9s);
    loop.settle();
    EXPECT_FALSE(outcome->done);
    // 9s + 1s is exactly the 10s limit: reaching it is enough, it need not be passed.
    clock->advance(1s);
    loop.settle();
    ASSERT_TRUE(outcome->done);
    EXPECT_TRUE(timed_out(outcome->value));
    EXPECT_EQ(clock->sleeper_count(), 0u);
}

TEST(WithTimeout, PassesAFailureOnAtOnceWithoutWaitingForTheLimit) {
    struct Case {
        const char* name;
        // Holds the coroutine function rather than an awaitable, so each row starts a fresh
        // operation when it is called in the loop.
        std::function<awaitable<int>()> operation;
    };
    const std::vector<Case> cases = {
        {"throws before suspending", fail_now},
        {"throws after a turn", fail_after_a_turn},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto clock = std::make_shared<ManualClock>();
        OneThread loop;
        auto outcome = loop.start(with_timeout(*clock, row.operation(), 10s));
        loop.settle();
        ASSERT_TRUE(outcome->done);
        // The clock stays at its start throughout, so the original exception must come through
        // without any help from the deadline.
        EXPECT_TRUE(failed_with_disk_on_fire(outcome->error));
        EXPECT_EQ(clock->sleeper_count(), 0u);
    }
}

TEST(WithTimeout, GivesTheValueWhenTheOperationEndsInTheDeadlinesTurn) {
    auto clock = std::make_shared<ManualClock>();
    OneThread loop;
    auto outcome = loop.start(with_timeout(*clock, sleep_then_answer(clock, 10s), 10s));
    loop.settle();
    // The deadline's sleep and the operation's own. If the second had not begun yet, the advance
    // would not end both together and the test would miss its case.
    ASSERT_EQ(clock->sleeper_count(), 2u);
    clock->advance(10s);
    loop.settle();
    ASSERT_TRUE(outcome->done);
    // With both due at 10s the finished value is preferred to TimedOut.
    EXPECT_EQ(*outcome->value, (Result<int, TimedOut>(5)));
}

// --- Deadline and event in the same turn: nothing is lost, whichever runs first. ---

enum class First { Event, Deadline };

// Fires both with no settle between them, which is what puts them in the same turn; `first`
// decides only which is made earlier.
void in_order(First first, const std::function<void()>& event, const std::function<void()>& deadline) {
    if (first == First::Event) {
        event();
        deadline();
    } else {
        deadline();
        event();
    }
}

// Peels off the outcome, the time-out and the optional. An outcome without a value, a time-out and
// an empty receive all give nullopt, so only a value really handed over is counted.
template <typename T>
std::optional<T> value_of(const Outcome<Result<std::optional<T>, TimedOut>>& outcome) {
    if (!outcome.value || !outcome.value->has_value()) return std::nullopt;
    return **outcome.value;
}

// Two receivers wait for a single value, the timed one started first. Either may get it, depending
// on the order, but it must turn up exactly once.
void channel_value_reaches_exactly_one_receiver(First first) {
    auto clock = std::make_shared<ManualClock>();
    Channel<int> channel;
    OneThread loop;
    auto timed = loop.start(with_timeout(*clock, channel.receive(), 10s));
    auto behind = loop.start(channel.receive());
    loop.settle();
    in_order(first, [&] { channel.send(7); }, [&] { clock->advance(10s); });
    loop.settle();
    ASSERT_TRUE(timed->done);
    // Lets `behind` finish even when the 7 went to the timed receiver; otherwise it would still be
    // waiting.
    channel.close();
    loop.settle();
    ASSERT_TRUE(behind->done);

    std::vector<int> delivered;
    if (auto value = value_of(*timed)) delivered.push_back(*value);
    if (behind->value && *behind->value) delivered.push_back(**behind->value);
    // An empty list would mean the value was lost, {7, 7} that it was delivered twice.
    EXPECT_EQ(delivered, std::vector<int>{7});
    EXPECT_FALSE(channel.try_receive().has_value());
}

void one_shot_value_is_returned_or_stays(First first) {
    auto clock = std::make_shared<ManualClock>();
    auto [sender, receiver] = OneShot<int>::make();
    OneThread loop;
    auto timed = loop.start(with_timeout(*clock, receiver.receive(), 10s));
    loop.settle();
    in_order(first, [&sender = sender] { EXPECT_TRUE(sender.send(7)); }, [&] { clock->advance(10s); });
    loop.settle();
    ASSERT_TRUE(timed->done);
    // Tells a normal end, with a value or a time-out, from an exception or an abort.
    ASSERT_TRUE(timed->value.has_value());
    // Both ends are accepted: the race returned the 7, or it timed out and the 7 is still there
    // for a later try_receive on the same receiver.
    if (timed->value->has_value()) {
        EXPECT_EQ(**timed->value, (Result<int, Closed>(7)));
    } else {
        EXPECT_EQ(receiver.try_receive(), std::optional(Result<int, Closed>(7)));
    }
}

awaitable<bool> lock_before_timeout(std::shared_ptr<ManualClock> clock, std::shared_ptr<AsyncMutex> mutex) {
    // The guard lives in this frame, so a lock that was won is given back when the coroutine
    // returns, and the next waiter can have it.
    auto guard = co_await with_timeout(*clock, mutex->lock(), 10s);
    co_return guard.has_value();
}

awaitable<bool> lock_and_release(std::shared_ptr<AsyncMutex> mutex) {
    auto guard = co_await mutex->lock();
    co_return guard.owns_lock();
}

void mutex_lock_passes_on(First first) {
    auto clock = std::make_shared<ManualClock>();
    auto mutex = std::make_shared<AsyncMutex>();
    // Taken before the loop runs, so that both coroutines have to queue.
    auto held = mutex->try_lock();
    OneThread loop;
    auto timed = loop.start(lock_before_timeout(clock, mutex));
    auto behind = loop.start(lock_and_release(mutex));
    loop.settle();
    ASSERT_EQ(mutex->waiting(), 2u);
    in_order(first, [&] { held.reset(); }, [&] { clock->advance(10s); });
    loop.settle();
    ASSERT_TRUE(timed->done);
    ASSERT_TRUE(behind->done);
    // Holds in both orders: the timed waiter either got the lock and released it on return, or
    // gave up its place. A lock granted to a waiter that had already timed out would leave this
    // one stuck.
    EXPECT_EQ(behind->value, std::optional<bool>(true));
    EXPECT_EQ(mutex->waiting(), 0u);
    EXPECT_TRUE(mutex->try_lock().has_value());
}

struct SameTurnCase {
    // Becomes part of the test's name, so it must be unique and made of characters that GoogleTest
    // allows there.
    const char* name;
    void (*scenario)(First);
    First first;
};

class DeadlineAndEventInTheSameTurn : public ::testing::TestWithParam<SameTurnCase> {};

TEST_P(DeadlineAndEventInTheSameTurn, LoseNothing) {
    // A failed ASSERT inside a scenario returns from that function only; nothing follows the call
    // here, so nothing runs on after it.
    GetParam().scenario(GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(
    Primitives, DeadlineAndEventInTheSameTurn,
    ::testing::Values(SameTurnCase{"ChannelValueFirst", channel_value_reaches_exactly_one_receiver, First::Event},
                      SameTurnCase{"ChannelDeadlineFirst", channel_value_reaches_exactly_one_receiver, First::Deadline},
                      SameTurnCase{"OneShotValueFirst", one_shot_value_is_returned_or_stays, First::Event},
                      SameTurnCase{"OneShotDeadlineFirst", one_shot_value_is_returned_or_stays, First::Deadline},
                      SameTurnCase{"MutexReleaseFirst", mutex_lock_passes_on, First::Event},
                      SameTurnCase{"MutexDeadlineFirst", mutex_lock_passes_on, First::Deadline}),
    [](const ::testing::TestParamInfo<SameTurnCase>& info) { return std::string(info.param.name); });

// --- On the real pool, with the steady clock. ---

class WithTimeoutOnPool : public OnPool {};

TEST_F(WithTimeoutOnPool, GivesTheResultOrTimedOut) {
    EXPECT_EQ(run(with_timeout(answer_now(), 5s)), (Result<int, TimedOut>(42)));
    // No one notifies it, so this wait lasts the full 20ms of real time.
    Notify never;
    auto timed_out = run(with_timeout(never.wait(), 20ms));
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error(), TimedOut{});
}

TEST_F(WithTimeoutOnPool, AFailureUnderALongLimitIsPassedOn) {
    try {
        (void)run(with_timeout(fail_after_a_turn(), 10s));
        // Reached only when run returns normally, which would mean the failure had been swallowed.
        ADD_FAILURE() << "no failure";
    } catch (...) {
        EXPECT_TRUE(failed_with_disk_on_fire(std::current_exception()));
    }
}

// A caller outside any strand (a coroutine started straight on an io_context) is cancelled, alone
// or in the turn its operation delivers a value: the cancellation reaches the race (aborted), or
// the value wins, and nothing touches the race after it ended.
TEST(WithTimeout, OffAStrandACancelInTheValuesTurnIsSafe) {
    for (int round = 0; round < 50; ++round) {
        // Even rounds send a value and cancel, odd rounds only cancel: 25 of each.
        const bool value_too = round % 2 == 0;
        auto clock = std::make_shared<ManualClock>();
        boost::asio::io_context context{1};
        auto [sender, receiver] = OneShot<int>::make();
        auto outcome = std::make_shared<Outcome<Result<Result<int, Closed>, TimedOut>>>();
        boost::asio::cancellation_signal cancel;
        // The slot ties `cancel` to this coroutine. Its completion is detached, so the shared
        // `outcome` is the only way to see how it ended.
        boost::asio::co_spawn(context.get_executor(),
                              record(with_timeout(*clock, receiver.receive(), 10s), outcome),
                              boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::detached));
        context.poll();
        ASSERT_FALSE(outcome->done);
        if (value_too) EXPECT_TRUE(sender.send(5));
        // Emitted before the context runs again, so a value sent above and the cancellation meet
        // in the same turn.
        cancel.emit(boost::asio::cancellation_type::terminal);
        // A context that has run out of work counts as stopped, and poll would then return without
        // running anything; restart clears that state.
        context.restart();
        context.poll();
        ASSERT_TRUE(outcome->done);
        if (!value_too) EXPECT_TRUE(outcome->aborted());
        // With a value sent as well, either end is allowed, but an outcome that was not aborted
        // must carry the 5.
        if (!outcome->aborted()) {
            EXPECT_EQ(outcome->value,
                      std::optional(Result<Result<int, Closed>, TimedOut>(Result<int, Closed>(5))));
        }
        EXPECT_EQ(clock->sleeper_count(), 0u);
    }
}

// Shared by the tasks of the time-out loop; every value sent must be received or still queued.
struct Contention {
    AsyncMutex mutex;
    Channel<int> channel;
    Notify notify;
    // Atomic because the tasks run on the pool and update these counters at the same time.
    std::atomic<long> sent{0};
    std::atomic<long> received{0};
    std::atomic<long> timed_out{0};
};

awaitable<void> time_out_repeatedly(std::shared_ptr<Contention> shared, int calls, int seed) {
    for (int call = 0; call < calls; ++call) {
        // Limits of 0, 1 or 2 microseconds, while the operation goes by the remainder of 5. As 3
        // and 5 share no factor, any 15 calls in a row pair each operation with each limit: call 4
        // with seed 1 gives 5, so 2 microseconds and case 0.
        const auto limit = std::chrono::microseconds((call + seed) % 3);
        bool finished = true;
        switch ((call + seed) % 5) {
            case 0:
                finished = (co_await with_timeout(yield_once(), limit)).has_value();
                // Wakes the waits of case 3, which would otherwise end only by their limits.
                shared->notify.notify_waiters();
                break;
            case 1: {
                auto guard = co_await with_timeout(shared->mutex.lock(), limit);
                finished = guard.has_value();
                // Keeps the lock for a turn so that other tasks have to queue for it; the guard
                // releases it at the end of this block.
                if (finished) co_await yield_once();
                break;
            }
            case 2: {
                auto value = co_await with_timeout(shared->channel.receive(), limit);
                finished = value.has_value();
                // `finished` only says that the limit did not strike; the optional inside must
                // hold a value too before it counts as received.
                if (finished && *value) shared->received.fetch_add(1);
                break;
            }
            case 3:
                // Counted only when the channel took the value, so that the balance at the end is
                // exact.
                if (shared->channel.send(1)) shared->sent.fetch_add(1);
                finished = (co_await with_timeout(shared->notify.wait(), limit)).has_value();
                break;
            default:
                finished = (co_await with_timeout(answer_now(), limit)).has_value();
                break;
        }
        if (!finished) shared->timed_out.fetch_add(1);
    }
}

TEST_F(WithTimeoutOnPool, ManyTinyTimeOutsRacingTheirOperationsLoseNothing) {
    constexpr int tasks = 4;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer reports a race without needing it to strike, and makes each call about ten
    // times dearer; a fifth of the calls keeps the run within the test time limit.
    constexpr int calls_each = 10'000;
#else
    constexpr int calls_each = 50'000;
#endif
    auto shared = std::make_shared<Contention>();
    std::vector<OneShot<JoinResult>::Receiver> joined;
    for (int task = 0; task < tasks; ++task) {
        // The task number is the seed, so at the same call number the tasks are at different
        // operations.
        joined.push_back(spawn_joinable(pool.executor(), time_out_repeatedly(shared, calls_each, task), "time-outs"));
    }
    // Every task must have ended before the counters are compared, or a value could still be on
    // its way.
    for (auto& receiver : joined) {
        auto ended = run(receiver.receive());
        ASSERT_TRUE(ended.has_value());
        EXPECT_TRUE(ended->has_value());
    }
    long left = 0;
    while (shared->channel.try_receive()) ++left;
    // With 100 sent and 90 received, exactly 10 must still be queued: fewer means a time-out lost
    // a value, more that one was counted twice.
    EXPECT_EQ(shared->received.load() + left, shared->sent.load());
    EXPECT_EQ(shared->mutex.waiting(), 0u);
    // A lock granted to a call that timed out at that moment would still be held, and this would
    // fail.
    EXPECT_TRUE(shared->mutex.try_lock().has_value());
}

}  // namespace
}  // namespace quorvane::async
