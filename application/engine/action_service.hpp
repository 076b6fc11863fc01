#pragma once

// The action engine's service: compiles stored action lists and conditions into steps, starts
// item and event runs, and owns the event queues. Runs never reach back into the service: each
// takes a shared handle to the collaborators it needs, so a run goes on without the service's
// lock. The server reaches it through run_entry_points.hpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/engine/action_service_state.hpp"
#include "application/engine/run_table.hpp"
#include "application/notifier.hpp"
#include "domain/action.hpp"
#include "domain/condition.hpp"
#include "domain/error.hpp"
#include "domain/trigger_type.hpp"
#include "kit/async/async_mutex.hpp"
#include "kit/async/executors.hpp"
#include "kit/async/task_executor.hpp"
#include "kit/result.hpp"

namespace quorvane::async {
class Clock;
}

namespace quorvane::domain {
class RunStore;
}

namespace quorvane::state {
class Connection;
struct StoredEvent;
}  // namespace quorvane::state

namespace quorvane::application {

class KnownItemStates;
class Navigator;

// What every run uses, shared by all runs; nothing in it changes after construction.
struct RunCollaborators {
    std::shared_ptr<const state::ItemRepository> item_repository;
    std::shared_ptr<const state::StateRepository> state_repository;
    state::Database database;
    Notifier notifier;
    std::shared_ptr<AudioPlayer> audio_player;
    std::shared_ptr<const domain::ValueSourceResolverRegistry> resolver_registry;
    std::shared_ptr<PluginCatalogPort> plugin_catalog;
    std::shared_ptr<PluginActionPort> plugin_actions;
    std::shared_ptr<LockedVariableService> variable_service;
    // Delay steps wait on it.
    std::shared_ptr<async::Clock> clock;
    std::shared_ptr<std::atomic<std::uint64_t>> active_event_runs;
    std::shared_ptr<async::Notify> event_runs_idle;
    // The executor item and event runs are spawned on: the LAN server's loop, whose thread also
    // reads the presses, so a press's run can start inside the handler that read it.
    async::LoopExecutor executor;
    // What the runs' state steps last wrote into each item's row.
    std::shared_ptr<KnownItemStates> known_states = nullptr;
    // Board steps look up their target's uuid mark through it.
    std::shared_ptr<const state::BoardRepository> board_repository = nullptr;
};

using SharedRunCollaborators = std::shared_ptr<const RunCollaborators>;
using Steps = std::vector<domain::ActionKind>;
// A compiled tree as kept and run: a run of a kept tree shares it instead of copying it.
using SharedSteps = std::shared_ptr<const Steps>;

// A press's tree of more actions than this is read and compiled off the runs' thread: at a few
// microseconds an action, this many hold it for well under a millisecond.
inline constexpr std::size_t compile_here_at_most = 128;
// Child lists and conditions nest at most this deep; deeper data compiles to nothing.
inline constexpr std::size_t max_compile_depth = 127;
// The longest delay a step can hold: its nanoseconds, which are also the steady timer's, reach
// about 292 years. A longer stored delay waits this long.
inline constexpr std::uint64_t max_delay_ms = static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max()).count());

class ActionService {
public:
    using Compiled = Result<Steps, domain::DomainError>;
    using CompiledStep = Result<std::optional<domain::ActionKind>, domain::DomainError>;

    // `executor` runs the runs and their announcements (the LAN server's loop); `clock` times
    // delay steps.
    ActionService(ActionServiceState state, async::LoopExecutor executor, std::shared_ptr<async::Clock> clock);
    // Closes every queue: each worker runs what is still queued, then ends.
    ~ActionService();
    ActionService(const ActionService&) = delete;
    ActionService& operator=(const ActionService&) = delete;

    // ---- Compilation (synchronous, on the caller's connection) ----

    [[nodiscard]] Compiled compile_action_list(state::Connection& conn, std::optional<std::int32_t> item_id,
                                               domain::TriggerType trigger_type,
                                               std::int32_t action_list_id) const;
    // Zero or one step.
    [[nodiscard]] Compiled compile_action(state::Connection& conn, std::optional<std::int32_t> item_id,
                                          domain::TriggerType trigger_type, domain::Action action) const;
    // The list under the action by `role`; no such list is an empty one.
    [[nodiscard]] Compiled compile_child_list(state::Connection& conn, std::optional<std::int32_t> item_id,
                                              domain::TriggerType trigger_type, std::int32_t action_id,
                                              const std::string& role) const;
    // Nothing (logged) for a condition nested deeper than max_compile_depth.
    [[nodiscard]] std::optional<domain::Condition> compile_condition(const domain::RawCondition& raw) const;
    [[nodiscard]] domain::SourceRef resolve_source_kind(const domain::RawSourceRef& raw) const;
    // The item's first trigger of that type, compiled with the item; a pooled connection of its own.
    [[nodiscard]] Compiled compile_item_trigger(std::string_view trigger_type, std::int32_t item_id) const;
    [[nodiscard]] Compiled compile_item_trigger_on(state::Connection& conn, domain::TriggerType trigger_type,
                                                   std::int32_t item_id) const;

    // ---- Runs ----

    // Item runs. Both compile the item's trigger first and fail, starting nothing, as
    // run_entry_points.hpp says; they differ in when the run starts.

    // The run starts on the runs' executor after the caller's handler has returned (it is deferred
    // to that handler's end), on the caller's thread when that is the runs' one. For the editor's
    // command, which answers at once and does not wait for the run.
    [[nodiscard]] Result<void, domain::DomainError> start_item_run_deferred(
        std::string_view trigger_type, std::shared_ptr<Navigator> navigator, std::int32_t item_id);
    // For a surface's press, called on the runs' executor: the run starts inside the call and the
    // call returns at its first wait (or its end), so the press's frames leave before its
    // connection reads again. A tree not known to be small is read and compiled on the compiling
    // pool while the caller's task waits; `held`, the caller's guard on the service's lock, is
    // released for that wait, so the other surfaces' presses go on.
    [[nodiscard]] boost::asio::awaitable<Result<void, domain::DomainError>> start_item_run_here(
        std::string trigger_type, std::shared_ptr<Navigator> navigator, std::int32_t item_id,
        async::AsyncMutex::Guard* held);
    [[nodiscard]] boost::asio::awaitable<Result<void, domain::DomainError>> start_event_run(
        const state::StoredEvent& event, std::optional<std::string> filter_text, std::string plugin_id,
        std::string event_type, json::Value payload, std::shared_ptr<Navigator> navigator);
    // Sends the job to the queue's channel, creating it and its worker on first use.
    [[nodiscard]] boost::asio::awaitable<Result<void, domain::DomainError>> enqueue_event_run(
        std::int32_t queue_id, EventRunJob job);
    // Counts the run in, then spawns it; returns at once.
    void spawn_event_run(EventRunJob job);
    // Spawns the worker of one queue; returns at once.
    void spawn_queued_run(EventRunChannel receiver);
    // Completes once no event run is unfinished.
    [[nodiscard]] boost::asio::awaitable<void> wait_event_runs_idle() const;

    [[nodiscard]] const SharedRunCollaborators& collaborators() const { return run_; }
    [[nodiscard]] const ActionServiceState& state() const { return state_; }

private:
    struct Scope;

    // Compiles the item's run where called and hands it to `start_compiled_run` with `start`.
    Result<void, domain::DomainError> compile_and_start(
        std::string_view trigger_type, std::shared_ptr<Navigator> navigator, std::int32_t item_id,
        void (*start)(const async::LoopExecutor&, boost::asio::awaitable<void>, std::string));
    // Hands the run to `start` (`async::spawn_continuation` or `spawn_here`).
    void start_compiled_run(SharedSteps steps, std::shared_ptr<Navigator> navigator, std::int32_t item_id,
                            void (*start)(const async::LoopExecutor&, boost::asio::awaitable<void>, std::string));

    Compiled compile_list(state::Connection& conn, const Scope& scope, std::int32_t action_list_id) const;
    // The same two inside a compilation under way: its item and trigger type, and the lists open
    // around the action, so that stored lists that nest themselves end.
    Compiled compile_action(state::Connection& conn, const Scope& scope, domain::Action action) const;
    Compiled compile_child_list(state::Connection& conn, const Scope& scope, std::int32_t action_id,
                                const std::string& role) const;
    CompiledStep compile_plugin_action(const Scope& scope, domain::Action action) const;
    CompiledStep compile_if_else(state::Connection& conn, const Scope& scope,
                                 const domain::Action& action) const;
    CompiledStep compile_random_action(state::Connection& conn, const Scope& scope,
                                       const domain::Action& action) const;
    CompiledStep compile_set_state(state::Connection& conn, const Scope& scope,
                                   const domain::Action& action) const;
    CompiledStep compile_open_board(state::Connection& conn, const Scope& scope,
                                    const domain::Action& action) const;
    CompiledStep compile_switch_profile(state::Connection& conn, const domain::Action& action) const;
    // The mark of the item's first state (0, which no state has, when it has none).
    Result<std::uint64_t, domain::DomainError> item_mark(state::Connection& conn, std::int32_t item_id) const;
    std::optional<domain::Condition> compile_condition_at(const domain::RawCondition& raw,
                                                          std::size_t depth) const;

    // Compiles the item's trigger and tells, through `varies`, whether it may compile otherwise
    // on the next press with the same stored rows, and through `actions` how many actions it read.
    Compiled compile_item_trigger_on(state::Connection& conn, domain::TriggerType trigger_type,
                                     std::int32_t item_id, bool* varies, std::size_t* actions) const;

    enum class TreeReader {
        // Where called, through the writer's connection when it is free.
        Here,
        // Where called, only when the tree is kept or known to be small; nothing otherwise.
        HereIfSmall,
        // Through a pooled connection, for a blocking thread.
        Pooled,
    };
    using SharedCompiled = Result<SharedSteps, domain::DomainError>;
    std::optional<SharedCompiled> compile_item_trigger_at(std::string_view trigger_type, std::int32_t item_id,
                                                          TreeReader reader) const;

    // The trees of items pressed since the rows they are read from last changed. Only trees that
    // compile alike on every press are kept: none with a random draw or a plugin catalog lookup.
    struct CompiledTriggers {
        std::mutex mutex;
        // The action tree watch's generation the trees were compiled at.
        std::uint64_t generation = 0;
        std::unordered_map<std::uint64_t, SharedSteps> trees;
        // The actions each tree read when it last compiled, kept or not (a draw varies).
        std::unordered_map<std::uint64_t, std::size_t> sizes;
    };

    ActionServiceState state_;
    SharedRunCollaborators run_;
    mutable CompiledTriggers compiled_triggers_;
};

// The service with the lock that its callers (the server, the editor's commands) hold around
// starting a run.
struct LockedActionService {
    template <typename... Args>
    explicit LockedActionService(Args&&... args) : service(std::forward<Args>(args)...) {}
    async::AsyncMutex lock;
    ActionService service;
};

// Settings readers shared with the tests: the delay and sound steps read nothing else.
[[nodiscard]] std::optional<domain::ActionKind> compile_delay(const domain::Action& action);
[[nodiscard]] std::optional<domain::ActionKind> compile_play_sound(const domain::Action& action);
[[nodiscard]] std::optional<domain::ActionKind> compile_set_variable(const domain::Action& action);

// ---- Run bodies (free of the service, on shared collaborators) ----

// Runs the steps in order; a failing step is logged and the run goes on. Never fails.
[[nodiscard]] boost::asio::awaitable<void> execute_run(const RunCollaborators& run,
                                                       std::optional<std::int32_t> item_id,
                                                       const Steps& steps, Navigator& navigator,
                                                       domain::RunStore& run_store);
[[nodiscard]] boost::asio::awaitable<Result<void, domain::DomainError>> execute_step(
    const RunCollaborators& run, std::optional<std::int32_t> item_id, const domain::ActionKind& step,
    Navigator& navigator, domain::RunStore& run_store);
// One event run: payload into a fresh store, the filter, then the steps.
[[nodiscard]] boost::asio::awaitable<void> run_queued(const RunCollaborators& run, EventRunJob job);
// INFO "Event Filter rejected queued run".
void log_event_filter_rejected(std::int32_t event_id);

}  // namespace quorvane::application
