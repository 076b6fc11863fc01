// The action service's life and the starting of runs: item runs right after their compilation,
// event runs directly or through the channel of their queue, with the count of unfinished event
// runs and its idle signal. The compilation itself is in action_compiler.cpp.

#include "application/engine/action_service.hpp"

#include <exception>
#include <utility>

#include "application/ports/navigator.hpp"
#include "application/services/item_service/state_steps.hpp"
#include "domain/run_store.hpp"
#include "kit/async/notify.hpp"
#include "kit/async/spawn.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"
#include "state/db/database.hpp"
#include "state/records/event.hpp"
#include "state/repositories/watched_state_lists.hpp"

namespace quorvane::application {
namespace {

constexpr std::string_view target = "application::services::action_service";

void release_event_run(const RunCollaborators& run) {
    if (run.active_event_runs->fetch_sub(1, std::memory_order_acq_rel) == 1) run.event_runs_idle->notify_waiters();
}

// Counts one event run out when it ends in any way: returned, failed, or destroyed unfinished
// with its pool.
class EventRunRelease {
public:
    explicit EventRunRelease(SharedRunCollaborators run) : run_(std::move(run)) {}
    EventRunRelease(const EventRunRelease&) = delete;
    EventRunRelease& operator=(const EventRunRelease&) = delete;
    ~EventRunRelease() { release_event_run(*run_); }

private:
    SharedRunCollaborators run_;
};

// Closes the queue when its worker ends in any way, so later sends fail instead of waiting for
// nobody, and counts out what is left in it.
class QueueClose {
public:
    QueueClose(SharedRunCollaborators run, EventRunChannel channel) : run_(std::move(run)), channel_(std::move(channel)) {}
    QueueClose(const QueueClose&) = delete;
    QueueClose& operator=(const QueueClose&) = delete;
    ~QueueClose() {
        channel_.close();
        while (channel_.try_receive()) release_event_run(*run_);
    }

private:
    SharedRunCollaborators run_;
    EventRunChannel channel_;
};

boost::asio::awaitable<void> run_triggered_actions_task(SharedRunCollaborators run, SharedSteps steps,
                                                        std::int32_t item_id, std::shared_ptr<Navigator> navigator) {
    auto run_store = domain::RunStore::create();
    co_await execute_run(*run, item_id, *steps, *navigator, *run_store);
}

boost::asio::awaitable<void> run_queued_event_task(SharedRunCollaborators run, EventRunJob job) {
    const EventRunRelease release(run);
    co_await run_queued(*run, std::move(job));
}

boost::asio::awaitable<void> run_queued_task(SharedRunCollaborators run, EventRunChannel receiver) {
    const QueueClose close(run, receiver);
    while (true) {
        auto job = co_await receiver.receive();
        if (!job) co_return;
        const EventRunRelease release(run);
        // A run that fails must not stop its queue.
        std::exception_ptr failure;
        try {
            co_await run_queued(*run, std::move(*job));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            log::error(target, "Queued event run failed; the queue goes on",
                       {{"error", async::describe_exception(failure)}});
        }
    }
}

std::shared_ptr<Navigator> or_noop(std::shared_ptr<Navigator> navigator) {
    if (navigator) return navigator;
    return std::make_shared<NoopNavigator>();
}

}  // namespace

ActionService::ActionService(ActionServiceState state, async::LoopExecutor executor, std::shared_ptr<async::Clock> clock)
    : state_(std::move(state)) {
    // A run steps states only inside the writer's transactions, where the kept lists are safe.
    std::shared_ptr<const state::StateRepository> run_states = state_.state_repository;
    if (state_.database.action_tree) {
        run_states = std::make_shared<state::WatchedStateLists>(std::move(run_states), state_.database.action_tree);
    }
    run_ = std::make_shared<const RunCollaborators>(RunCollaborators{
        state_.item_repository,
        std::move(run_states),
        state_.database,
        Notifier(state_.event_broadcaster, executor),
        state_.audio_player,
        state_.resolver_registry,
        state_.plugin_catalog,
        state_.plugin_actions,
        state_.variable_service,
        std::move(clock),
        state_.active_event_runs,
        state_.event_runs_idle,
        std::move(executor),
        std::make_shared<KnownItemStates>(),
        state_.board_repository,
    });
}

ActionService::~ActionService() {
    // Nobody else can reach the table any more, so its lock is not needed.
    for (auto& [queue_id, sender] : state_.queue_workers->senders) sender.close();
}

Result<void, domain::DomainError> ActionService::compile_and_start(
    std::string_view trigger_type, std::shared_ptr<Navigator> navigator, std::int32_t item_id,
    void (*start)(const async::LoopExecutor&, boost::asio::awaitable<void>, std::string)) {
    auto steps = *compile_item_trigger_at(trigger_type, item_id, TreeReader::Here);
    if (!steps) return fail(std::move(steps.error()));
    start_compiled_run(std::move(*steps), std::move(navigator), item_id, start);
    return {};
}

void ActionService::start_compiled_run(SharedSteps steps, std::shared_ptr<Navigator> navigator, std::int32_t item_id,
                                       void (*start)(const async::LoopExecutor&, boost::asio::awaitable<void>,
                                                     std::string)) {
    start(run_->executor, run_triggered_actions_task(run_, std::move(steps), item_id, or_noop(std::move(navigator))),
          "item trigger run");
}

Result<void, domain::DomainError> ActionService::start_item_run_deferred(std::string_view trigger_type,
                                                                         std::shared_ptr<Navigator> navigator,
                                                                         std::int32_t item_id) {
    // The caller goes back to its work first; on the runs' thread the run then starts there, not
    // on another one woken for it.
    return compile_and_start(trigger_type, std::move(navigator), item_id, &async::spawn_continuation);
}

boost::asio::awaitable<Result<void, domain::DomainError>> ActionService::start_item_run_here(
    std::string trigger_type, std::shared_ptr<Navigator> navigator, std::int32_t item_id,
    async::AsyncMutex::Guard* held) {
    const auto reader = state_.compiling ? TreeReader::HereIfSmall : TreeReader::Here;
    auto here = compile_item_trigger_at(trigger_type, item_id, reader);
    if (!here) {
        // The order of the presses' runs is kept for each surface, whose next frame waits for
        // this one, not between surfaces: a small tree pressed meanwhile may start first.
        if (held != nullptr) held->unlock();
        auto job = [this, type = std::move(trigger_type), item_id] {
            return *compile_item_trigger_at(type, item_id, TreeReader::Pooled);
        };
        auto compiled = co_await state_.compiling->run_catching(std::move(job));
        if (!compiled)
            co_return fail(domain::DomainError::infrastructure("Action compilation task panicked: " + compiled.error()));
        here = std::move(*compiled);
    }
    if (!*here) co_return fail(std::move(here->error()));
    // Started now, the press's frames go out before its connection reads again, instead of after
    // that read and another look at the sockets. The caller's lock is not one a run takes.
    start_compiled_run(std::move(**here), std::move(navigator), item_id, &async::spawn_here);
    co_return Result<void, domain::DomainError>();
}

boost::asio::awaitable<Result<void, domain::DomainError>> ActionService::start_event_run(
    const state::StoredEvent& event, std::optional<std::string> filter_text, std::string plugin_id,
    std::string event_type, json::Value payload, std::shared_ptr<Navigator> navigator) {
    EventRunJob job;
    {
        auto steps = state::with_read_transaction(state_.database, [&](state::Connection& reader) {
            return compile_action_list(reader, event.item_id, domain::TriggerType::Event, event.action_list_id);
        });
        if (!steps) co_return fail(std::move(steps.error()));
        job.steps = std::move(*steps);
        if (filter_text) {
            auto raw = domain::parse_raw_condition(*filter_text);
            if (!raw) co_return fail(domain::DomainError::infrastructure(raw.error().text()));
            job.filter = compile_condition(*raw);
            // Running without the filter would start runs that it rejects.
            if (!job.filter) {
                co_return fail(domain::DomainError::infrastructure("event filter nested too deeply"));
            }
        }
    }
    job.plugin_id = std::move(plugin_id);
    job.event_type = std::move(event_type);
    job.payload = std::move(payload);
    job.item_id = event.item_id;
    job.navigator = or_noop(std::move(navigator));
    job.event_id = event.id;
    if (!event.queue_id) {
        spawn_event_run(std::move(job));
        co_return Result<void, domain::DomainError>();
    }
    co_return co_await enqueue_event_run(*event.queue_id, std::move(job));
}

boost::asio::awaitable<Result<void, domain::DomainError>> ActionService::enqueue_event_run(std::int32_t queue_id,
                                                                                          EventRunJob job) {
    auto& queues = *state_.queue_workers;
    EventRunChannel sender;
    {
        auto guard = co_await queues.lock.lock();
        const auto found = queues.senders.find(queue_id);
        if (found != queues.senders.end()) {
            sender = found->second;
        } else {
            queues.senders.emplace(queue_id, sender);
            spawn_queued_run(sender);
        }
    }
    run_->active_event_runs->fetch_add(1, std::memory_order_acq_rel);
    if (!sender.send(std::move(job))) {
        release_event_run(*run_);
        co_return fail(domain::DomainError::infrastructure("Event Queue " + std::to_string(queue_id) + " worker stopped"));
    }
    co_return Result<void, domain::DomainError>();
}

void ActionService::spawn_event_run(EventRunJob job) {
    // Counted before the task exists, so an idle wait cannot slip in between.
    run_->active_event_runs->fetch_add(1, std::memory_order_acq_rel);
    auto task = run_queued_event_task(run_, std::move(job));
    async::spawn(run_->executor, std::move(task), "event run");
}

void ActionService::spawn_queued_run(EventRunChannel receiver) {
    auto task = run_queued_task(run_, std::move(receiver));
    async::spawn(run_->executor, std::move(task), "event queue worker");
}

boost::asio::awaitable<void> ActionService::wait_event_runs_idle() const {
    auto subscription = run_->event_runs_idle->subscribe();
    if (run_->active_event_runs->load(std::memory_order_acquire) == 0) co_return;
    co_await subscription.wait();
}

}  // namespace quorvane::application
