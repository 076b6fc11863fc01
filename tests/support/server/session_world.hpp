/*
 * Builds a running LAN server inside the test process and gives tests the means to drive and watch
 * it. The constructor puts one set of shared objects into a handler context, makes the server
 * state from that context and starts the server on the pool; the destructor stops the server
 * before the pool. Tests change data through the same services the server holds and talk to it
 * through WebSocket clients. The recorders are filled by server calls and read by the test, so
 * their lists are reached through an Observed, which also lets a test wait.
 */
#pragma once

// The real sessions side (registry, grants, broker, approvals, dispatcher, registration) over
// the real client services and a real database file, served by a real LAN server on 127.0.0.1.
// Runs are recorded instead of executed unless a test gives its own.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "application/services/plugin_settings_service.hpp"
#include "application/services/settings_service.hpp"
#include "domain/variable_store.hpp"
#include "kit/async/async_mutex.hpp"
#include "kit/async/clock.hpp"
#include "kit/async/task_pool.hpp"
#include "server/handlers/action_runs.hpp"
#include "server/handlers/runs_in_flight.hpp"
#include "server/http/http_server.hpp"
#include "server/plugin_auth.hpp"
#include "server/plugin_request.hpp"
#include "server/session/broadcaster.hpp"
#include "server/session/live_session_registry.hpp"
#include "server/session/session_wiring.hpp"
#include "state/repositories/event_repository.hpp"
#include "state/repositories/sqlite_client_repository.hpp"
#include "state/repositories/sqlite_event_repository.hpp"
#include "support/application/client_services_world.hpp"
#include "support/application/fake_plugin_catalog.hpp"
#include "support/application/memory_settings_store.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/test_server.hpp"
#include "tests/support/server/waiting.hpp"

namespace quorvane::testing {

// Every run the server asked for, in order.
class RecordingRuns final : public server::ActionRuns {
public:
    // The defaulted comparison lets a test compare whole lists, such as triggers() against
    // {{"press", 7}}.
    struct Trigger {
        std::string type;
        std::int32_t item_id = 0;
        friend bool operator==(const Trigger&, const Trigger&) = default;
    };

    boost::asio::awaitable<Started> trigger(std::string trigger_type, std::shared_ptr<application::Navigator> navigator,
                                            std::int32_t item_id) override {
        // One update covers both pushes, so an index means the same trigger in `triggers_` and in
        // `navigators_`.
        observed_.update([&] {
            triggers_.push_back({trigger_type, item_id});
            navigators_.push_back(std::move(navigator));
        });
        co_return Started();
    }
    boost::asio::awaitable<std::vector<Started>> start_event_runs(
        std::vector<server::EventRunStart> starts, std::string /*plugin_id*/, std::string /*event_type*/,
        json::Value /*payload*/, std::shared_ptr<application::Navigator> /*navigator*/) override {
        // One default result per start, in the same number as the request; an empty request gives
        // an empty list.
        std::vector<Started> results(starts.size());
        observed_.update([&] {
            // Ids of all calls go into one flat list: a call with events 4 and 5, then one with 6,
            // leaves {4, 5, 6}.
            for (const auto& start : starts) events_.push_back(start.event.id);
        });
        co_return results;
    }

    [[nodiscard]] std::vector<Trigger> triggers() const { return observed_.read([&] { return triggers_; }); }
    [[nodiscard]] std::vector<std::int32_t> events() const { return observed_.read([&] { return events_; }); }
    // The navigator handed to the n-th trigger.
    [[nodiscard]] std::shared_ptr<application::Navigator> navigator(std::size_t index) const {
        // at() throws when that trigger has not been recorded, so wait first: navigator(1) needs
        // wait_for_triggers(2).
        return observed_.read([&] { return navigators_.at(index); });
    }
    // `count` is a total since the recorder was made, not since this call: after two triggers,
    // wait for the next one with 3. More triggers than asked for also satisfy it.
    bool wait_for_triggers(std::size_t count) const {
        return observed_.wait_for([&] { return triggers_.size() >= count; });
    }

private:
    Observed observed_;
    std::vector<Trigger> triggers_;
    std::vector<std::shared_ptr<application::Navigator>> navigators_;
    std::vector<std::int32_t> events_;
};

// The questions put to the user, in order.
class RecordingApprovalNotifier final : public server::ClientApprovalNotifier {
public:
    // Copies both strings, so the references need to last just for the call. The request id comes
    // first in each pair.
    void notify(const std::string& request_id, const std::string& client_name) override {
        observed_.update([&] { questions_.emplace_back(request_id, client_name); });
    }
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> questions() const {
        return observed_.read([&] { return questions_; });
    }
    bool wait_for_questions(std::size_t count) const {
        return observed_.wait_for([&] { return questions_.size() >= count; });
    }

private:
    Observed observed_;
    std::vector<std::pair<std::string, std::string>> questions_;
};

// Member order matters here, because the default initialisers use members declared above them:
// `grants` takes `clock` and `pool`, `broker` takes `registry`, `approvals` takes `notifier`,
// `runs` takes `recorded`, and `folders_` takes `root_`.
class SessionWorld {
public:
    // `connection_bound` 0 takes the server's bound from the descriptor limit; `threads` 1 serves
    // the LAN server on one loop, as the application does.
    explicit SessionWorld(std::shared_ptr<server::ActionRuns> action_runs = nullptr, std::size_t connection_bound = 0,
                          std::size_t threads = 4)
        : pool(threads) {
        // Without an argument `runs` stays the recorder. With one, `recorded` still exists but the
        // server does not get it, so its lists stay empty.
        if (action_runs) runs = std::move(action_runs);
        // create_directories makes missing parents and accepts folders that already exist, so the
        // order of this list does not matter.
        for (const auto& folder : {folders_.client, folders_.app_data, folders_.builtin_plugins,
                                   folders_.development_plugins, folders_.app_data / "plugins",
                                   folders_.app_data / "files", folders_.app_data / "icons"}) {
            std::filesystem::create_directories(folder);
        }
        pool.start();
        context.registry = registry;
        // The empty deleter makes this a pointer without ownership: the client service belongs to
        // `services`. A copy of the context must not be used after this world is gone.
        context.clients = std::shared_ptr<application::ClientService>(&services.clients, [](auto*) {});
        // The clients, settings and events locks are three separate mutexes, so holding one does
        // not block work done under another.
        context.clients_lock = std::make_shared<async::AsyncMutex>();
        context.client_state = services.client_state;
        context.notifier = std::make_shared<application::Notifier>(services.notifier);
        context.plugin_settings = plugin_settings;
        context.settings_lock = std::make_shared<async::AsyncMutex>();
        context.variables = variables;
        context.catalog = catalog;
        context.settings = settings;
        // Copies the pointer after the argument above has been applied; assigning the `runs`
        // member later does not change what the context holds.
        context.runs = runs;
        context.events_lock = std::make_shared<async::AsyncMutex>();
        context.events = std::make_shared<state::SqliteEventRepository>();
        context.event_groups = std::make_shared<state::SqliteEventGroupRepository>();
        // The same database that `services` and `plugin_settings` use, so rows a test adds through
        // them are there for the server.
        context.database = services.database.database();
        context.broker = broker;
        context.grants = grants;
        context.parsing = parsing;
        context.runs_in_flight = runs_in_flight;
        // The lifecycle and the state both receive `context`, so the fields above are set first.
        auto plugins = std::make_shared<server::RuntimePluginLifecycle>(nullptr, context);
        state = server::make_server_state(context, approvals, plugins);
        // Port 0 lets the system pick a free port, so several worlds can exist at once; port()
        // gives the one chosen.
        auto started = server::start_http_server(
            pool.executor(),
            {.address = "127.0.0.1", .port = 0, .folders = folders_, .state = state, .connection_bound = connection_bound});
        if (!started) throw std::runtime_error(started.error().text());
        handle = *started;
    }
    ~SessionWorld() {
        // Stopping the server is itself a coroutine on the pool, so it must finish while the pool
        // still runs. After join() no pool thread is left to touch the members destroyed next.
        block_on(pool.executor(), server::stop_http_server(handle));
        pool.stop();
        pool.join();
    }
    SessionWorld(const SessionWorld&) = delete;
    SessionWorld& operator=(const SessionWorld&) = delete;

    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        // The calling thread waits for the result, so call this from the test's thread: with
        // `threads` 1, waiting on the pool's own thread would leave none to run the task.
        return block_on(pool.executor(), std::move(task));
    }
    [[nodiscard]] std::uint16_t port() const { return handle->port; }

    // A profile with its first board, made the editor's current profile; gives (profile, board).
    std::pair<std::int32_t, std::int32_t> current_profile(const std::string& name = "P") {
        const std::int32_t profile = services.add_profile(name);
        const std::int32_t board = services.first_board(profile);
        // `client_state` is shared with the server's context, so the server sees the new current
        // profile. Each call adds another profile and moves the current one to it.
        must(services.runner.run(services.client_state->set_current_profile_id(profile)));
        return {profile, board};
    }
    void set_policy(domain::ConnectionPolicy policy) {
        // Changes a copy of the current settings and writes it back whole, which keeps the other
        // settings as they were.
        domain::Settings changed = settings->get_settings();
        changed.connection_policy = policy;
        must(settings->set_settings(changed));
    }
    // A client socket that sent "clientRegister" (with `uuid` when given).
    std::unique_ptr<TestWsClient> register_client(const std::string& name,
                                                  const std::optional<std::string>& uuid = std::nullopt) {
        auto client = std::make_unique<TestWsClient>(port());
        if (!client->open()) throw std::runtime_error("client did not connect");
        // The object stays open so that the uuid can follow; the three braces sent at the end
        // close the payload, the event and the message. Both values go in unescaped, so they must
        // not contain quotes or backslashes.
        std::string payload = R"({"name":")" + name + "\"";
        if (uuid) payload += R"(,"clientUuid":")" + *uuid + "\"";
        client->send(R"({"type":"event","event":{"event":"clientRegister","payload":)" + payload + "}}}");
        return client;
    }
    // The client is returned unopened, unlike in register_client, so the test calls open() and can
    // check a refusal. The token travels as the first entry of the protocol list: "abc" gives
    // "abc,quorvane-plugin-v1".
    std::unique_ptr<TestWsClient> connect_plugin(const std::string& token) {
        return std::make_unique<TestWsClient>(
            port(), TestWsClient::Options{.target = "/ws/plugin", .protocols = token + ",quorvane-plugin-v1"});
    }
    std::unique_ptr<TestWsClient> connect_editor(const std::string& token) {
        return std::make_unique<TestWsClient>(
            port(), TestWsClient::Options{.target = "/ws/editor", .protocols = token + ",quorvane-editor-v1"});
    }
    // Waits until the plugin's grant is bound to a connection other than `other`.
    bool wait_for_plugin_binding(const std::string& plugin_id,
                                 const std::optional<server::ConnectionId>& other = std::nullopt) {
        return eventually([&] {
            const auto bound = grants->plugin_connection(plugin_id);
            // With `other` empty any binding counts. To wait for a reconnect, pass the old
            // connection: the wait goes on while the grant is unbound or still bound to it.
            return bound && bound != other;
        });
    }

    // Declared first and so destroyed last, because `context.clients` points into it and
    // `plugin_settings` uses its database.
    ClientServicesWorld services;
    async::TaskPool pool;
    std::shared_ptr<async::Clock> clock = std::make_shared<async::SteadyClock>();
    std::shared_ptr<server::LiveSessionRegistry> registry = std::make_shared<server::LiveSessionRegistry>();
    std::shared_ptr<server::GrantStore> grants = std::make_shared<server::GrantStore>(clock, async::PoolExecutor(pool.executor()));
    // Parses large plugin and panel frames; joined before the pool goes.
    std::shared_ptr<async::BlockingPool> parsing = std::make_shared<async::BlockingPool>(1);
    std::shared_ptr<server::RequestBroker> broker = std::make_shared<server::RequestBroker>(registry, clock);
    std::shared_ptr<RecordingApprovalNotifier> notifier = std::make_shared<RecordingApprovalNotifier>();
    std::shared_ptr<server::PendingApprovals> approvals = std::make_shared<server::PendingApprovals>(notifier);
    std::shared_ptr<application::PluginSettingsService> plugin_settings =
        std::make_shared<application::PluginSettingsService>(std::make_shared<state::SqlitePluginSettingsRepository>(),
                                                             services.database.database());
    std::shared_ptr<domain::VariableStore> variables = domain::VariableStore::create();
    std::shared_ptr<FakePluginCatalog> catalog = std::make_shared<FakePluginCatalog>();
    std::shared_ptr<application::SettingsService> settings =
        std::make_shared<application::SettingsService>(std::make_shared<MemorySettingsStore>());
    // Kept under its concrete type so tests can read the lists, while `runs` holds it through the
    // interface.
    std::shared_ptr<RecordingRuns> recorded = std::make_shared<RecordingRuns>();
    std::shared_ptr<server::RunsInFlight> runs_in_flight = std::make_shared<server::RunsInFlight>();
    std::shared_ptr<server::ActionRuns> runs = recorded;
    server::HandlerContext context;
    std::shared_ptr<server::ServerState> state;
    std::shared_ptr<server::ServerHandle> handle;

private:
    TempFolder root_;
    // The "plugins" folder here lies directly under the root and is separate from the one the
    // constructor makes inside the app data folder.
    server::HttpFolders folders_{root_.path() / "client", root_.path() / "data", root_.path() / "plugins",
                                 root_.path() / "data" / "development-plugins"};
};

}  // namespace quorvane::testing
