#include "server/session/connection_channels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "kit/async/one_thread.hpp"

namespace quorvane::server {
namespace {

// What the writer takes out of its inbox, as short texts: "text:a", "close:2", "ended", ...
std::string describe(const WriterInbox::Next& next) {
    if (const auto* reason = std::get_if<CloseReason>(&next)) return "close:" + std::to_string(static_cast<int>(*reason));
    if (const auto* text = std::get_if<OutboundText>(&next)) return "text:" + **text;
    if (std::holds_alternative<WriterInbox::Overflowed>(next)) return "overflowed";
    if (std::holds_alternative<WriterInbox::Aborted>(next)) return "aborted";
    return "ended";
}

// Drains the inbox on one thread until it yields something other than a text or a close
// instruction, as the writer's loop would.
std::vector<std::string> drain(boost::asio::io_context& io, WriterInbox inbox) {
    auto future = boost::asio::co_spawn(
        io,
        [](WriterInbox taken) -> boost::asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> seen;
            while (true) {
                const auto next = co_await taken.next();
                seen.push_back(describe(next));
                if (!std::holds_alternative<OutboundText>(next) && !std::holds_alternative<CloseReason>(next)) {
                    co_return seen;
                }
            }
        }(std::move(inbox)),
        boost::asio::use_future);
    io.run();
    return future.get();
}

TEST(ConnectionChannels, CloseInstructionsOvertakeQueuedTexts) {
    boost::asio::io_context io;
    auto pipes = ConnectionPipes::make(io.get_executor());
    ASSERT_TRUE(pipes.channels.outbound.send(std::string("a")));
    ASSERT_TRUE(pipes.channels.outbound.send(std::string("b")));
    ASSERT_TRUE(pipes.channels.control.send(CloseReason::RevokedGrant));
    pipes.channels.outbound.reset();
    pipes.channels.control.reset();
    EXPECT_EQ(drain(io, std::move(pipes.inbox)), (std::vector<std::string>{"close:2", "text:a", "text:b", "ended"}));
}

TEST(ConnectionChannels, EndOnlyOnceEverySenderIsGoneAndNothingIsLeft) {
    boost::asio::io_context io;
    auto pipes = ConnectionPipes::make(io.get_executor());
    OutboundSender clone = pipes.channels.outbound;
    pipes.channels.outbound.reset();
    ASSERT_TRUE(clone.send(std::string("still open")));
    clone.reset();
    // A weak control end does not keep the channel open.
    const WeakControlSender weak = pipes.channels.control.weak();
    pipes.channels.control.reset();
    EXPECT_EQ(drain(io, std::move(pipes.inbox)), (std::vector<std::string>{"text:still open", "ended"}));
    EXPECT_FALSE(weak.send(CloseReason::GoingAway));
}

TEST(ConnectionChannels, SendsFailOnceTheWriterIsGone) {
    boost::asio::io_context io;
    auto pipes = ConnectionPipes::make(io.get_executor());
    { const WriterInbox gone = std::move(pipes.inbox); }
    EXPECT_FALSE(pipes.channels.outbound.send(std::string("late")));
    EXPECT_FALSE(pipes.channels.control.send(CloseReason::PolicyViolation));
}

TEST(ConnectionChannels, ABacklogPastItsLimitDropsWhatWasQueued) {
    struct Row {
        const char* name;
        BacklogLimit limit;
        std::vector<std::size_t> sizes;
        std::size_t accepted;
    };
    const Row rows[] = {
        {"frames", {.bytes = 1000, .frames = 3}, {1, 1, 1, 1}, 3},
        {"bytes", {.bytes = 10, .frames = 100}, {4, 4, 2, 1}, 3},
        {"exactly_at_the_limit", {.bytes = 10, .frames = 3}, {4, 4, 2}, 3},
    };
    for (const auto& row : rows) {
        boost::asio::io_context io;
        auto pipes = ConnectionPipes::make(io.get_executor(), row.limit);
        std::size_t accepted = 0;
        for (const std::size_t size : row.sizes) accepted += pipes.channels.outbound.send(std::string(size, 'x')) ? 1 : 0;
        EXPECT_EQ(accepted, row.accepted) << row.name;
        const bool overflows = accepted < row.sizes.size();
        pipes.channels.outbound.reset();
        pipes.channels.control.reset();
        const auto seen = drain(io, std::move(pipes.inbox));
        EXPECT_EQ(seen.back(), overflows ? "overflowed" : "ended") << row.name;
        if (overflows) {
            EXPECT_EQ(seen.size(), 1u) << row.name;
        }
    }
}

TEST(ConnectionChannels, AnAbortedWriterTakesNothingMore) {
    boost::asio::io_context io;
    auto pipes = ConnectionPipes::make(io.get_executor());
    ASSERT_TRUE(pipes.channels.outbound.send(std::string("lost")));
    pipes.abort.abort();
    EXPECT_FALSE(pipes.channels.outbound.send(std::string("later")));
    EXPECT_EQ(drain(io, std::move(pipes.inbox)), std::vector<std::string>{"aborted"});
}

// Runs `step` on the loop's thread, then everything it made ready.
template <typename Step>
void on_loop(boost::asio::io_context& io, Step step) {
    boost::asio::post(io, step);
    io.restart();
    io.poll();
}

// A writer that logs what its inbox gives ("next:text:a") and what it was asked to write itself
// ("direct:a+b" for one write of two frames), keeping the end of that write for the test; it
// waits in `next()` on return.
void spawn_logging_writer(boost::asio::io_context& io, WriterInbox inbox, std::vector<std::string>& log,
                          std::optional<DirectWriteEnd>& writing) {
    inbox.write_directly([&log, &writing](TextBatch texts, DirectWriteEnd end) {
        std::string entry = "direct:";
        for (const auto& text : texts) entry += (entry.size() > 7 ? "+" : "") + *text;
        log.push_back(std::move(entry));
        writing.emplace(std::move(end));
    });
    boost::asio::co_spawn(
        io,
        // The log comes in as an argument: a capture would not outlive the lambda's temporary.
        [](WriterInbox taken, std::vector<std::string>* out) -> boost::asio::awaitable<void> {
            while (true) {
                const auto next = co_await taken.next();
                out->push_back("next:" + describe(next));
                if (!std::holds_alternative<OutboundText>(next) && !std::holds_alternative<CloseReason>(next)) co_return;
            }
        }(std::move(inbox), &log),
        boost::asio::detached);
    io.restart();
    io.poll();
}

// One connection's pipes with that writer on their inbox, on a context of their own that is
// marked as run by one thread unless `several_threads`.
struct LoggedWriter {
    explicit LoggedWriter(bool several_threads = false) : pipes(make_pipes(io, several_threads)) {
        spawn_logging_writer(io, std::move(pipes.inbox), log, writing);
    }
    static ConnectionPipes make_pipes(boost::asio::io_context& io, bool several_threads) {
        if (!several_threads) async::mark_one_thread(io);
        return ConnectionPipes::make(io.get_executor());
    }
    boost::asio::io_context io;
    ConnectionPipes pipes;
    std::vector<std::string> log;
    std::optional<DirectWriteEnd> writing;
};

TEST(ConnectionChannels, AnIdleWritersTextOnItsOwnThreadIsWrittenAtOnceAndTheRestWaitsForThatWrite) {
    LoggedWriter writer;
    auto& [io, pipes, log, writing] = writer;
    const OutboundSender& outbound = pipes.channels.outbound;

    on_loop(io, [&] {
        EXPECT_TRUE(outbound.send(std::string("a")));
        // Begun before the send returned.
        EXPECT_EQ(log, std::vector<std::string>{"direct:a"});
        EXPECT_TRUE(outbound.send(std::string("b")));
        EXPECT_TRUE(pipes.channels.control.send(CloseReason::RevokedGrant));
    });
    // Another thread's text is queued for the writer, which waits for the write in flight.
    std::thread([&] { EXPECT_TRUE(outbound.send(std::string("c"))); }).join();
    io.restart();
    io.poll();
    EXPECT_EQ(log, std::vector<std::string>{"direct:a"});

    on_loop(io, [&] { (*std::exchange(writing, std::nullopt))(true); });
    on_loop(io, [&] { EXPECT_TRUE(outbound.send(std::string("d"))); });
    // A failed write ends the writer, and later texts are refused.
    on_loop(io, [&] { (*std::exchange(writing, std::nullopt))(false); });
    EXPECT_FALSE(outbound.send(std::string("e")));
    EXPECT_EQ(log, (std::vector<std::string>{"direct:a", "next:close:2", "next:text:b", "next:text:c", "direct:d",
                                             "next:aborted"}));
}

TEST(ConnectionChannels, TextsSentWhileADirectWriteIsUnderWayGoOutTogetherWhenItEnds) {
    LoggedWriter writer;
    auto& [io, pipes, log, writing] = writer;
    const OutboundSender& outbound = pipes.channels.outbound;
    const auto end_write = [&] { on_loop(io, [&] { (*std::exchange(writing, std::nullopt))(true); }); };

    on_loop(io, [&] {
        EXPECT_TRUE(outbound.send(std::string("a")));
        EXPECT_TRUE(outbound.send(std::string("b")));
        EXPECT_TRUE(outbound.send(std::string("c")));
    });
    // Another thread's text joins them, in the order it came.
    std::thread([&] { EXPECT_TRUE(outbound.send(std::string("d"))); }).join();
    on_loop(io, [&] { EXPECT_TRUE(outbound.send(std::string("e"))); });
    EXPECT_EQ(log, std::vector<std::string>{"direct:a"});
    end_write();
    EXPECT_EQ(log, (std::vector<std::string>{"direct:a", "direct:b+c+d+e"}));

    // More than one write takes: the rest goes in the next.
    on_loop(io, [&] {
        for (std::size_t index = 0; index < texts_per_direct_write + 2; ++index)
            EXPECT_TRUE(outbound.send(std::to_string(index)));
    });
    end_write();
    ASSERT_EQ(log.size(), 3U);
    EXPECT_TRUE(log[2].starts_with("direct:0+1+")) << log[2];
    EXPECT_EQ(std::count(log[2].begin(), log[2].end(), '+'), static_cast<long>(texts_per_direct_write) - 1);
    end_write();
    EXPECT_EQ(log.back(), "direct:" + std::to_string(texts_per_direct_write) + "+" +
                              std::to_string(texts_per_direct_write + 1));
    // Nothing left: the writer goes on waiting, and the next text is written at once again.
    end_write();
    EXPECT_EQ(log.size(), 4U);
    on_loop(io, [&] { EXPECT_TRUE(outbound.send(std::string("f"))); });
    EXPECT_EQ(log.back(), "direct:f");
    end_write();
    pipes.channels.outbound.reset();
    pipes.channels.control.reset();
    io.restart();
    io.poll();
    EXPECT_EQ(log.back(), "next:ended");
}

// The texts in flight are the writer's own: ended from another thread, the write would race it.
TEST(ConnectionChannelsDeathTest, ADirectWriteEndedOffItsWritersThreadStopsADebugBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LoggedWriter writer;
    auto& [io, pipes, log, writing] = writer;
    on_loop(io, [&] { EXPECT_TRUE(pipes.channels.outbound.send(std::string("a"))); });
    ASSERT_TRUE(writing.has_value());
    EXPECT_DEBUG_DEATH((*writing)(true), "a direct write ended off its writer's thread");
    on_loop(io, [&] { (*std::exchange(writing, std::nullopt))(true); });
    EXPECT_EQ(log, std::vector<std::string>{"direct:a"});
}

TEST(ConnectionChannels, OnAContextOfSeveralThreadsEveryTextGoesThroughTheInbox) {
    LoggedWriter writer(/*several_threads=*/true);
    auto& [io, pipes, log, writing] = writer;
    on_loop(io, [&] { EXPECT_TRUE(pipes.channels.outbound.send(std::string("a"))); });
    pipes.channels.outbound.reset();
    pipes.channels.control.reset();
    io.restart();
    io.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"next:text:a", "next:ended"}));
}

}  // namespace
}  // namespace quorvane::server
