/*
 * Checks the hand-over of a single value: a receive ends with the value, or with Closed once the
 * sender is gone, and the sender can tell whether a reader remains. An end is dropped early by
 * moving it into a local of a small inner block. Most tests step a loop by hand; the last uses the
 * pool and a real time-out.
 */
#include <gtest/gtest.h>

#include "kit/async/clock.hpp"
#include "kit/async/one_shot.hpp"
#include "kit/async/spawn.hpp"
#include "kit/async/timeout.hpp"
#include "task_runner.hpp"

namespace quorvane::async {
namespace {

using namespace testing;

// Keeps the Receiver in the coroutine's frame, so the reading end lasts as long as the task.
awaitable<Result<int, Closed>> receive_one(OneShot<int>::Receiver receiver) {
    co_return co_await receiver.receive();
}

TEST(OneShot, DeliversTheValueOrClosedWhenTheSenderIsDropped) {
    OneThread loop;
    {
        auto [sender, receiver] = OneShot<int>::make();
        auto waiting = loop.start(receive_one(std::move(receiver)));
        loop.settle();
        EXPECT_TRUE(sender.send(7));
        loop.settle();
        ASSERT_TRUE(waiting->done);
        EXPECT_EQ(waiting->value, std::optional(Result<int, Closed>(7)));
    }
    {
        auto [sender, receiver] = OneShot<int>::make();
        auto waiting = loop.start(receive_one(std::move(receiver)));
        loop.settle();
        { auto dropped = std::move(sender); }
        loop.settle();
        ASSERT_TRUE(waiting->done);
        // Closed arrives as a failed Result inside a filled outcome, not as an exception.
        EXPECT_EQ(waiting->value, std::optional(Result<int, Closed>(fail(Closed{}))));
    }
    {
        auto [sender, receiver] = OneShot<int>::make();
        EXPECT_FALSE(sender.is_closed());
        { auto dropped = std::move(receiver); }
        EXPECT_TRUE(sender.is_closed());
        EXPECT_FALSE(sender.send(1));
    }
}

// The receive owns the shared state, so the Receiver may go (destroyed or moved from) before or
// after the receive started; the sender still sees a reader and its send or drop ends the wait.
TEST(OneShot, AReceiveOutlivesTheReceiverItWasStartedFrom) {
    struct Case {
        bool receiver_goes_before_the_receive_runs;
        bool sender_sends;
    };
    for (const Case& with : {Case{false, true}, Case{true, true}, Case{false, false}, Case{true, false}}) {
        SCOPED_TRACE(::testing::Message() << "early " << with.receiver_goes_before_the_receive_runs
                                          << " sends " << with.sender_sends);
        OneThread loop;
        auto [sender, receiver] = OneShot<int>::make();
        auto waiting = loop.start(receiver.receive());
        // start only queues the task, so skipping this turn makes the Receiver go before the
        // receive has run at all.
        if (!with.receiver_goes_before_the_receive_runs) loop.settle();
        { auto gone = std::move(receiver); }
        loop.settle();
        EXPECT_FALSE(waiting->done);
        // The pending receive alone counts as a reader; with neither it nor a Receiver, the sender
        // would be closed, as in the test above.
        EXPECT_FALSE(sender.is_closed());
        if (with.sender_sends) {
            EXPECT_TRUE(sender.send(7));
        } else {
            auto dropped = std::move(sender);
        }
        loop.settle();
        ASSERT_TRUE(waiting->done);
        EXPECT_EQ(waiting->value, std::optional(with.sender_sends ? Result<int, Closed>(7)
                                                                  : Result<int, Closed>(fail(Closed{}))));
    }
}

awaitable<void> finish_after_a_turn() {
    co_await yield_once();
}

TEST(OneShot, ATimedJoinOfATaskSeesItFinish) {
    auto clock = std::make_shared<ManualClock>();
    OneThread loop;
    // The clock is never advanced, so the 1s limit cannot pass and only the child's end can finish
    // the join.
    auto joined = loop.start(
        with_timeout(*clock, spawn_joinable(loop.executor(), finish_after_a_turn(), "child").receive(), 1s));
    loop.settle();
    ASSERT_TRUE(joined->done);
    ASSERT_TRUE(joined->value.has_value());
    ASSERT_TRUE(joined->value->has_value());
    // The two dereferences strip the task's outcome and the time-out's result. What remains tells
    // whether a result was delivered, and inside it whether the child ended without an exception.
    const Result<JoinResult, Closed>& received = **joined->value;
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(received->has_value());
}

class OneShotOnPool : public OnPool {};

TEST_F(OneShotOnPool, ValueSurvivesATimedOutReceive) {
    auto [sender, receiver] = OneShot<int>::make();
    EXPECT_FALSE(run(with_timeout(receiver.receive(), 20ms)).has_value());
    // The timed-out receive is gone but `receiver` still lives, so the send is accepted and the
    // value is stored for the next receive.
    EXPECT_TRUE(sender.send(9));
    EXPECT_EQ(run(receiver.receive()), (Result<int, Closed>(9)));
}

}  // namespace
}  // namespace quorvane::async
