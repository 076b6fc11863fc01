#include "server/http/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "kit/async/one_shot.hpp"
#include "kit/async/spawn.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/test_server.hpp"

namespace quorvane::server {
namespace {

using testing::block_on;
using testing::eventually;
using Signal = async::OneShot<std::monostate>;

// A gate the test opens from its own thread; awaited on the pool.
class Gate {
public:
    Gate() {
        auto [sender, receiver] = Signal::make();
        sender_.emplace(std::move(sender));
        receiver_.emplace(std::move(receiver));
    }
    boost::asio::awaitable<void> pass() { (void)co_await receiver_->receive(); }
    void open() { sender_.reset(); }

private:
    std::optional<Signal::Sender> sender_;
    std::optional<Signal::Receiver> receiver_;
};

// What the stop did, as the fake server task and the fake control channel saw it.
struct Record {
    std::atomic<bool> signal_seen{false};
    std::atomic<bool> task_ended{false};
    std::atomic<int> control_stops{0};
    // Whether the server task had ended when the control channel was told to stop.
    std::atomic<bool> task_ended_before_control{false};
};

class RecordingControlChannel final : public ControlChannelHandle {
public:
    RecordingControlChannel(Record& record, Gate* gate) : record_(record), gate_(gate) {}
    boost::asio::awaitable<void> stop() override {
        record_.task_ended_before_control = record_.task_ended.load();
        entered_.set_value();
        if (gate_) co_await gate_->pass();
        ++record_.control_stops;
    }
    std::future<void> entered() { return entered_.get_future(); }

private:
    Record& record_;
    Gate* gate_;
    std::promise<void> entered_;
};

enum class TaskEnd { AfterSignal, AtOnce, Throws };

// Stands in for the HTTP server task: waits for the shutdown signal (unless told to end at once)
// and ends normally or with a failure.
boost::asio::awaitable<void> fake_server_task(Signal::Receiver shutdown, Record& record, TaskEnd end) {
    if (end != TaskEnd::AtOnce) {
        (void)co_await shutdown.receive();
        record.signal_seen = true;
    }
    record.task_ended = true;
    if (end == TaskEnd::Throws) throw std::runtime_error("listener broke");
}

class ServerHandleTest : public ::testing::Test {
protected:
    ServerHandleTest() { pool.start(); }
    ~ServerHandleTest() override {
        pool.stop();
        pool.join();
    }

    // A running handle over the fake task and a recording control channel.
    std::shared_ptr<ServerHandle> make_handle(TaskEnd end, Gate* control_gate = nullptr) {
        control = std::make_shared<RecordingControlChannel>(record, control_gate);
        auto [sender, receiver] = Signal::make();
        auto task = async::spawn_joinable(pool.executor(), fake_server_task(std::move(receiver), record, end),
                                          "fake http server");
        return std::make_shared<ServerHandle>(control, std::move(sender), std::move(task), 0);
    }

    void stop(const std::shared_ptr<ServerHandle>& handle) { block_on(pool.executor(), stop_http_server(handle)); }

    log::CaptureSink capture;
    async::TaskPool pool{4};
    Record record;
    std::shared_ptr<RecordingControlChannel> control;
};

TEST_F(ServerHandleTest, AStopSignalsTheTaskWaitsForItThenStopsTheControlChannel) {
    const auto handle = make_handle(TaskEnd::AfterSignal);
    EXPECT_FALSE(handle->stopped.load());
    stop(handle);
    EXPECT_TRUE(record.signal_seen.load());
    EXPECT_TRUE(record.task_ended_before_control.load());
    EXPECT_EQ(record.control_stops.load(), 1);
    EXPECT_TRUE(handle->stopped.load());
    EXPECT_FALSE(handle->http_task.has_value());
    EXPECT_FALSE(handle->http_shutdown.has_value());
}

TEST_F(ServerHandleTest, AHandleStoppedTwiceInSequenceDoesTheWorkOnce) {
    const auto handle = make_handle(TaskEnd::AfterSignal);
    stop(handle);
    // The second finds no task and `stopped` set; were it to wait for a notification it would
    // never return, as nobody notifies again.
    stop(handle);
    EXPECT_EQ(record.control_stops.load(), 1);
    EXPECT_TRUE(handle->stopped.load());
}

TEST_F(ServerHandleTest, StopsStartedTogetherReturnOnlyOnceTheFirstHasFinished) {
    Gate gate;
    const auto handle = make_handle(TaskEnd::AfterSignal, &gate);
    auto entered = control->entered();
    auto first = boost::asio::co_spawn(pool.executor(), stop_http_server(handle), boost::asio::use_future);
    // The first stop holds the task and is held in the control channel.
    entered.wait();

    struct Seen {
        bool stopped = false;
        int control_stops = 0;
    };
    const auto later_stop = [&]() -> boost::asio::awaitable<Seen> {
        co_await stop_http_server(handle);
        co_return Seen{handle->stopped.load(), record.control_stops.load()};
    };
    std::vector<std::future<Seen>> later;
    for (int index = 0; index < 6; ++index) {
        later.push_back(boost::asio::co_spawn(pool.executor(), later_stop(), boost::asio::use_future));
    }
    gate.open();
    first.get();
    for (auto& stop : later) {
        const Seen seen = stop.get();
        EXPECT_TRUE(seen.stopped);
        EXPECT_EQ(seen.control_stops, 1);
    }
    EXPECT_EQ(record.control_stops.load(), 1);
}

TEST_F(ServerHandleTest, AFailedServerTaskIsLoggedAndTheStopGoesOn) {
    const auto handle = make_handle(TaskEnd::Throws);
    stop(handle);
    EXPECT_TRUE(capture.contains(log::Level::Error, "server", "Server task failed during shutdown"));
    EXPECT_EQ(record.control_stops.load(), 1);
    EXPECT_TRUE(handle->stopped.load());
}

TEST_F(ServerHandleTest, ATaskThatHadEndedAlreadyIsStoppedWithoutALogLine) {
    const auto handle = make_handle(TaskEnd::AtOnce);
    ASSERT_TRUE(eventually([&] { return record.task_ended.load(); }));
    stop(handle);
    EXPECT_EQ(record.control_stops.load(), 1);
    EXPECT_TRUE(handle->stopped.load());
    EXPECT_FALSE(capture.contains(log::Level::Error, "server", "Server task failed during shutdown"));
}

// The real server task, spawned while every thread of its pool is busy: the stop's signal comes
// before the task has run at all, and the task still sees it when it starts.
TEST(ServerHandle, ASignalSentBeforeTheServerTaskStartedIsStillSeen) {
    testing::TempFolder root;
    const HttpFolders folders{.client = root.path(),
                              .app_data = root.path(),
                              .builtin_plugins = root.path(),
                              .development_plugins = root.path()};
    const testing::FakeSessions sessions;
    async::TaskPool server_pool(1);
    async::TaskPool stopping_pool(1);
    server_pool.start();
    stopping_pool.start();

    std::promise<void> release;
    std::promise<void> busy;
    boost::asio::post(server_pool.context(), [&, held = release.get_future()]() mutable {
        busy.set_value();
        held.wait();
    });
    busy.get_future().wait();

    auto listener = bind_http_listener(server_pool.executor(), "127.0.0.1", 0);
    ASSERT_TRUE(listener.has_value());
    const auto handle = serve_http(server_pool.executor(), std::move(*listener), sessions.state(), folders, nullptr);
    auto stopped = boost::asio::co_spawn(stopping_pool.executor(), stop_http_server(handle), boost::asio::use_future);
    const auto signal_sent = [&]() -> boost::asio::awaitable<bool> {
        auto guard = co_await handle->shutdown_lock.lock();
        co_return !handle->http_shutdown.has_value();
    };
    EXPECT_TRUE(eventually([&] { return block_on(stopping_pool.executor(), signal_sent()); }));
    EXPECT_FALSE(handle->stopped.load());

    release.set_value();
    ASSERT_EQ(stopped.wait_for(testing::safety_limit), std::future_status::ready);
    stopped.get();
    EXPECT_TRUE(handle->stopped.load());
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    EXPECT_THROW(testing::connect_socket(socket, "127.0.0.1", handle->port), boost::system::system_error);

    stopping_pool.stop();
    stopping_pool.join();
    server_pool.stop();
    server_pool.join();
}

}  // namespace
}  // namespace quorvane::server
