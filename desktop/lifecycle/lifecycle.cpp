/*
 * Runs one orderly shutdown that any number of callers can request and wait for. `request` spawns
 * run_shutdown on the runtime; that waits for start-up, stops the plugins, arms the bound, stops
 * the attached servers, clears the port record and publishes the outcome through `finish`. The
 * state sits in one block that each coroutine owns by shared_ptr, so it outlives the Lifecycle
 * object. Start-up has to call finish_startup even when it fails, because run_shutdown stops
 * nothing before that.
 */
#include "desktop/lifecycle/lifecycle.hpp"

#include <exception>

#include "desktop/lifecycle/shutdown_bound.hpp"
#include "desktop/window/window_layer.hpp"
#include "kit/async/async_mutex.hpp"
#include "kit/async/notify.hpp"
#include "kit/async/spawn.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"
#include "server/http/http_server.hpp"

namespace quorvane::desktop {

namespace {
constexpr const char* log_target = "desktop_lib::lifecycle";

class HttpServers final : public RunningServers {
public:
    explicit HttpServers(std::shared_ptr<server::ServerHandle> handle) : handle_(std::move(handle)) {}
    // The coroutine reads `handle_` through `this`, so the object has to live until the stop ends;
    // run_shutdown and attach both hold a shared_ptr across the await.
    boost::asio::awaitable<void> stop() override { co_await server::stop_http_server(handle_); }

private:
    std::shared_ptr<server::ServerHandle> handle_;
};
}  // namespace

std::shared_ptr<RunningServers> running_http_servers(std::shared_ptr<server::ServerHandle> handle) {
    return std::make_shared<HttpServers>(std::move(handle));
}

void HttpPortRecord::set(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    port_ = port;
}

void HttpPortRecord::clear() {
    std::lock_guard lock(mutex_);
    port_.reset();
}

std::optional<std::uint16_t> HttpPortRecord::get() const {
    std::lock_guard lock(mutex_);
    return port_;
}

// Guarded by shutdown_lock. `started` stays true from the first request on, while `finished` and
// `succeeded` describe the latest attempt: a failed plugin stop leaves finished true and succeeded
// false, and a retry sets finished back to false.
struct ShutdownState {
    std::shared_ptr<async::Notify> done = std::make_shared<async::Notify>();
    bool started = false;
    bool finished = false;
    bool succeeded = false;
    // The plugin stop failed once; the next attempt skips it.
    bool plugins_failed = false;
    // A restart is waiting for this shutdown; a bound that runs out starts the application again.
    bool restart = false;
};

struct Lifecycle::Shared {
    async::Executor runtime;
    std::shared_ptr<PluginStopper> plugins;
    std::shared_ptr<GrantRevoker> grants;
    std::shared_ptr<HttpPortRecord> http_port;
    std::shared_ptr<ShutdownBound> bound;

    // Taken before `servers_lock` whenever both are held.
    async::AsyncMutex shutdown_lock;
    ShutdownState shutdown;
    async::AsyncMutex servers_lock;
    // Guarded by servers_lock; null until start-up attaches servers and again once the shutdown
    // has taken them.
    std::shared_ptr<RunningServers> servers;

    // The two flags are atomic because they are read without either lock.
    std::atomic<bool> startup_done{false};
    async::Notify startup_notify;
    std::atomic<bool> shutdown_requested{false};
};

namespace {

using Shared = Lifecycle::Shared;

boost::asio::awaitable<void> wait_for_startup(std::shared_ptr<Shared> shared) {
    while (!shared->startup_done.load()) {
        auto subscription = shared->startup_notify.subscribe();
        // Registered before the check, so the wake-up of finish_startup cannot slip between them.
        if (shared->startup_done.load()) co_return;
        co_await subscription.wait();
    }
}

// Turns a returned error and a thrown exception alike into a text. The default outcome is success,
// so it changes only on failure.
boost::asio::awaitable<Result<void, std::string>> stop_plugins(std::shared_ptr<Shared> shared) {
    Result<void, std::string> outcome;
    try {
        auto stopped = co_await shared->plugins->stop_all();
        if (!stopped) outcome = fail(stopped.error().text());
    } catch (...) {
        // A stop that throws must still end the shutdown, or every waiter would hang.
        outcome = fail(async::describe_exception(std::current_exception()));
    }
    // Reached after a failed stop too, so a retry that skips the plugins has no grants left to
    // revoke.
    if (shared->grants) co_await shared->grants->revoke_all();
    co_return outcome;
}

// The caller holds shutdown_lock. The fields are written before the wake-up, so a woken waiter
// that takes the lock finds the outcome.
void finish(Shared& shared, bool succeeded) {
    shared.shutdown.finished = true;
    shared.shutdown.succeeded = succeeded;
    shared.shutdown.done->notify_waiters();
}

// At most one run is active, because `request` spawns it only for the first request or after a
// failed run has finished. The lock is held just for short state changes, so callers can join
// while plugins are stopping.
boost::asio::awaitable<void> run_shutdown(std::shared_ptr<Shared> shared, bool skip_plugins) {
    // Nothing is stopped while start-up is still working.
    co_await wait_for_startup(shared);
    if (skip_plugins) {
        log::warn(log_target, "Exiting although Plugin processes did not stop");
    } else {
        auto stopped = co_await stop_plugins(shared);
        if (!stopped) {
            log::error(log_target, "Failed to stop all Plugin processes", {{"error", stopped.error()}});
            auto guard = co_await shared->shutdown_lock.lock();
            // Set under the same guard as `finished`: a request that sees the failure also sees
            // that a retry may skip the plugins.
            shared->shutdown.plugins_failed = true;
            // The restart is cancelled; a later exit request exits.
            shared->shutdown.restart = false;
            finish(*shared, false);
            // Leaving here keeps the servers running, the port recorded and the bound unarmed, so
            // the application carries on after the cancelled exit.
            co_return;
        }
    }
    // From here on the process ends: a server that does not stop cannot keep it alive, and a
    // restart that was asked for still happens.
    if (shared->bound) {
        bool restart = false;
        {
            auto guard = co_await shared->shutdown_lock.lock();
            restart = shared->shutdown.restart;
        }
        // With a restart waiting, the bound gets restart_exit_code, which end_process turns into a
        // new start; otherwise it gets 0 and a plain exit.
        shared->bound->arm(restart ? restart_exit_code : 0, "stopping the servers");
    }
    {
        auto guard = co_await shared->servers_lock.lock();
        // Taking the pointer out of the shared state means the servers are stopped once at most.
        // It is null when none were attached.
        std::shared_ptr<RunningServers> servers = std::move(shared->servers);
        shared->servers.reset();
        if (servers) co_await servers->stop();
    }
    shared->http_port->clear();
    auto guard = co_await shared->shutdown_lock.lock();
    finish(*shared, true);
}

}  // namespace

// `plugins` must not be null, as stop_plugins calls it unchecked; `grants` and `bound` are tested
// where they are used. A null `http_port` is replaced by a fresh record.
Lifecycle::Lifecycle(async::PoolExecutor runtime, std::shared_ptr<PluginStopper> plugins,
                     std::shared_ptr<HttpPortRecord> http_port, std::shared_ptr<GrantRevoker> grants,
                     std::shared_ptr<ShutdownBound> bound)
    : shared_(std::make_shared<Shared>()) {
    shared_->bound = std::move(bound);
    shared_->runtime = runtime.get();
    shared_->plugins = std::move(plugins);
    shared_->grants = std::move(grants);
    shared_->http_port = http_port ? std::move(http_port) : std::make_shared<HttpPortRecord>();
}

Lifecycle::~Lifecycle() = default;

namespace {

// Holds shutdown_lock from the check to the store. Servers stored before a shutdown starts are
// therefore found by run_shutdown, and later ones are stopped here, since run_shutdown may already
// have emptied the slot. `servers` must not be null.
boost::asio::awaitable<bool> attach(std::shared_ptr<Shared> shared, std::shared_ptr<RunningServers> servers) {
    auto shutdown_guard = co_await shared->shutdown_lock.lock();
    // `request` raises the flag before it waits for the lock, so an attach in that gap is refused
    // although `started` is still false.
    if (shared->shutdown_requested.load() || shared->shutdown.started) {
        co_await servers->stop();
        co_return false;
    }
    auto servers_guard = co_await shared->servers_lock.lock();
    shared->servers = std::move(servers);
    co_return true;
}

}  // namespace

// The coroutines take the shared state by value, so no frame refers to the Lifecycle object.
boost::asio::awaitable<bool> Lifecycle::attach_servers(std::shared_ptr<RunningServers> servers) {
    return attach(shared_, std::move(servers));
}

void Lifecycle::set_http_port(std::uint16_t port) { shared_->http_port->set(port); }

const std::shared_ptr<HttpPortRecord>& Lifecycle::http_port() const { return shared_->http_port; }

void Lifecycle::finish_startup() {
    // The flag is stored before the wake-up; in the other order a waiter could wake, read false
    // and wait again with no further notification to come.
    shared_->startup_done.store(true);
    shared_->startup_notify.notify_waiters();
}

boost::asio::awaitable<void> Lifecycle::wait_for_startup_outcome() const { return wait_for_startup(shared_); }

const async::Executor& Lifecycle::runtime() const { return shared_->runtime; }

bool Lifecycle::shutdown_requested() const { return shared_->shutdown_requested.load(); }

namespace {

boost::asio::awaitable<bool> request(std::shared_ptr<Shared> shared, Lifecycle::Purpose purpose) {
    shared->shutdown_requested.store(true);
    std::shared_ptr<async::Notify> done;
    {
        auto guard = co_await shared->shutdown_lock.lock();
        ShutdownState& state = shared->shutdown;
        if (state.finished && state.succeeded) co_return true;
        if (state.finished && purpose == Lifecycle::Purpose::Restart) co_return false;
        // A restart that joins a shutdown already running sets this too; run_shutdown reads it
        // just before arming the bound.
        if (purpose == Lifecycle::Purpose::Restart) state.restart = true;
        // The first request finds started false and spawns a run. A second one during that run
        // finds started true and finished false, so it only waits. After a plugin failure both
        // finished and plugins_failed are true, and an exit request spawns a run that skips the
        // plugins.
        const bool retry_after_failure = state.finished && state.plugins_failed;
        if (!state.started || retry_after_failure) {
            state.started = true;
            // Cleared before the lock is released, so this caller waits for the new attempt
            // instead of reading the old failure below.
            state.finished = false;
            async::spawn(shared->runtime, run_shutdown(shared, retry_after_failure), "shutdown");
        }
        done = state.done;
    }
    while (true) {
        // Subscribing before the check keeps a `finish` that falls between the check and the wait
        // from being missed.
        auto subscription = done->subscribe();
        {
            // The guard ends with this block: `finish` runs under the same lock, so waiting with
            // it held would block the shutdown.
            auto guard = co_await shared->shutdown_lock.lock();
            if (shared->shutdown.finished) co_return shared->shutdown.succeeded;
        }
        co_await subscription.wait();
    }
}

}  // namespace

boost::asio::awaitable<bool> Lifecycle::request_shutdown(Purpose purpose) {
    return request(shared_, purpose);
}

}  // namespace quorvane::desktop
