// Executing compiled steps: strictly one after the other; a failing step is logged and the run
// goes on with the next.

#include <chrono>
#include <optional>
#include <type_traits>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "application/engine/action_service.hpp"
#include "application/engine/condition_evaluation.hpp"
#include "application/engine/payload_filters.hpp"
#include "application/engine/payload_templates.hpp"
#include "application/ports/navigator.hpp"
#include "application/services/item_service/state_steps.hpp"
#include "application/services/variable_service.hpp"
#include "domain/run_store.hpp"
#include "domain/value_source.hpp"
#include "kit/async/clock.hpp"
#include "kit/json/reader.hpp"
#include "kit/log/log.hpp"
#include "state/db/database.hpp"
#include "state/db/writer_await.hpp"
#include "state/records/board.hpp"

namespace quorvane::application {
namespace {

constexpr std::string_view target = "application::services::action_service";

using StepOutcome = Result<void, domain::DomainError>;

// Turns the result of a state transaction into a step outcome. There are three cases: a failed
// transaction fails the step, an empty result means nothing changed and nothing is sent, and a
// change is broadcast. The notifier logs a failed broadcast itself and returns nothing, so the
// step still counts as done.
boost::asio::awaitable<StepOutcome> change_state(const RunCollaborators& run, StateStepResult& changed,
                                                 const Navigator& navigator) {
    if (!changed) co_return fail(changed.error());
    if (*changed) {
        // The surface is written into the update before the broadcast because the notifier sends
        // the object as it stands. When the navigator has no surface, the field stays as the
        // transaction left it.
        if (const std::string* surface = navigator.surface()) (**changed).first_surface = *surface;
        co_await run.notifier.broadcast_item_state_change(**changed);
    }
    co_return StepOutcome();
}

// Whether the board with that id is still the one the step was compiled for; a board deleted
// since, or replaced by another that took its id, is not.
Result<bool, domain::DomainError> is_compiled_board(const RunCollaborators& run, std::int32_t board_id,
                                                    const std::optional<std::uint64_t>& mark) {
    // Without a mark, or without a repository to look the board up in, there is nothing to
    // compare, so the step goes ahead unchecked.
    if (!mark || !run.board_repository) return true;
    auto found = state::with_read_transaction(run.database, [&](state::Connection& reader) {
        return run.board_repository->find_by_id(reader, board_id);
    });
    // A failed read is kept apart from "not the same board": the error fails the step and is
    // logged as a warning, while false makes the caller skip the step and report success.
    if (!found) return fail(std::move(found.error()));
    // The mark is computed from uuid and profile id, so a new board that merely reuses the number
    // does not match. The test of *found comes first because a missing board must not be
    // dereferenced.
    const bool same = *found && domain::board_mark((*found)->uuid, (*found)->profile_id) == *mark;
    if (!same && log::enabled(log::Level::Debug, target)) {
        log::debug(target, "Board step skipped: its board is gone or another took its id", {{"board_id", board_id}});
    }
    return same;
}

boost::asio::awaitable<StepOutcome> set_variable(const RunCollaborators& run, const domain::ActionKind::SetVariable& step) {
    // Held from before the transaction until after the broadcast; released on failure too.
    auto guard = co_await run.variable_service->lock.lock();
    // The result is kept in a local so that the lock can be given up before success or failure is
    // looked at.
    auto set = co_await run.variable_service->service.set_value(step.uuid, step.value);
    guard.unlock();
    if (!set) co_return fail(std::move(set.error()));
    co_return StepOutcome();
}

// Missing settings and settings that do not parse both become an empty object, so the plugin is
// still triggered and the template step has a JSON value to work on.
json::Value plugin_settings(const domain::Action& action) {
    if (!action.settings) return json::Value(json::Object());
    auto parsed = json::parse(*action.settings);
    if (!parsed) return json::Value(json::Object());
    return std::move(*parsed);
}

// Settings are rendered against the run store before the trigger, and the values the plugin
// returns go to the filter with the same store afterwards, so the order matters to steps that use
// earlier results. Nothing is returned: when no values come back, the store is left alone and
// execute_step still reports success.
boost::asio::awaitable<void> trigger_plugin(const RunCollaborators& run, std::optional<std::int32_t> item_id,
                                            const domain::ActionKind::PluginAction& step, domain::RunStore& run_store) {
    const auto& action = step.action;
    // The plugin gets the item id only for an action whose context is Item; for other contexts it
    // is withheld even when the run has one.
    const std::optional<std::int32_t> plugin_item =
        step.context == domain::ActionContext::Item ? item_id : std::optional<std::int32_t>();
    const auto aliases = build_template_aliases(*run.plugin_catalog);
    auto settings = render_template(plugin_settings(action), aliases, run_store);
    auto produced = co_await run.plugin_actions->trigger(action.group, action.kind, action.uuid, plugin_item,
                                                         std::string(step.trigger_type.text()), std::move(settings));
    if (produced && !produced->empty()) {
        filter_produced_values(action.group, action.kind, *produced, *run.plugin_catalog, run_store);
    }
}

// A run whose steps never wait (its state steps find the writer free) would hold its thread, the
// loop, for all of them: after about a millisecond of steps it gives the loop back, behind the
// work that is ready there. A look at the clock costs far less than the cheapest step.
class LoopTurn {
public:
    // The first call only starts the clock. With calls at 0, 0.4 and 1.2 ms the answers are false,
    // false and true; it then stays true until give_back restarts the measurement.
    [[nodiscard]] bool due() {
        const auto now = std::chrono::steady_clock::now();
        if (!began_) {
            began_ = now;
            return false;
        }
        return now - *began_ >= longest_turn;
    }

    boost::asio::awaitable<void> give_back() {
        // A post queues the continuation instead of running it on the spot, and that is what lets
        // handlers already waiting on the executor go first.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        // The clock is read after resuming, so time spent in the queue does not count. Read before
        // the post, a 5 ms wait would make the very next due() true.
        began_ = std::chrono::steady_clock::now();
    }

private:
    static constexpr auto longest_turn = std::chrono::milliseconds(1);

    std::optional<std::chrono::steady_clock::time_point> began_;
};

}  // namespace

// Runs one step according to its kind. A skipped step returns success, so execute_run logs no
// warning for it. The parameters taken by reference are used after suspension points, so the
// caller must keep them alive until the step has been awaited to its end.
boost::asio::awaitable<StepOutcome> execute_step(const RunCollaborators& run, std::optional<std::int32_t> item_id,
                                                 const domain::ActionKind& step, Navigator& navigator,
                                                 domain::RunStore& run_store) {
    using K = domain::ActionKind;
    if (step.is<K::AdvanceState>() || step.is<K::RandomState>() || step.is<K::SetState>()) {
        if (!item_id) {
            if (log::enabled(log::Level::Debug, target)) {
                if (step.is<K::AdvanceState>()) {
                    log::debug(target, "AdvanceState step skipped: no item context (item-less run)");
                } else if (step.is<K::RandomState>()) {
                    log::debug(target, "RandomState step skipped: no item context (item-less run)");
                } else {
                    log::debug(target, "SetState step skipped: no item context (item-less run)");
                }
            }
            co_return StepOutcome();
        }
        const auto& items = *run.item_repository;
        const auto& states = *run.state_repository;
        const std::int32_t item = *item_id;
        // Borrowed from the run's collaborators for the length of the step; ownership stays with
        // run.
        KnownItemStates* const known = run.known_states.get();
        StateStepResult changed;
        if (const auto* advance = step.as<K::AdvanceState>()) {
            const ItemMark mark = advance->item_mark;
            // The lambda captures by reference. The locals it uses live in this coroutine's frame,
            // which remains while the transaction is awaited.
            changed = co_await state::with_writer_transaction_awaited(run.database, [&](state::Connection& conn) {
                return advance_state_tx(conn, items, states, item, known, mark);
            });
        } else if (const auto* random = step.as<K::RandomState>()) {
            const ItemMark mark = random->item_mark;
            changed = co_await state::with_writer_transaction_awaited(run.database, [&](state::Connection& conn) {
                return random_state_tx(conn, items, states, item, uniform_index, known, mark);
            });
        } else {
            // The outer condition admits three kinds and two have been ruled out, so the pointer
            // cannot be null here.
            const auto& chosen = *step.as<K::SetState>();
            const std::int32_t state_id = chosen.state_id;
            const ItemMark mark = chosen.state_mark;
            changed = co_await state::with_writer_transaction_awaited(run.database, [&](state::Connection& conn) {
                return set_state_tx(conn, items, states, item, state_id, known, mark);
            });
        }
        // The broadcast comes only after the transaction has been awaited, so a transaction that
        // failed announces no change.
        co_return co_await change_state(run, changed, navigator);
    }
    if (const auto* open = step.as<K::OpenBoard>()) {
        // The check runs before the navigator is touched: a stale board ends the step quietly,
        // with success, and the run moves on.
        auto same = is_compiled_board(run, open->board_id, open->board_mark);
        if (!same) co_return fail(std::move(same.error()));
        if (!*same) co_return StepOutcome();
        co_return co_await navigator.open_board(open->board_id);
    }
    if (const auto* change = step.as<K::SwitchProfile>()) {
        // The mark belongs to the board being switched to, so a stale target leaves the profile
        // unswitched as well.
        auto same = is_compiled_board(run, change->board_id, change->board_mark);
        if (!same) co_return fail(std::move(same.error()));
        if (!*same) co_return StepOutcome();
        co_return co_await navigator.switch_profile(change->profile_id, change->board_id);
    }
    if (const auto* delay = step.as<K::Delay>()) {
        // The next step starts only after this wait. The cast truncates if the clock's unit is
        // coarser than the step's.
        co_await run.clock->sleep_for(std::chrono::duration_cast<async::Clock::Duration>(delay->duration));
        co_return StepOutcome();
    }
    if (const auto* sound = step.as<K::PlaySound>()) {
        co_return co_await run.audio_player->play_sound(sound->path);
    }
    if (const auto* variable = step.as<K::SetVariable>()) {
        co_return co_await set_variable(run, *variable);
    }
    if (const auto* plugin = step.as<K::PluginAction>()) {
        co_await trigger_plugin(run, item_id, *plugin, run_store);
        co_return StepOutcome();
    }
    // Every kind but the branch is handled above; a kind added to the variant stops the build here
    // until it has its own case, instead of reaching the branch's dereference at run time.
    static_assert(std::variant_size_v<K::Storage> == 10, "a new step kind needs its case in execute_step");
    // The count alone would not notice a different kind taking the last place. Pinning index 9 to
    // the branch ties the dereference below to the one kind left over after the nine handled
    // above.
    static_assert(std::is_same_v<std::variant_alternative_t<9, K::Storage>, K::IfElse>);
    const auto& branch = *step.as<K::IfElse>();
    // The condition is evaluated when the branch is reached, with the run store as the earlier
    // steps left it.
    const bool holds = co_await check_condition(branch.condition, item_id, *run.resolver_registry, run_store);
    const Steps& chosen = holds ? branch.then_branch : branch.else_branch;
    // The chosen branch runs through execute_run with the same run store, so nested branches
    // recurse once per level. Failures inside are logged there and not returned, which keeps the
    // outer loop from reporting them a second time.
    co_await execute_run(run, item_id, chosen, navigator, run_store);
    co_return StepOutcome();
}

// Only failures returned as a value are passed over; an exception leaves the loop and ends the
// run. The steps are held by reference and must outlive the call.
boost::asio::awaitable<void> execute_run(const RunCollaborators& run, std::optional<std::int32_t> item_id,
                                         const Steps& steps, Navigator& navigator, domain::RunStore& run_store) {
    // Each call measures its own turn, so a nested branch starts afresh. Waiting counts too: after
    // a 200 ms delay step the next due() is true and costs one extra post.
    LoopTurn turn;
    for (const auto& step : steps) {
        if (turn.due()) co_await turn.give_back();
        auto outcome = co_await execute_step(run, item_id, step, navigator, run_store);
        if (!outcome) {
            // The step's rendering names a plugin action by id, uuid, kind and group, never its
            // settings.
            log::warn(target, "Trigger step failed, continuing with remaining steps",
                      {{"item_id", debug_item_id(item_id)},
                       {"step", domain::debug(step)},
                       {"error", outcome.error().text()}});
        }
    }
}

void log_event_filter_rejected(std::int32_t event_id) {
    log::info(target, "Event Filter rejected queued run", {{"event_id", event_id}});
}

// Takes the job by value so that this coroutine's frame owns the steps, filter and navigator that
// the awaited calls refer to. The navigator must be set, as it is dereferenced without a test.
boost::asio::awaitable<void> run_queued(const RunCollaborators& run, EventRunJob job) {
    // Each queued run gets a new store, so values from one run do not show up in the next.
    auto run_store = domain::RunStore::create();
    // This must come before the filter check, which is given the same store and may depend on what
    // the payload put there.
    filter_event_payload(job.plugin_id, job.event_type, job.payload, *run.plugin_catalog, *run_store);
    if (job.filter) {
        const bool admitted = co_await check_condition(*job.filter, job.item_id, *run.resolver_registry, *run_store);
        if (!admitted) {
            log_event_filter_rejected(job.event_id);
            co_return;
        }
    }
    co_await execute_run(run, job.item_id, job.steps, *job.navigator, *run_store);
}

}  // namespace quorvane::application
