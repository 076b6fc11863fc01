/*
 * Pins down the channel's contract: copies share one queue, values sent before close stay
 * readable, and an empty optional marks the end. The single-threaded tests turn the loop by hand
 * with settle, so each send, close or clock step falls at a chosen point between turns. The final
 * test uses real threads and compares sums, since the order there is not fixed.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "kit/async/channel.hpp"
#include "kit/async/clock.hpp"
#include "kit/async/timeout.hpp"
#include "task_runner.hpp"

namespace quorvane::async {
namespace {

using namespace testing;

// Owns its copy of the channel, so the caller's may go first. The loop ends only on nullopt, so
// the task stays suspended until someone closes the channel.
awaitable<std::vector<int>> drain(Channel<int> channel) {
    std::vector<int> received;
    while (auto value = co_await channel.receive()) received.push_back(*value);
    co_return received;
}

TEST(Channel, DrainsQueuedValuesAfterCloseThenYieldsNothing) {
    Channel<int> channel;
    for (int value : {1, 2, 3}) EXPECT_TRUE(channel.send(value));
    channel.close();
    EXPECT_FALSE(channel.send(4));
    OneThread loop;
    auto drained = loop.start(drain(channel));
    auto after = loop.start(channel.receive());
    loop.settle();
    EXPECT_EQ(drained->value, (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(after->done);
    EXPECT_EQ(*after->value, std::nullopt);
}

TEST(Channel, CloseWakesAWaitingReceiver) {
    Channel<int> channel;
    OneThread loop;
    auto drained = loop.start(drain(channel));
    // Parks the drain on the empty queue first; without this turn, 5 and the close would be there
    // before any receiver waited.
    loop.settle();
    channel.send(5);
    channel.close();
    loop.settle();
    ASSERT_TRUE(drained->done);
    EXPECT_EQ(drained->value, std::vector<int>{5});
}

// A receive on a temporary copy must keep the shared queue alive for the whole wait.
TEST(Channel, ReceiveOnATemporaryCopyOutlivesTheCopy) {
    Channel<int> channel;
    OneThread loop;
    auto outcome = loop.start(Channel<int>(channel).receive());
    loop.settle();
    channel.send(7);
    loop.settle();
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->value, std::optional<std::optional<int>>(7));
}

// R1 is chosen for a value, another consumer takes it first, and R1's time-out passes in the
// same turn: R1 must leave the queue, so the next value wakes the next receiver.
TEST(Channel, ReceiverCancelledAfterItsValueWasTakenLeavesNoRegistration) {
    auto clock = std::make_shared<ManualClock>();
    Channel<int> channel;
    OneThread loop;
    auto timed = loop.start(with_timeout(*clock, channel.receive(), 10s));
    loop.settle();
    // No settle until try_receive has run: the deadline has passed and the value is gone before
    // the timed receiver gets another turn.
    clock->advance(10s);
    channel.send(1);
    EXPECT_EQ(channel.try_receive(), std::optional<int>(1));
    loop.settle();
    ASSERT_TRUE(timed->done);
    EXPECT_TRUE(timed_out(timed->value));

    auto next = loop.start(channel.receive());
    loop.settle();
    // Were the timed-out receiver still registered, this send could be spent on waking it and
    // leave `next` suspended.
    channel.send(2);
    loop.settle();
    ASSERT_TRUE(next->done);
    EXPECT_EQ(next->value, std::optional<std::optional<int>>(2));
}

awaitable<long> sum_all(Channel<int> channel) {
    long sum = 0;
    while (auto value = co_await channel.receive()) sum += *value;
    co_return sum;
}

class ChannelOnPool : public OnPool {};

TEST_F(ChannelOnPool, LosesNothingWithManyProducersAndConsumers) {
    Channel<int> channel;
    std::vector<std::future<long>> consumers;
    for (int consumer = 0; consumer < 3; ++consumer) {
        consumers.push_back(
            boost::asio::co_spawn(task_executor(pool.executor()), sum_all(channel), boost::asio::use_future));
    }
    std::vector<std::thread> producers;
    for (int producer = 0; producer < 4; ++producer) {
        producers.emplace_back([channel] {
            for (int value = 1; value <= 500; ++value) channel.send(value);
        });
    }
    for (auto& producer : producers) producer.join();
    // Close only after the joins: a send on a closed channel is refused, which would leave the
    // total short.
    channel.close();
    long total = 0;
    for (auto& consumer : consumers) {
        ASSERT_EQ(consumer.wait_for(60s), std::future_status::ready);
        total += consumer.get();
    }
    long drained = 0;
    while (auto value = channel.try_receive()) drained += *value;
    // Each producer sends 1 to 500, which sums to 125250, so four give 501000. A lost value lowers
    // the total and one delivered twice raises it.
    EXPECT_EQ(total + drained, 4L * 500 * 501 / 2);
}

}  // namespace
}  // namespace quorvane::async
