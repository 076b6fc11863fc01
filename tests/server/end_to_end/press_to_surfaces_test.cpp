// One press on a remote surface, end to end: the client's frame goes through the real LAN
// server, dispatcher and action engine over a real database file; the state step's announcement
// reaches every connected surface as "itemsState", as the desktop's broadcaster adapter sends it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "application/engine/action_service.hpp"
#include "domain/views.hpp"
#include "kit/async/clock.hpp"
#include "kit/json/reader.hpp"
#include "kit/log/log.hpp"
#include "server/handlers/runs_in_flight.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/session/broadcaster.hpp"
#include "state/db/database.hpp"
#include "support/application/engine_world.hpp"
#include "tests/support/server/session_world.hpp"

namespace quorvane::testing {
namespace {

// Forwards to the engine's runs, which can only be built once the world's database exists.
class LateRuns final : public server::ActionRuns {
public:
    boost::asio::awaitable<Started> trigger(std::string trigger_type, std::shared_ptr<application::Navigator> navigator,
                                            std::int32_t item_id) override {
        co_return co_await target->trigger(std::move(trigger_type), std::move(navigator), item_id);
    }
    boost::asio::awaitable<std::vector<Started>> start_event_runs(
        std::vector<server::EventRunStart> starts, std::string plugin_id, std::string event_type, json::Value payload,
        std::shared_ptr<application::Navigator> navigator) override {
        co_return co_await target->start_event_runs(std::move(starts), std::move(plugin_id), std::move(event_type),
                                                    std::move(payload), std::move(navigator));
    }

    // Set before any client connects.
    std::shared_ptr<server::ActionRuns> target;
};

// The surfaces' half of the desktop's broadcaster adapter: a changed item goes to every client as
// "itemsState" with one element. The editor's half has no place in the server layer.
class SurfaceBroadcaster final : public application::EventBroadcaster {
public:
    explicit SurfaceBroadcaster(std::shared_ptr<const server::SessionBroadcaster> sessions)
        : sessions_(std::move(sessions)) {}

    Outcome item_state_changed(const application::ItemStateUpdate& update) override {
        std::vector<domain::view::ItemView> views(1);
        views[0].id = update.id.value_or(0);
        views[0].board_id = update.board_id;
        views[0].row = update.row;
        views[0].col = update.col;
        views[0].state = domain::view::StateView::from_snapshot(update.state);
        auto message = items_state(std::move(views));
        co_await sessions_->broadcast_to_clients(std::move(message));
        co_return Result<void, domain::DomainError>();
    }
    Outcome item_deleted(std::int32_t board_id, std::int32_t row, std::int32_t col) override {
        std::vector<domain::view::ItemView> views(1);
        views[0].board_id = board_id;
        views[0].row = row;
        views[0].col = col;
        auto message = items_state(std::move(views));
        co_await sessions_->broadcast_to_clients(std::move(message));
        co_return Result<void, domain::DomainError>();
    }
    Outcome clients_changed() override { co_return Result<void, domain::DomainError>(); }
    Outcome profile_changed(std::int32_t) override { co_return Result<void, domain::DomainError>(); }
    Outcome current_state_changed(std::string) override { co_return Result<void, domain::DomainError>(); }
    Outcome client_deleted(std::string) override { co_return Result<void, domain::DomainError>(); }
    Outcome variable_updated(const application::VariableRecord&) override { co_return Result<void, domain::DomainError>(); }
    Outcome variable_deleted(std::string) override { co_return Result<void, domain::DomainError>(); }

private:
    static server::ClientOutboundMessage items_state(std::vector<domain::view::ItemView> views) {
        return server::ClientOutboundMessage{server::ClientOutboundMessage::Event{
            server::ClientOutboundEvent{server::ClientOutboundEvent::ItemsState{std::move(views)}}}};
    }

    std::shared_ptr<const server::SessionBroadcaster> sessions_;
};

const json::Value& member(const json::Value& value, std::string_view key) {
    const json::Value* found = value.if_object() ? value.if_object()->find(key) : nullptr;
    if (found == nullptr) throw std::runtime_error("no member " + std::string(key));
    return *found;
}

class PressToSurfacesTest : public ::testing::Test {
protected:
    explicit PressToSurfacesTest(std::size_t threads = 4,
                                 std::shared_ptr<async::Clock> clock = std::make_shared<async::SteadyClock>())
        : world(runs, 0, threads), run_clock(std::move(clock)) {
        runs->target = std::make_shared<server::EngineActionRuns>(engine, std::make_shared<async::AsyncMutex>());
        std::tie(profile, board) = world.current_profile();
    }

    // An item in the board's first cell with states "s0" and "s1", "s0" current, whose press
    // advances the state (or runs `actions`); gives its id and its states' ids.
    std::pair<std::int32_t, std::vector<std::int32_t>> save_item(std::vector<application::SetActionDto> actions = {}) {
        if (actions.empty()) actions.push_back(stored_action("advance", "next-state"));
        application::SetItemDto request{board, 0, 0};
        request.states = {state_with_title("press-s0", "s0"), state_with_title("press-s1", "s1")};
        request.triggers = {trigger("press", std::move(actions))};
        must(world.services.items.set_item_tx(std::move(request)));
        auto& items = *world.services.item_repository;
        auto& connection = world.services.database.connection();
        const auto stored = must(items.find_at_position(connection, state::ItemPosition{board, 0, 0}));
        if (!stored) throw std::runtime_error("the item is not in its cell");
        const auto loaded = must(items.load_with_details(connection, stored->id));
        std::vector<std::int32_t> states;
        for (const auto& state : loaded->states) states.push_back(state.id);
        must(world.services.items.set_state(stored->id, states.front()));
        return {stored->id, states};
    }

    std::shared_ptr<LateRuns> runs = std::make_shared<LateRuns>();
    SessionWorld world;
    // Times the runs' delay steps.
    std::shared_ptr<async::Clock> run_clock;
    std::shared_ptr<SurfaceBroadcaster> broadcaster = std::make_shared<SurfaceBroadcaster>(
        std::make_shared<server::SessionBroadcaster>(world.registry, async::LoopExecutor(world.pool.executor())));

    state::Database database = world.services.database.database();
    std::shared_ptr<FakePluginCatalog> catalog = std::make_shared<FakePluginCatalog>();
    std::shared_ptr<async::BlockingPool> blocking = std::make_shared<async::BlockingPool>(1);
    std::shared_ptr<application::LockedVariableService> variables = std::make_shared<application::LockedVariableService>(
        std::make_shared<state::SqliteVariableRepository>(), database,
        application::Notifier(broadcaster, world.pool.executor()));
    std::shared_ptr<domain::ValueSourceResolverRegistry> resolvers = application::build_resolver_registry(
        std::make_shared<application::ItemStateResolver>(database, world.services.item_repository, blocking,
                                                         world.pool.executor()),
        std::make_shared<application::SystemResolver>(std::make_shared<FakeSystemQuery>(), world.pool.executor()),
        std::make_shared<application::VariableResolver>(variables, world.pool.executor()),
        std::make_shared<application::PluginSourceResolver>(world.variables, std::make_shared<FakePluginQuery>(), catalog,
                                                            world.pool.executor()));
    std::shared_ptr<application::ActionService> engine = std::make_shared<application::ActionService>(
        [this] {
            auto state = application::new_action_service_state(
                std::make_shared<state::SqliteTriggerRepository>(), std::make_shared<state::SqliteActionRepository>(),
                std::make_shared<state::SqliteActionChildListRepository>(), world.services.item_repository,
                world.services.item_repositories.states, std::make_shared<state::SqliteBoardRepository>(),
                std::make_shared<state::SqliteProfileRepository>(), broadcaster, database,
                std::make_shared<RecordingAudioPlayer>(), resolvers, catalog, std::make_shared<FakePluginActions>(),
                variables);
            state.compiling = blocking;
            return state;
        }(),
        async::LoopExecutor(world.pool.executor()), run_clock);
    std::int32_t profile = 0;
    std::int32_t board = 0;
};

TEST_F(PressToSurfacesTest, APressedItemsNewStateReachesEveryConnectedClient) {
    const auto [item, states] = save_item();
    ASSERT_EQ(states.size(), 2u);

    auto pressing = world.register_client("Tablet");
    auto watching = world.register_client("Phone");
    for (auto* client : {pressing.get(), watching.get()}) {
        const auto state = client->read();
        ASSERT_TRUE(state.has_value());
        ASSERT_EQ(std::string(*member(member(*json::parse(*state), "event"), "event").if_string()), "clientState");
    }

    pressing->send(R"({"type":"event","event":{"event":"press","payload":)" + std::to_string(item) + "}}");

    for (auto* client : {pressing.get(), watching.get()}) {
        const auto text = client->read();
        ASSERT_TRUE(text.has_value());
        const auto message = json::parse(*text);
        ASSERT_TRUE(message.has_value()) << *text;
        const json::Value& event = member(*message, "event");
        EXPECT_EQ(*member(event, "event").if_string(), "itemsState") << *text;
        const auto* payload = member(event, "payload").if_array();
        ASSERT_NE(payload, nullptr) << *text;
        ASSERT_EQ(payload->size(), 1u) << *text;
        const json::Value& view = payload->front();
        EXPECT_EQ(member(view, "id").to_int64(), item);
        EXPECT_EQ(member(view, "boardId").to_int64(), board);
        EXPECT_EQ(member(member(view, "state"), "id").to_int64(), states[1]) << *text;
        EXPECT_EQ(*member(member(member(view, "state"), "title"), "value").if_string(), "s1") << *text;
    }

    const auto stored = must(world.services.item_repository->find_by_id(world.services.database.connection(), item));
    ASSERT_TRUE(stored && stored->state);
    EXPECT_EQ(stored->state->id, states[1]);
}

// The LAN server on one thread, as the application runs it.
class PressOnOneLoopTest : public PressToSurfacesTest {
protected:
    explicit PressOnOneLoopTest(std::shared_ptr<async::Clock> clock = std::make_shared<async::SteadyClock>())
        : PressToSurfacesTest(std::size_t{1}, std::move(clock)) {}

    std::string press_of(std::int32_t item) const {
        return R"({"type":"event","event":{"event":"press","payload":)" + std::to_string(item) + "}}";
    }

    // The state id in an "itemsState" text.
    static std::int64_t state_of(const std::string& text) {
        const auto message = json::parse(text);
        if (!message) throw std::runtime_error("not JSON: " + text);
        const json::Value& event = member(*message, "event");
        if (*member(event, "event").if_string() != "itemsState") throw std::runtime_error("not itemsState: " + text);
        return member(member(member(event, "payload").if_array()->front(), "state"), "id").to_int64().value_or(-1);
    }

    // The next `count` frames of every surface, or nothing (with the missing one named) when a
    // surface runs out first.
    static std::optional<std::vector<std::vector<std::string>>> read_frames(
        const std::vector<std::unique_ptr<TestWsClient>>& clients, int count) {
        std::vector<std::vector<std::string>> seen(clients.size());
        for (std::size_t index = 0; index < clients.size(); ++index) {
            for (int frame = 0; frame < count; ++frame) {
                auto text = clients[index]->read();
                if (!text) {
                    ADD_FAILURE() << "surface " << index << " frame " << frame;
                    return std::nullopt;
                }
                seen[index].push_back(std::move(*text));
            }
        }
        return seen;
    }

    std::vector<std::unique_ptr<TestWsClient>> registered(int count) {
        std::vector<std::unique_ptr<TestWsClient>> clients;
        for (int index = 0; index < count; ++index) {
            clients.push_back(world.register_client("Surface " + std::to_string(index)));
            const auto state = clients.back()->read();
            if (!state) throw std::runtime_error("no clientState");
        }
        return clients;
    }
};

// Presses sent back to back: every surface gets every new state, in the order of the presses,
// and all of them the same bytes.
TEST_F(PressOnOneLoopTest, PressesReachEverySurfaceInOrderWithTheSameBytes) {
    const auto [item, states] = save_item();
    auto clients = registered(3);
    constexpr int presses = 20;
    for (int press = 0; press < presses; ++press) {
        clients[0]->send(R"({"type":"event","event":{"event":"press","payload":)" + std::to_string(item) + "}}");
    }
    const auto read = read_frames(clients, presses);
    ASSERT_TRUE(read);
    const auto& seen = *read;
    for (int press = 0; press < presses; ++press) {
        EXPECT_EQ(state_of(seen[0][press]), states[(press + 1) % 2]) << seen[0][press];
        EXPECT_EQ(seen[1][press], seen[0][press]);
        EXPECT_EQ(seen[2][press], seen[0][press]);
    }
}

// A long write elsewhere (an import's insert transaction, here held open on another thread)
// makes the press wait for the writer, but not the loop: a new surface still connects meanwhile,
// and once the write ends the press reaches every surface.
TEST_F(PressOnOneLoopTest, APressWaitingForALongWriteLeavesTheLoopServingOthers) {
    const auto [item, states] = save_item();
    auto clients = registered(2);

    std::promise<void> holding, release;
    auto released = release.get_future();
    std::thread writer([&] {
        auto held = state::with_writer_transaction(database, [&](state::Connection&) -> Result<void, domain::DomainError> {
            holding.set_value();
            released.wait();
            return {};
        });
        EXPECT_TRUE(held.has_value());
    });
    holding.get_future().wait();
    clients[0]->send(R"({"type":"event","event":{"event":"press","payload":)" + std::to_string(item) + "}}");
    // The press reached its run, which now waits for the writer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // The loop is free: an upgrade and a static file are served while the write goes on.
    TestWsClient late(world.port());
    EXPECT_TRUE(late.open());
    EXPECT_EQ(http_get(world.port(), "/client/missing.html").result(), boost::beast::http::status::not_found);

    release.set_value();
    writer.join();
    for (auto& client : clients) {
        const auto text = client->read();
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(state_of(*text), states[1]) << *text;
    }
}

// Surfaces pressing at once from their own threads while the editor saves another cell and
// peers die halfway through a frame: every surface that stays gets every press's new state, in
// the order the presses were stored, the same bytes on each, and the last one is the stored state.
TEST_F(PressOnOneLoopTest, ConcurrentPressesSavesAndCutPeersLoseNoFrame) {
    const auto [item, states] = save_item();
    constexpr int surfaces = 6;
    constexpr int presses = 15;
    auto clients = registered(surfaces);
    const std::string press = R"({"type":"event","event":{"event":"press","payload":)" + std::to_string(item) + "}}";
    // A registered surface that dies halfway through a frame while presses are broadcast to it.
    auto dying = std::move(registered(1).front());

    std::vector<std::thread> pressing;
    for (auto& client : clients) {
        pressing.emplace_back([&client, &press] {
            for (int count = 0; count < presses; ++count) client->send(press);
        });
    }
    std::thread editor([&] {
        std::optional<std::int32_t> saved_id;
        for (int save = 0; save < 10; ++save) {
            application::SetItemDto request{board, 0, 1};
            request.id = saved_id;
            request.states = {state_with_title("saved-" + std::to_string(save), "saved")};
            const auto saved = world.services.items.set_item_tx(std::move(request));
            ASSERT_TRUE(saved.has_value()) << saved.error().text();
            if (*saved) saved_id = (*saved)->id;
        }
    });
    std::thread dies([&] {
        (void)dying->read();
        dying->send_cut(press, press.size() / 2);
        dying->reset();
    });
    std::thread cutting([&] {
        for (int peer = 0; peer < 6; ++peer) {
            TestWsClient cut(world.port());
            if (!cut.open()) continue;
            cut.send_cut(press + std::string(200, ' '), static_cast<std::size_t>(peer) * 30);
            cut.reset();
        }
    });
    for (auto& thread : pressing) thread.join();
    editor.join();
    dies.join();
    cutting.join();
    constexpr int frames = surfaces * presses;

    const auto read = read_frames(clients, frames);
    ASSERT_TRUE(read);
    const auto& seen = *read;
    for (int count = 0; count < frames; ++count) {
        EXPECT_EQ(state_of(seen[0][count]), states[(count + 1) % 2]) << "frame " << count;
        for (std::size_t index = 1; index < clients.size(); ++index) EXPECT_EQ(seen[index][count], seen[0][count]);
    }
    const auto stored = must(world.services.item_repository->find_by_id(world.services.database.connection(), item));
    ASSERT_TRUE(stored && stored->state);
    EXPECT_EQ(stored->state->id, state_of(seen[0].back()));
}

// One surface presses, as fast as it can write, an item whose runs wait 5 s: past the bound its
// presses start nothing, with one WARN, while every run already started goes on to its end;
// another surface still presses, and when the runs end together every surface gets every
// frame and stays.
class FloodOnOneLoopTest : public PressOnOneLoopTest {
protected:
    FloodOnOneLoopTest() : PressOnOneLoopTest(std::make_shared<async::ManualClock>()) {}
    async::ManualClock& clock() { return static_cast<async::ManualClock&>(*run_clock); }
};

TEST_F(FloodOnOneLoopTest, PressesPastTheBoundStartNothingAndNoSurfaceIsCut) {
    const auto [item, states] =
        save_item({stored_action("wait", "delay", R"({"ms":5000})"), stored_action("advance", "next-state")});
    auto clients = registered(2);
    const std::string press = press_of(item);
    const server::RunsInFlight& runs = *world.runs_in_flight;
    const std::size_t bound = server::RunsInFlight::Limits{}.per_surface;
    log::CaptureSink sink;

    // Scaled down from a flood of tens of thousands: ten times the bound makes the point.
    const std::size_t flood = 10 * bound;
    for (std::size_t count = 0; count < flood; ++count) clients[0]->send(press);
    ASSERT_TRUE(eventually([&] { return runs.running() + runs.refused() == flood; }));
    EXPECT_EQ(runs.running(), bound);
    EXPECT_EQ(runs.refused(), flood - bound);
    ASSERT_TRUE(eventually([&] { return clock().sleeper_count() == bound; }));
    std::vector<log::Event> warnings;
    for (const auto& event : sink.events()) {
        if (event.message == "Too many runs in flight, presses refused") warnings.push_back(event);
    }
    ASSERT_EQ(warnings.size(), 1u) << "one line for the surface in this span";
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_TRUE(sink.contains(log::Level::Warn, "server::handlers::runs", "Too many runs in flight, presses refused",
                              {{"bound", "surface"}, {"limit", std::to_string(bound)}, {"refused", "1"}}));

    // The bound is the flooding surface's own.
    clients[1]->send(press);
    ASSERT_TRUE(eventually([&] { return clock().sleeper_count() == bound + 1; }));

    clock().advance(std::chrono::seconds(5));
    const auto read = read_frames(clients, static_cast<int>(bound + 1));
    ASSERT_TRUE(read);
    for (std::size_t frame = 0; frame <= bound; ++frame) {
        EXPECT_EQ(state_of((*read)[0][frame]), states[(frame + 1) % 2]) << "frame " << frame;
        EXPECT_EQ((*read)[1][frame], (*read)[0][frame]);
    }
    ASSERT_TRUE(eventually([&] { return runs.running() == 0; }));
    // Both surfaces stayed: the flooding one presses again and its run starts.
    clients[0]->send(press);
    ASSERT_TRUE(eventually([&] { return clock().sleeper_count() == 1; }));
    EXPECT_EQ(runs.refused(), flood - bound);
}

// Pings the server from a surface of its own, each after the last one's pong, and keeps the
// longest wait: how long the loop left another surface unanswered.
class PongWatch {
public:
    explicit PongWatch(std::uint16_t port) : client_(port) {
        if (!client_.open()) throw std::runtime_error("the watching surface did not connect");
        // A first message, so a slow run (under a sanitizer) does not outlast its deadline; an
        // unregistered surface's press starts nothing and gets no answer.
        client_.send(R"({"type":"event","event":{"event":"press","payload":0}})");
        client_.ping();
        if (!client_.read_pong()) throw std::runtime_error("no pong");
        thread_ = std::thread([this] {
            while (!stopping_.load()) {
                const auto sent = std::chrono::steady_clock::now();
                client_.ping();
                if (!client_.read_pong()) {
                    failed_ = true;
                    return;
                }
                longest_ = std::max(longest_, std::chrono::steady_clock::now() - sent);
            }
        });
    }
    ~PongWatch() {
        if (thread_.joinable()) (void)stop();
    }
    PongWatch(const PongWatch&) = delete;
    PongWatch& operator=(const PongWatch&) = delete;

    // The longest wait for a pong, or nothing when one never came.
    std::optional<std::chrono::steady_clock::duration> stop() {
        stopping_ = true;
        thread_.join();
        if (failed_) return std::nullopt;
        return longest_;
    }

private:
    TestWsClient client_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    bool failed_ = false;
    std::chrono::steady_clock::duration longest_{};
};

// Ticks on the loop every millisecond and keeps the most CPU time the loop's thread spent
// between two ticks: how long the loop held on to its thread in one piece. Time the thread
// spent waiting for a core on a loaded machine is not counted.
class LoopHoldProbe {
public:
    explicit LoopHoldProbe(const async::Executor& loop) {
        boost::asio::co_spawn(
            loop,
            [](std::shared_ptr<State> state) -> boost::asio::awaitable<void> {
                boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
                auto last = thread_cpu();
                while (!state->stopping.load()) {
                    timer.expires_after(std::chrono::milliseconds(1));
                    co_await timer.async_wait(boost::asio::use_awaitable);
                    const auto now = thread_cpu();
                    state->longest = std::max(state->longest, now - last);
                    last = now;
                }
                state->stopped.set_value();
            }(state_),
            boost::asio::detached);
    }

    // The longest hold seen.
    std::chrono::nanoseconds stop() {
        state_->stopping = true;
        state_->stopped.get_future().wait();
        return state_->longest;
    }

private:
    struct State {
        std::atomic<bool> stopping{false};
        std::chrono::nanoseconds longest{};
        std::promise<void> stopped;
    };
    static std::chrono::nanoseconds thread_cpu() {
        timespec spent{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Far above the millisecond a run takes before it gives the loop back, and far below the
// 0.8 to 1.8 s a run held it before that: on a loaded machine the same work costs more CPU time.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto longest_hold = std::chrono::milliseconds(100);
#else
constexpr auto longest_hold = std::chrono::milliseconds(30);
#endif

struct LongRun {
    const char* name;
    int next_states;
    // A random action makes the tree differ from press to press: it is compiled for each.
    bool with_random_action;
};

// The database in memory-backed storage, where there is one: these tests are about what the loop
// holds itself, not about a busy disk's stalls under a commit.
class InMemoryTemporaries {
public:
    InMemoryTemporaries() {
        if (const char* before = std::getenv("TMPDIR")) before_ = before;
        if (std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    }
    ~InMemoryTemporaries() {
        if (before_) {
            ::setenv("TMPDIR", before_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    InMemoryTemporaries(const InMemoryTemporaries&) = delete;
    InMemoryTemporaries& operator=(const InMemoryTemporaries&) = delete;

private:
    std::optional<std::string> before_;
};

// First among the bases, so the world's folders are made under it.
class LongRunOnOneLoopTest : private InMemoryTemporaries,
                             public PressOnOneLoopTest,
                             public ::testing::WithParamInterface<LongRun> {};

// A press whose many steps never wait, or whose large tree is compiled afresh, leaves the loop
// answering another surface all along, for the first press and the next: the loop never holds
// its thread for long in one piece meanwhile.
TEST_P(LongRunOnOneLoopTest, AnotherSurfaceIsAnsweredWhileItRuns) {
    const LongRun& run = GetParam();
    std::vector<application::SetActionDto> actions;
    for (int count = 0; count < run.next_states; ++count) actions.push_back(stored_action("step", "next-state"));
    if (run.with_random_action) {
        actions.push_back(stored_action("draw", "random-action", {}, "system",
                                        {{"actions", {stored_action("drawn", "next-state")}}}));
    }
    const int steps = static_cast<int>(actions.size());
    const auto [item, states] = save_item(std::move(actions));
    auto clients = registered(1);

    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE("press " + std::to_string(press));
        PongWatch watch(world.port());
        LoopHoldProbe probe(world.pool.executor());
        clients[0]->send(press_of(item));
        const auto read = read_frames(clients, steps);
        const auto longest = watch.stop();
        const auto held = probe.stop();
        ASSERT_TRUE(read);
        ASSERT_TRUE(longest) << "the watching surface was not answered";
        EXPECT_LT(held, longest_hold) << std::chrono::duration_cast<std::chrono::microseconds>(held).count()
                                      << " us of the loop in one piece; the watching surface waited up to "
                                      << std::chrono::duration_cast<std::chrono::microseconds>(*longest).count()
                                      << " us";
        // Every step ran, in order.
        EXPECT_EQ(state_of((*read)[0].back()), states[(steps * (press + 1)) % 2]);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, LongRunOnOneLoopTest,
                         ::testing::Values(LongRun{"TenThousandStateSteps", 10000, false},
                                           LongRun{"FiveThousandActionsWithARandomOne", 4999, true}),
                         [](const ::testing::TestParamInfo<LongRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::testing
