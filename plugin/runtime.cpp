/*
 * Runs plugins as child processes and follows each one from spawn through an authenticated
 * handshake to its exit. A start issues a grant, spawns the child, enters it in a table and hands
 * its events to a supervision task, which waits for the signal fired when the plugin connects. The
 * stopping paths take the process out of the table, flag the stop, then kill it; the supervision
 * task sees the exit and wakes whoever waits for it. The grant's generation number identifies one
 * process of a plugin, so late news about a replaced process is dropped. Coroutines hold the
 * common state by shared pointer, so it outlives the runtime object while they run.
 */
#include "plugin/runtime.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "kit/async/async_mutex.hpp"
#include "kit/async/clock.hpp"
#include "kit/async/notify.hpp"
#include "kit/async/one_shot.hpp"
#include "kit/async/spawn.hpp"
#include "kit/async/timeout.hpp"
#include "kit/log/log.hpp"
#include "kit/utf8.hpp"
#include "plugin/catalog.hpp"
#include "plugin/child_process.hpp"
#include "plugin/grant_issuer.hpp"
#include "plugin/plugin_log.hpp"
#include "plugin/process_groups.hpp"
#include "plugin/status_publisher.hpp"

namespace quorvane::plugin {
namespace fs = std::filesystem;
namespace asio = boost::asio;
using application::PluginRuntimeStatus;
using domain::DomainError;

namespace {

constexpr std::string_view log_target = "plugin::runtime";

struct HandshakeComplete {};

// Shared by the table entry, the operations while they run and the supervision task.
struct Control {
    // Wakes tasks that wait for the exit. It carries no state itself, so waiters read `exited` as
    // well.
    async::Notify exit_notify;
    async::AsyncMutex handshake_mutex;
    std::optional<async::OneShot<HandshakeComplete>::Sender> handshake_sender;  // under handshake_mutex
    // Set before the kill on each stopping path, so that the exit that follows is reported as a
    // stop and not as an unexpected end.
    std::atomic<bool> stop_requested{false};
    // Set when a stop follows a connection failure. The exit handling then publishes nothing,
    // which keeps the more specific error status in place.
    std::atomic<bool> connection_failed{false};
    std::atomic<bool> exited{false};

    // The flag is stored before the notification: a waiter woken by it must find `exited` true, or
    // it would go back to waiting with no further wake-up to come.
    void mark_exited() {
        exited.store(true);
        exit_notify.notify_waiters();
    }
};

// One row of the process table. Whoever moves it out of the table takes over the handle, so two
// callers cannot both stop the same process through it. The generation equals that of the grant
// the process was started with.
struct PluginProcess {
    std::shared_ptr<ChildProcess> child;
    std::shared_ptr<Control> control;
    std::uint64_t generation = 0;
};

DomainError runtime_error(std::string text) {
    return DomainError::infrastructure(std::move(text));
}

// An exit code of 3 gives "Some(3)"; an end without a code gives "None".
std::string exit_status_text(const std::optional<int>& code) {
    return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

// Subscribes before reading the flag. In the other order, an exit between the check and the
// subscription would be missed and the wait would not end. After a wake-up the loop checks the
// flag again. It has no time limit of its own; callers add one.
asio::awaitable<void> wait_for_exit(std::shared_ptr<Control> control) {
    while (true) {
        auto subscription = control->exit_notify.subscribe();
        if (control->exited.load()) co_return;
        co_await subscription.wait();
    }
}

}  // namespace

// State held jointly by the runtime, its running operations and the supervision tasks. Where both
// locks are needed, `table_mutex` is taken first and `current_mutex` inside it; keep that order.
struct PluginRuntime::Shared {
    PluginRuntimeConfig config;
    // The port named in each new process's URL: the configured one until the server has bound.
    std::atomic<std::uint16_t> server_port{0};
    async::Executor executor;
    std::shared_ptr<async::Clock> clock;
    std::shared_ptr<PluginGrantIssuer> grants;
    std::shared_ptr<PluginStatusPublisher> status;
    // Empty when no record folder is configured; the group handling is then skipped throughout.
    std::optional<ProcessGroupRecords> groups;

    async::AsyncMutex table_mutex;
    std::unordered_map<std::string, PluginProcess> table;  // under table_mutex

    // The generation of each plugin's newest process; publications of a supervision task
    // happen under this lock and only while its generation is still the newest.
    std::mutex current_mutex;
    // Kept apart from the table because a process leaves the table when it is stopped, while its
    // exit must still be able to publish a status. Entries are overwritten by the next start, not
    // erased.
    std::unordered_map<std::string, std::uint64_t> current;

    void set_current(const std::string& plugin_id, std::uint64_t generation) {
        std::lock_guard lock(current_mutex);
        current[plugin_id] = generation;
    }

    // Publishes without any generation check, for callers that act on the plugin itself and not on
    // behalf of one particular process.
    void publish(const std::string& plugin_id, PluginRuntimeStatus value,
                 std::optional<std::string> code = {}, std::optional<std::string> message = {}) {
        status->publish(plugin_id, value, std::move(code), std::move(message));
    }

    // `unless_stopping`: also drop it once the process is being stopped (a running that would
    // come after the kill).
    void publish_if_current(const std::string& plugin_id, std::uint64_t generation,
                            const Control* unless_stopping, PluginRuntimeStatus value,
                            std::optional<std::string> code = {}, std::optional<std::string> message = {}) {
        // The lock is held through the publication, not just the check. Otherwise a new start
        // could become current between the two, and the old process's status would land on the new
        // one.
        std::lock_guard lock(current_mutex);
        const auto found = current.find(plugin_id);
        if (found == current.end() || found->second != generation) return;
        if (unless_stopping != nullptr && unless_stopping->stop_requested.load()) return;
        status->publish(plugin_id, value, std::move(code), std::move(message));
    }

    // Moves the process out only if it is still the given generation. With generation 5 in the
    // table, a request for 4 gets nothing and leaves 5 running. An empty result also means that
    // someone else has already taken it.
    asio::awaitable<std::optional<PluginProcess>> take_process_if_current(std::string plugin_id,
                                                                          std::uint64_t generation) {
        auto guard = co_await table_mutex.lock();
        const auto found = table.find(plugin_id);
        if (found == table.end() || found->second.generation != generation) co_return std::nullopt;
        std::optional<PluginProcess> taken(std::move(found->second));
        table.erase(found);
        co_return taken;
    }

    // Hands out the control by shared pointer, so it stays usable after the table lock is
    // released. The process may be taken from the table right after, which is why callers still
    // publish through the generation and stop checks.
    asio::awaitable<Result<std::shared_ptr<Control>, DomainError>> lookup(std::string plugin_id,
                                                                          std::uint64_t generation) {
        auto guard = co_await table_mutex.lock();
        const auto found = table.find(plugin_id);
        if (found == table.end() || found->second.generation != generation) {
            co_return fail(runtime_error("Plugin process generation not found: " + plugin_id + " (" +
                                         std::to_string(generation) + ")"));
        }
        co_return found->second.control;
    }
};

namespace {

// Follows the child's events into its log until the stream ends; the exit code, if it had one.
// Lines that are already waiting are written together, so a flood costs one log rewrite per batch.
asio::awaitable<std::optional<int>> pump_plugin_output(async::Channel<ChildEvent> events,
                                                       std::shared_ptr<PluginLog> log) {
    // Bounds how much one write gathers. With 2500 lines already waiting, the log is written three
    // times, with 1000, 1000 and 500 lines.
    constexpr std::size_t batch_limit = 1000;
    std::vector<ChildEvent> batch;
    // The texts are views into the events held by `batch`, so they are valid only until the batch
    // is cleared. The lines must be written before the next round.
    std::vector<std::pair<std::string_view, std::string_view>> lines;
    while (true) {
        auto first = co_await events.receive();
        // The channel was closed without a termination event, so there is no exit code to report.
        if (!first) co_return std::nullopt;
        batch.clear();
        batch.push_back(std::move(*first));
        // Gathering stops at a termination event, so such an event is always the last of its batch
        // and the check after the write needs to look only there. Output that came before it is
        // still logged.
        while (batch.size() < batch_limit && batch.back().kind != ChildEvent::Kind::Terminated) {
            auto next = events.try_receive();
            if (!next) break;
            batch.push_back(std::move(*next));
        }
        lines.clear();
        for (const auto& event : batch) {
            // Output that is not UTF-8 is dropped line by line; error events are dropped.
            if (event.kind == ChildEvent::Kind::Stdout || event.kind == ChildEvent::Kind::Stderr) {
                if (utf8::is_valid(event.text)) {
                    lines.emplace_back(event.kind == ChildEvent::Kind::Stdout ? "INFO" : "ERROR", event.text);
                }
            }
        }
        if (!lines.empty()) log->write_lines(lines);
        if (batch.back().kind == ChildEvent::Kind::Terminated) co_return batch.back().exit_code;
    }
}

// True when `mark_connected` fired the signal; false when its sender went without firing.
asio::awaitable<bool> wait_for_handshake(async::OneShot<HandshakeComplete>::Receiver receiver) {
    auto received = co_await receiver.receive();
    co_return received.has_value();
}

}  // namespace

namespace {

// The group was killed when its leader ended: its record goes.
void forget_group(const PluginRuntime::Shared& shared, pid_t group) {
    if (shared.groups) shared.groups->forget(group);
}

asio::awaitable<void> handle_plugin_exit(std::shared_ptr<PluginRuntime::Shared> shared,
                                         std::optional<int> code, std::string plugin_id,
                                         std::uint64_t generation, std::shared_ptr<Control> control,
                                         pid_t group) {
    forget_group(*shared, group);
    // Comes after the record is removed, so when a stop that waits for this exit returns, the
    // group's record is already gone.
    control->mark_exited();
    // The child has ended: its handle goes without a kill.
    (void)co_await shared->take_process_if_current(plugin_id, generation);
    co_await shared->grants->revoke_plugin_grant_generation(plugin_id, generation);
    // After a connection failure the error has already been published by the code that stopped the
    // process; a status from here would replace it.
    if (!control->connection_failed.load()) {
        if (control->stop_requested.load()) {
            shared->publish_if_current(plugin_id, generation, nullptr, PluginRuntimeStatus::Stopped);
        } else {
            // Nobody asked for this end, so even a clean exit with code 0 counts as an error.
            shared->publish_if_current(
                plugin_id, generation, nullptr, PluginRuntimeStatus::Error, std::string("PROCESS_EXITED"),
                "Plugin process exited unexpectedly (status: " + exit_status_text(code) + ")");
        }
    }
    log::info(log_target, "Plugin process ended",
              {{"plugin", plugin_id}, {"generation", generation}, {"status", exit_status_text(code)}});
}

// The supervision task of one process: handshake time limit, output, exit.
asio::awaitable<void> handshake_watchdog(std::shared_ptr<PluginRuntime::Shared> shared, std::string plugin_id,
                                         async::Channel<ChildEvent> events, std::shared_ptr<PluginLog> log,
                                         std::shared_ptr<Control> control, std::uint64_t generation,
                                         async::OneShot<HandshakeComplete>::Receiver handshake, pid_t group) {
    using asio::experimental::make_parallel_group;
    using asio::experimental::wait_for_one;
    const auto strand = co_await asio::this_coro::executor;
    auto signal = wait_for_handshake(std::move(handshake));
    auto pump = pump_plugin_output(events, log);
    auto timer = shared->clock->sleep_for(shared->config.handshake_limit);
    // The group completes only after the two losers have been cancelled and have finished too. The
    // first pump has therefore ended before another one reads the same channel. `order[0]` is the
    // index of the winner: 0 for the handshake signal, 1 for the end of the output, 2 for the
    // timer.
    auto [order, signal_error, signalled, pump_error, exit_code, timer_error] =
        co_await make_parallel_group(asio::co_spawn(strand, std::move(signal), asio::deferred),
                                     asio::co_spawn(strand, std::move(pump), asio::deferred),
                                     asio::co_spawn(strand, std::move(timer), asio::deferred))
            .async_wait(wait_for_one(), asio::deferred);

    if (order[0] == 0 && !signal_error) {
        if (!signalled) {
            // Nobody follows the process any more: its output is dropped, not queued.
            events.close();
            co_return;
        }
        // Dropped if a stop has begun meanwhile, so a handshake that arrives late cannot turn a
        // stopping plugin back to running.
        shared->publish_if_current(plugin_id, generation, control.get(), PluginRuntimeStatus::Running);
        // The handshake wait ended the first pump, so a new one follows the output from here, with
        // no time limit, until the process exits.
        auto follow = pump_plugin_output(events, log);
        const auto code = co_await std::move(follow);
        co_await handle_plugin_exit(shared, code, plugin_id, generation, control, group);
        co_return;
    }
    // The process ended before its handshake, so the ordinary exit handling applies and the timer
    // no longer matters.
    if (order[0] == 1 && !pump_error) {
        co_await handle_plugin_exit(shared, exit_code, plugin_id, generation, control, group);
        co_return;
    }
    if (order[0] != 2 || timer_error) co_return;

    // The cast cuts off fractions: a limit of 2500 ms is reported as 2 seconds.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(shared->config.handshake_limit).count();
    shared->publish_if_current(
        plugin_id, generation, nullptr, PluginRuntimeStatus::Error, std::string("HANDSHAKE_TIMEOUT"),
        "Plugin did not complete its authenticated handshake within " + std::to_string(seconds) + " seconds");
    // From here on, a `mark_connected` that already holds this control can no longer publish a
    // running status over the timeout error.
    control->stop_requested.exchange(true);
    // Empty when a stop or a newer start took the process first. That caller does the kill, so
    // neither the kill nor the drain is repeated here.
    auto taken = co_await shared->take_process_if_current(plugin_id, generation);
    if (taken) {
        if (auto killed = taken->child->kill(); !killed) {
            log::warn(log_target, "Failed to stop Plugin after handshake timeout",
                      {{"plugin", plugin_id}, {"error", killed.error()}});
        }
        // Logs what the process wrote before it died. The limit keeps a process that does not end
        // from holding this task forever.
        auto drain = pump_plugin_output(events, log);
        (void)co_await async::with_timeout(*shared->clock, std::move(drain), shared->config.drain_limit);
    }
    // Whatever the process still writes is dropped from here on, not queued.
    events.close();
    // Killed here or by whoever took it from the table: its group goes with it either way.
    forget_group(*shared, group);
    co_await shared->grants->revoke_plugin_grant_generation(plugin_id, generation);
    // This path does not go through `handle_plugin_exit`, so it must release the tasks waiting for
    // the exit itself. It comes last, after the record and the grant are gone.
    control->mark_exited();
}

}  // namespace

PluginRuntime::PluginRuntime(std::shared_ptr<application::PluginCatalogPort> catalog,
                             PluginRuntimeConfig config, async::PoolExecutor executor,
                             std::shared_ptr<async::Clock> clock, std::shared_ptr<PluginGrantIssuer> grants,
                             std::shared_ptr<PluginStatusPublisher> status)
    : catalog_(std::move(catalog)), shared_(std::make_shared<Shared>()) {
    // The default resolver and the port are taken care of before `config` is moved into the shared
    // state; read after the move, its members could be empty.
    if (!config.resolve_program) config.resolve_program = resolve_node_program;
    shared_->server_port.store(config.server_port);
    shared_->config = std::move(config);
    shared_->executor = executor.get();
    shared_->clock = std::move(clock);
    shared_->grants = std::move(grants);
    shared_->status = std::move(status);
    if (!shared_->config.process_record_folder.empty())
        shared_->groups.emplace(shared_->config.process_record_folder, shared_->config.process_record_renewal);
}

// Does nothing without a record folder. It must run before the first start, because the sweep
// treats every record in the folder as left over and would end the plugins of this run too.
void PluginRuntime::end_left_over_processes() {
    if (!shared_->groups) return;
    for (const auto& ended : shared_->groups->end_left_over()) {
        std::string processes;
        // Joins the ids with commas: 12 and 15 become "12, 15".
        for (const pid_t pid : ended.processes) processes += (processes.empty() ? "" : ", ") + std::to_string(pid);
        log::warn(log_target, "Ended processes left over by a Plugin of an earlier run",
                  {{"plugin", ended.plugin}, {"group", ended.group}, {"processes", processes}});
    }
}

// Releases only this object's share of the state. Supervision tasks hold their own share and go
// on; `stop_all` is the call that stops the plugins and waits for them.
PluginRuntime::~PluginRuntime() = default;

// Takes effect for processes started afterwards. A running plugin got its URL in its environment
// at spawn and keeps it.
void PluginRuntime::set_server_port(std::uint16_t port) { shared_->server_port.store(port); }

application::PluginStatusEntry PluginRuntime::status(std::string_view plugin_id) const {
    return shared_->status->status(plugin_id);
}

// Success means that the process was spawned, not that it has connected; the supervision task
// reports that later through the status. Checks that can fail without a grant come first, so only
// a failed spawn has a grant to revoke.
PluginRuntime::Outcome PluginRuntime::start(application::CatalogEntry entry) {
    const auto shared = shared_;
    const std::string plugin_id = entry.name;
    // Without an entrypoint there is nothing to run, so the plugin is just available.
    if (!entry.main) {
        shared->publish(plugin_id, PluginRuntimeStatus::Available);
        co_return Result<void, DomainError>();
    }
    shared->publish(plugin_id, PluginRuntimeStatus::Starting);
    // Publishes the error with its context in front, but returns only the underlying text to the
    // caller.
    const auto spawn_failed = [&](const std::string& message, const std::string& underlying) {
        shared->publish(plugin_id, PluginRuntimeStatus::Error, std::string("SPAWN_FAILED"),
                        message + underlying);
        return fail(runtime_error(underlying));
    };

    const auto& config = shared->config;
    fs::path plugin_folder;
    if (!entry.root.empty()) {
        // Where the catalog found it: built-in plugins run from the resource folder.
        plugin_folder = fs::path(entry.root) / entry.folder;
    } else {
        std::error_code error;
        const fs::path development = config.development_folder / entry.folder;
        // A folder in the development location wins over the installed one. The link itself is
        // examined, not its target, so a dangling link also selects the development folder. If the
        // lookup fails, for instance for lack of permission, the installed folder is used.
        plugin_folder = fs::symlink_status(development, error).type() != fs::file_type::not_found && !error
                            ? development
                            : config.plugins_folder / entry.folder;
    }
    const fs::path entrypoint = plugin_folder / *entry.main;
    if (!utf8::is_valid(entrypoint.string())) {
        co_return spawn_failed("Could not prepare the Plugin process: ",
                               "Plugin entrypoint path is not valid UTF-8");
    }

    // The id names the log file, so it must not lead out of the logs folder.
    if (!is_valid_package_id(plugin_id)) {
        co_return spawn_failed("Could not create the Plugin log: ", "plugin id is not a plain file name");
    }
    const fs::path log_path = entry.origin == application::PluginOrigin::BuiltIn
                                  ? config.built_in_log_folder / (plugin_id + ".log")
                                  : plugin_folder / "logs" / (plugin_id + ".log");
    // A log of its own for this start: an update may have put a new folder where the old
    // process's log was.
    auto log = PluginLog::open(log_path);
    if (!log) co_return spawn_failed("Could not create the Plugin log: ", log.error());

    auto program = config.resolve_program();
    if (!program) co_return spawn_failed("Could not prepare the Plugin process: ", program.error());

    const PluginGrant grant = co_await shared->grants->issue_plugin_grant(plugin_id, entry.api_version);
    const std::string ws_url = "ws://127.0.0.1:" + std::to_string(shared->server_port.load()) + "/ws/plugin";
    // Only the token's length is logged. The token itself reaches the plugin through its
    // environment.
    log::info(log_target, "Spawning Plugin process",
              {{"plugin", plugin_id},
               {"token_len", grant.token.size()},
               {"ws_url", ws_url},
               {"api_version", entry.api_version},
               {"generation", grant.generation}});

    SpawnRequest request{.program = *program,
                         .arguments = {entrypoint.string()},
                         .environment = {{"QUORVANE_PLUGIN_TOKEN", grant.token},
                                         {"QUORVANE_WS_URL", ws_url},
                                         {"QUORVANE_API_VERSION", std::to_string(entry.api_version)}}};
    auto child = ChildProcess::spawn(shared->executor, request);
    // The grant was issued for a process that does not exist, so it is revoked before the failure
    // is reported.
    if (!child) {
        co_await shared->grants->revoke_plugin_grant_generation(plugin_id, grant.generation);
        co_return spawn_failed("Could not start the Plugin process: ", child.error());
    }

    // The child's process id doubles as its group id in the records.
    const pid_t group = (*child)->pid();
    if (shared->groups) {
        // A failed record is only a warning: the plugin runs normally, but the next start would
        // not find its group after a crash.
        if (auto recorded = shared->groups->record(plugin_id, group); !recorded) {
            log::warn(log_target, "Cannot record the Plugin's process group",
                      {{"plugin", plugin_id}, {"error", recorded.error()}});
        }
    }

    auto [sender, receiver] = async::OneShot<HandshakeComplete>::make();
    auto control = std::make_shared<Control>();
    // The sender is in place before the control enters the table, so `mark_connected` cannot find
    // a control that has yet to receive its signal.
    control->handshake_sender.emplace(std::move(sender));
    {
        auto guard = co_await shared->table_mutex.lock();
        // Creates an empty row for a new id; a null child tells it from a process that is still
        // there. If generation 4 is running and 5 arrives, 5 takes the row and becomes current
        // before 4 is killed, so the exit of 4 neither changes the status nor removes 5 from the
        // table.
        auto& slot = shared->table[plugin_id];
        std::optional<PluginProcess> superseded;
        if (slot.child) superseded = std::move(slot);
        slot = PluginProcess{*child, control, grant.generation};
        shared->set_current(plugin_id, grant.generation);
        if (superseded) {
            // Its exit handling revokes its own generation; its statuses no longer count.
            superseded->control->stop_requested.store(true);
            if (auto killed = superseded->child->kill(); !killed) {
                log::warn(log_target, "Failed to stop superseded Plugin process",
                          {{"plugin", plugin_id}, {"error", killed.error()}});
            }
        }
    }
    // Started after the table entry exists. If the child dies at once, its exit handling then
    // finds the entry to remove; started earlier, it could find none and leave a dead process in
    // the table.
    auto task = handshake_watchdog(shared, plugin_id, (*child)->events(), *log, control, grant.generation,
                                   std::move(receiver), group);
    async::spawn(shared->executor, std::move(task), "plugin supervision");
    co_return Result<void, DomainError>();
}

// Starts the plugins one after another. A plugin that fails is logged and the rest still start, so
// the call itself fails only when the catalog cannot be read.
PluginRuntime::Outcome PluginRuntime::start_all() {
    const auto& folder = shared_->config.plugins_folder;
    std::error_code error;
    if (!fs::exists(folder, error)) {
        fs::create_directories(folder, error);
        // Not fatal, since the catalog may still list plugins from elsewhere.
        if (error) log::error(log_target, "Couldn't create plugins folder", {{"error", error.message()}});
    }
    auto entries = catalog_->list_entries();
    if (!entries) co_return fail(entries.error());
    for (auto& entry : *entries) {
        auto started = co_await start(std::move(entry));
        if (!started) log::warn(log_target, "Plugin failed to start", {{"error", started.error().text()}});
    }
    co_return Result<void, DomainError>();
}

// Taking the process out under the lock and killing it outside means that a second stop finds
// nothing and succeeds, instead of killing twice.
PluginRuntime::Outcome PluginRuntime::stop(std::string plugin_id) {
    const auto shared = shared_;
    std::optional<PluginProcess> taken;
    {
        auto guard = co_await shared->table_mutex.lock();
        if (const auto found = shared->table.find(plugin_id); found != shared->table.end()) {
            taken = std::move(found->second);
            shared->table.erase(found);
        }
    }
    if (!taken) {
        // No process is in the table, but the plugin may still hold a grant, so that is revoked
        // whatever its generation.
        co_await shared->grants->revoke_plugin_grant(plugin_id);
        shared->publish(plugin_id, PluginRuntimeStatus::Stopped);
        co_return Result<void, DomainError>();
    }
    taken->control->stop_requested.store(true);
    auto killed = taken->child->kill();
    // Revoked before the kill's result is looked at, so the grant goes even when the kill fails.
    co_await shared->grants->revoke_plugin_grant_generation(plugin_id, taken->generation);
    if (!killed) {
        shared->publish(plugin_id, PluginRuntimeStatus::Stopped);
        co_return fail(runtime_error(killed.error()));
    }
    // The answer comes once the process has really ended, so its folder may go right after.
    auto wait = wait_for_exit(taken->control);
    // `wait_for_exit` also returns at once if the process ended before the wait began.
    auto waited =
        co_await async::with_timeout(*shared->clock, std::move(wait), shared->config.exit_wait_limit);
    shared->publish(plugin_id, PluginRuntimeStatus::Stopped);
    if (!waited) {
        log::warn(log_target, "Timed out waiting for Plugin process to terminate", {{"plugin", plugin_id}});
        co_return fail(runtime_error("Timed out waiting for Plugin processes to terminate: " + plugin_id));
    }
    co_return Result<void, DomainError>();
}

// Kills every process first and waits afterwards, so they can all shut down during the same time.
// The waits themselves run in turn, each with the full limit: with a limit of 5 seconds, three
// processes that hang take up to 15.
PluginRuntime::Outcome PluginRuntime::stop_all() {
    const auto shared = shared_;
    std::vector<std::pair<std::string, PluginProcess>> taken;
    {
        auto guard = co_await shared->table_mutex.lock();
        // Empties the table in one step under the lock; a start that gets the lock later adds a
        // new process that this call does not stop.
        for (auto& [id, process] : shared->table) taken.emplace_back(id, std::move(process));
        shared->table.clear();
    }
    for (auto& [plugin_id, process] : taken) {
        process.control->stop_requested.store(true);
        if (auto killed = process.child->kill(); !killed) {
            log::warn(log_target, "Failed to stop Plugin process",
                      {{"plugin", plugin_id}, {"error", killed.error()}});
        }
        co_await shared->grants->revoke_plugin_grant_generation(plugin_id, process.generation);
        shared->publish(plugin_id, PluginRuntimeStatus::Stopped);
    }
    std::string late;
    for (auto& [plugin_id, process] : taken) {
        if (process.control->exited.load()) continue;
        auto wait = wait_for_exit(process.control);
        auto waited =
            co_await async::with_timeout(*shared->clock, std::move(wait), shared->config.exit_wait_limit);
        if (!waited) {
            log::warn(log_target, "Timed out waiting for Plugin process to terminate",
                      {{"plugin", plugin_id}});
            late += late.empty() ? plugin_id : ", " + plugin_id;
        }
    }
    // Also covers grants without a process in the table, such as one issued by a start still under
    // way.
    co_await shared->grants->revoke_all_plugin_grants();
    if (!late.empty())
        co_return fail(runtime_error("Timed out waiting for Plugin processes to terminate: " + late));
    co_return Result<void, DomainError>();
}

// Called for a plugin's authenticated connection, and again if it reconnects. Fails when the
// process of that generation is no longer in the table.
PluginRuntime::Outcome PluginRuntime::mark_connected(std::string plugin_id, std::uint64_t generation) {
    const auto shared = shared_;
    auto control = co_await shared->lookup(plugin_id, generation);
    if (!control) co_return fail(control.error());
    {
        auto guard = co_await (*control)->handshake_mutex.lock();
        if (auto& sender = (*control)->handshake_sender) {
            (void)sender->send(HandshakeComplete{});
            // The signal can be fired once. Removing the sender under the lock makes a second call
            // skip it and only publish the status.
            sender.reset();
        }
    }
    // The supervision task publishes the same status after the first handshake. This one is needed
    // for a reconnection, when that task is already past the handshake.
    shared->publish_if_current(plugin_id, generation, control->get(), PluginRuntimeStatus::Running);
    co_return Result<void, DomainError>();
}

// Changes only the status: the process and its grant stay, so the same generation can connect
// again.
PluginRuntime::Outcome PluginRuntime::mark_disconnected(std::string plugin_id, std::uint64_t generation) {
    const auto shared = shared_;
    auto control = co_await shared->lookup(plugin_id, generation);
    if (!control) co_return fail(control.error());
    // A process being stopped keeps the status its stopper gives it.
    shared->publish_if_current(plugin_id, generation, control->get(), PluginRuntimeStatus::Disconnected);
    co_return Result<void, DomainError>();
}

// Does not wait for the exit. If the process is already gone or replaced, only the grant of that
// generation is revoked and the status is left as it is.
PluginRuntime::Outcome PluginRuntime::stop_after_connection_failure(std::string plugin_id,
                                                                    std::uint64_t generation,
                                                                    std::string code, std::string message) {
    const auto shared = shared_;
    auto taken = co_await shared->take_process_if_current(plugin_id, generation);
    if (!taken) {
        co_await shared->grants->revoke_plugin_grant_generation(plugin_id, generation);
        co_return Result<void, DomainError>();
    }
    // Both flags are set before the kill, because the exit handling may run as soon as the process
    // dies and reads them to choose its status.
    taken->control->connection_failed.store(true);
    taken->control->stop_requested.store(true);
    if (auto killed = taken->child->kill(); !killed) {
        log::warn(log_target, "Failed to stop Plugin after connection failure",
                  {{"plugin", plugin_id}, {"error", killed.error()}});
    }
    co_await shared->grants->revoke_plugin_grant_generation(plugin_id, generation);
    shared->publish(plugin_id, PluginRuntimeStatus::Error, std::move(code), std::move(message));
    co_return Result<void, DomainError>();
}

// Gives the id of the process in the table, or nothing. It is a snapshot: the process can end, or
// be replaced, as soon as the lock is released.
asio::awaitable<std::optional<int>> PluginRuntime::process_id(std::string plugin_id) const {
    const auto shared = shared_;
    auto guard = co_await shared->table_mutex.lock();
    const auto found = shared->table.find(plugin_id);
    if (found == shared->table.end()) co_return std::nullopt;
    co_return static_cast<int>(found->second.child->pid());
}

}  // namespace quorvane::plugin
