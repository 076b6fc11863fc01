#include <gtest/gtest.h>

#include "kit/async/one_shot.hpp"
#include "kit/async/timeout.hpp"
#include "task_runner.hpp"

namespace quorvane::async {
namespace {

using namespace testing;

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

class OneShotOnPool : public OnPool {};

TEST_F(OneShotOnPool, ValueSurvivesATimedOutReceive) {
    auto [sender, receiver] = OneShot<int>::make();
    EXPECT_FALSE(run(with_timeout(receiver.receive(), 20ms)).has_value());
    EXPECT_TRUE(sender.send(9));
    EXPECT_EQ(run(receiver.receive()), (Result<int, Closed>(9)));
}

}  // namespace
}  // namespace quorvane::async
