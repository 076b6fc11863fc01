#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "server/messages/outbound_messages.hpp"
#include "server/session/broadcaster.hpp"
#include "server/session/live_session_registry.hpp"

namespace quorvane::server {
namespace {

ClientOutboundMessage profile_changed() {
    return ClientOutboundMessage{
        ClientOutboundMessage::Event{ClientOutboundEvent{ClientOutboundEvent::ProfileChanged{7}}}};
}

// Real channels and a real registry on an io_context the test runs itself.
class BroadcasterTest : public ::testing::Test {
protected:
    ConnectionId add_client(ConnectionPipes pipes) {
        const ConnectionId id = ConnectionId::make();
        registry_->write([&](SessionMaps& maps) {
            maps.register_connection(id, pipes.channels);
            maps.set_role(id, ConnectionRole::Client);
            maps.bind_client(id.text(), id);
        });
        keep_.push_back(std::move(pipes));
        return id;
    }
    void broadcast() {
        boost::asio::co_spawn(io_, broadcaster_.broadcast_to_clients(profile_changed()),
                              boost::asio::detached);
        io_.run();
        io_.restart();
    }
    [[nodiscard]] bool registered(const ConnectionId& id) const {
        return registry_->read([&](const SessionMaps& maps) { return maps.connection_role(id).has_value(); });
    }
    // What the writer of `pipes` is handed next: a text, or nothing for anything else.
    std::optional<std::string> next_text(ConnectionPipes& pipes) {
        std::optional<std::string> text;
        boost::asio::co_spawn(
            io_,
            [&]() -> boost::asio::awaitable<void> {
                auto next = co_await pipes.inbox.next();
                if (const auto* queued = std::get_if<OutboundText>(&next); queued && *queued) text = **queued;
            },
            boost::asio::detached);
        io_.run();
        io_.restart();
        return text;
    }

    boost::asio::io_context io_;
    std::shared_ptr<LiveSessionRegistry> registry_ = std::make_shared<LiveSessionRegistry>();
    SessionBroadcaster broadcaster_{registry_, async::LoopExecutor(io_.get_executor())};
    std::vector<ConnectionPipes> keep_;
};

TEST_F(BroadcasterTest, SendsAfterLettingGoOfTheRegistry) {
    // The overflow hook runs inside the send: another thread must get the registry's write lock
    // meanwhile, as a connection that leaves during a broadcast does.
    // (The writer is waited for outside the hook: were the lock still held, it could not end.)
    std::optional<bool> written_meanwhile;
    std::future<void> writer;
    auto full = ConnectionPipes::make(io_.get_executor(), BacklogLimit{.bytes = 1, .frames = 1}, [&] {
        writer = std::async(std::launch::async, [&] { registry_->write([](SessionMaps&) {}); });
        written_meanwhile = writer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    (void)add_client(std::move(full));
    broadcast();
    ASSERT_TRUE(written_meanwhile.has_value());
    EXPECT_TRUE(*written_meanwhile);
}

TEST_F(BroadcasterTest, AConnectionWhoseSendFailsIsRemovedAndTheOthersGetTheText) {
    const ConnectionId live = add_client(ConnectionPipes::make(io_.get_executor()));
    ConnectionId gone = ConnectionId::make();
    {
        // The writer's end goes with these pipes; the registry keeps only the senders.
        auto pipes = ConnectionPipes::make(io_.get_executor());
        gone = add_client(std::move(pipes));
        keep_.pop_back();
    }
    const ConnectionId other = add_client(ConnectionPipes::make(io_.get_executor()));

    // Twice: the second broadcast reuses the first one's room and must find the same.
    for (int round = 0; round < 2; ++round) {
        broadcast();
        EXPECT_FALSE(registered(gone));
        EXPECT_TRUE(registered(live));
        EXPECT_TRUE(registered(other));
        for (auto& pipes : keep_) {
            EXPECT_EQ(next_text(pipes), R"({"type":"event","event":{"event":"profileChanged","payload":7}})");
        }
        if (round == 0) {
            auto again = ConnectionPipes::make(io_.get_executor());
            gone = add_client(std::move(again));
            keep_.pop_back();
        }
    }
}

// Broadcasts from several threads while connections register, lose their writers and leave: each
// thread keeps its own buffer of senders, and the connection that stays gets every text.
TEST(BroadcasterThreads, BroadcastsFromSeveralThreadsWhileConnectionsComeAndGo) {
    auto registry = std::make_shared<LiveSessionRegistry>();
    constexpr int broadcasting_threads = 4;
    constexpr int broadcasts = 150;
    std::atomic<bool> churning{true};
    std::atomic<int> arrived{0};

    // One connection stays for the whole run and must get every broadcast.
    boost::asio::io_context kept_io;
    auto kept =
        ConnectionPipes::make(kept_io.get_executor(), BacklogLimit{.bytes = 1U << 30, .frames = 1U << 20});
    const ConnectionId kept_id = ConnectionId::make();
    registry->write([&](SessionMaps& maps) {
        maps.register_connection(kept_id, kept.channels);
        maps.set_role(kept_id, ConnectionRole::Client);
        maps.bind_client(kept_id.text(), kept_id);
    });

    std::thread churn([&] {
        boost::asio::io_context io;
        while (churning.load()) {
            const ConnectionId id = ConnectionId::make();
            std::optional<ConnectionPipes> pipes = ConnectionPipes::make(io.get_executor());
            registry->write([&](SessionMaps& maps) {
                maps.register_connection(id, pipes->channels);
                maps.set_role(id, ConnectionRole::Client);
                maps.bind_client(id.text(), id);
            });
            // The writer goes first (its sends now fail), then the connection leaves.
            pipes.reset();
            std::this_thread::yield();
            registry->write([&](SessionMaps& maps) { (void)maps.remove_connection(id); });
        }
    });
    std::vector<std::thread> senders;
    for (int thread = 0; thread < broadcasting_threads; ++thread) {
        senders.emplace_back([&] {
            boost::asio::io_context io;
            const SessionBroadcaster broadcaster{registry, async::LoopExecutor(io.get_executor())};
            for (int round = 0; round < broadcasts; ++round) {
                boost::asio::co_spawn(io, broadcaster.broadcast_to_clients(profile_changed()),
                                      boost::asio::detached);
                io.run();
                io.restart();
            }
            ++arrived;
        });
    }
    for (auto& sender : senders) sender.join();
    churning.store(false);
    churn.join();
    ASSERT_EQ(arrived.load(), broadcasting_threads);

    // Every sending end gone, the writer is handed what was queued and then the channels' end.
    registry->write([&](SessionMaps& maps) { (void)maps.remove_connection(kept_id); });
    kept.channels.outbound.reset();
    kept.channels.control.reset();
    int received = 0;
    bool ended = false;
    boost::asio::co_spawn(
        kept_io,
        [&]() -> boost::asio::awaitable<void> {
            while (true) {
                auto next = co_await kept.inbox.next();
                if (std::holds_alternative<WriterInbox::Ended>(next)) break;
                if (const auto* queued = std::get_if<OutboundText>(&next); queued && *queued) ++received;
            }
            ended = true;
        },
        boost::asio::detached);
    kept_io.run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(received, broadcasting_threads * broadcasts);
}

}  // namespace
}  // namespace quorvane::server
