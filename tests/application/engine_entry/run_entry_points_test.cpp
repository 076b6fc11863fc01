/*
 * Starts runs through the engine's entry points, by an item press or by a stored event, and checks
 * what they do and how they are counted. A run goes on after its start call has returned, so the
 * tests follow it through a channel that reports each plugin call as it starts. Where calls are
 * held, a second channel lets them go one at a time, which makes overlap and order visible. Tests
 * that end with a count of active runs first wait until the service is idle.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/engine/run_entry_points.hpp"
#include "kit/async/notify.hpp"
#include "kit/log/log.hpp"
#include "state/records/event.hpp"
#include "support/application/engine_world.hpp"
#include "support/server/waiting.hpp"

namespace quorvane::application {
namespace {

using testing::EngineWorld;
using testing::must;
using testing::stored_action;

constexpr std::string_view entry_target = "application::services::action_service";

// Waits for the next plugin call to start and gives its action uuid without the "#n" suffix.
std::string next_call(EngineWorld& world) {
    // Blocks until a plugin call starts, so a test can use it to wait for the run to get that far.
    // For example "done#1" gives "done", and a uuid without "#" is given whole. A closed channel
    // throws instead of returning an empty name.
    const auto uuid = world.items.runner.run(world.plugin_actions->started.receive());
    if (!uuid) throw std::runtime_error("the calls channel closed");
    return uuid->substr(0, uuid->find('#'));
}

// One message lets one held call finish. A test that holds calls must send as many as it expects
// calls, or the runs do not end.
void release_one(EngineWorld& world) { world.plugin_actions->releases.send(true); }

// Waits for event runs, the ones counted in active_event_runs.
void wait_idle(EngineWorld& world) { world.items.runner.run(wait_event_runs_idle(world.service)); }

// An action list holding plugin actions with these uuids; gives the list id.
std::int32_t plugin_list(EngineWorld& world, std::int32_t row, const std::vector<std::string>& uuids,
                         const std::string& type = "act") {
    std::vector<SetActionDto> actions;
    for (const auto& uuid : uuids) actions.push_back(stored_action(uuid, type, "{}", "p"));
    // The row also goes into the name, so several lists can be set up in one world without sharing
    // a place or state names. The list belongs to an item only because that is how it gets stored;
    // events refer to it by its id.
    const auto item = world.save_item({testing::trigger("press", std::move(actions))}, 1, row, "list" + std::to_string(row));
    return world.items.load(item).triggers.front().action_list_id;
}

// Without a queue id the event runs on its own; events with the same queue id run one after
// another.
state::StoredEvent stored_event(std::int32_t id, std::int32_t action_list_id, std::optional<std::int32_t> queue_id = {}) {
    state::StoredEvent event;
    event.id = id;
    event.action_list_id = action_list_id;
    event.queue_id = queue_id;
    return event;
}

// Gives the start as a task that still has to be run. What comes back when it is run tells whether
// the run was handed over, not how it ended.
RunStart start(EngineWorld& world, const state::StoredEvent& event, std::optional<std::string> filter = {},
               json::Value payload = json::Value(json::Object())) {
    return start_event_run(world.service, event, std::move(filter), "p", "ev", std::move(payload), world.navigator);
}

// The plugin step is the last of the four, so once it has started, the state change, the board and
// the sound before it must have taken effect.
TEST(RunEntryPoints, APressRunsTheItemsCompiledListAgainstTheDatabase) {
    EngineWorld world;
    const auto item = world.save_item(
        {testing::trigger("press", {stored_action("advance", "next-state"), stored_action("board", "open-board",
                                                                                           R"({"boardUuid":"board-1"})"),
                                    stored_action("sound", "play-sound", R"({"path":"click.wav"})"),
                                    stored_action("done", "act", "{}", "p")})},
        3);
    const auto ids = world.state_ids(item);
    // Saving the item may have sent updates as well; after this, the single update counted below
    // belongs to the state step.
    world.items.broadcaster->clear();

    must(world.items.runner.run(start_item_run_here(world.service, "press", world.navigator, item)));
    EXPECT_EQ(next_call(world), "done");

    EXPECT_EQ(world.current_state(item), ids[1]);
    EXPECT_EQ(world.items.broadcaster->updates().size(), 1u);
    EXPECT_EQ(world.navigator->calls(), (std::vector<std::string>{"open_board " + std::to_string(world.items.board_id)}));
    EXPECT_EQ(world.audio->played(), (std::vector<std::string>{"click.wav"}));
    const auto calls = world.plugin_actions->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].trigger_type, "press");
    EXPECT_EQ(calls[0].item_id, item);
}

// Item and board ids are reused: what a waiting run changes after its wait must still be what it
// started with. Each case presses an item whose run waits 1.2 s, then steps or moves, then calls
// the plugin step "done"; during the wait the case changes the store.
TEST(RunEntryPoints, ARunThatWaitedChangesOnlyTheItemAndBoardItStartedWith) {
    // A second profile with one board; its board id.
    const auto other_profile_board = [](EngineWorld& world, const std::string& uuid) {
        // Inserts the profile and its board in one transaction, so the board can refer to the new
        // profile. If the profile fails, its error is passed on as the board's result and must
        // then reports it.
        return must(state::with_writer_transaction(world.items.database.database(), [&](state::Connection& writer) {
                        auto profile = state::SqliteProfileRepository().insert(writer, "Other");
                        if (!profile) return state::RepositoryResult<state::StoredBoard>(fail(std::move(profile.error())));
                        return state::SqliteBoardRepository().insert(writer,
                                                                     state::NewBoard{profile->id, uuid, {}, {}, {}});
                    }))
            .id;
    };
    // One change made to the store while the run sleeps, with the outcome expected for the step
    // that follows.
    struct Case {
        const char* title;
        const char* step;  // the action after the wait
        // Changes the store during the wait; gives the item whose state must not move (or 0).
        std::function<std::int32_t(EngineWorld&, std::int32_t item, std::int32_t target_board)> meanwhile;
        bool steps;  // the run's own item moved on, or its surface was moved
    };
    // Saving the item again or renaming the board leaves the thing the run started with in place,
    // so the step is still carried out. Where it was deleted and its id given to something in
    // another profile, the step must be left out.
    const std::vector<Case> cases = {
        {"the item is saved again during the wait", "next-state",
         [](EngineWorld& world, std::int32_t item, std::int32_t) {
             (void)world.items.save(testing::item_request(world.items.load(item)));
             return 0;
         },
         true},
        {"the item is deleted and an item of another profile takes its id", "next-state",
         [&](EngineWorld& world, std::int32_t item, std::int32_t) {
             // The place 4, 0 is where the loop below saves the pressed item. It has to be gone
             // before the new one is saved, otherwise its id would not be free.
             must(world.items.service.delete_item_tx(world.items.board_id, 4, 0));
             SetItemDto other{other_profile_board(world, "elsewhere"), 0, 0};
             other.states = {testing::state_with_title("new-s0", "n0"), testing::state_with_title("new-s1", "n1")};
             const std::int32_t taken = world.items.save(other);
             // The case tests nothing unless the id is really used again, so that is checked
             // rather than assumed.
             EXPECT_EQ(taken, item) << "the new item did not take the id";
             return taken;
         },
         false},
        {"the item is deleted and an item of another profile takes its id, set state", "change-state",
         [&](EngineWorld& world, std::int32_t item, std::int32_t) {
             must(world.items.service.delete_item_tx(world.items.board_id, 4, 0));
             SetItemDto other{other_profile_board(world, "elsewhere"), 0, 0};
             // As many states as the deleted item had, but with other uuids, so the old-s2 the
             // step asks for does not exist here.
             other.states = {testing::state_with_title("new-s0", "n0"), testing::state_with_title("new-s1", "n1"),
                             testing::state_with_title("new-s2", "n2")};
             const std::int32_t taken = world.items.save(other);
             EXPECT_EQ(taken, item) << "the new item did not take the id";
             return taken;
         },
         false},
        {"the target board is renamed during the wait", "open-board",
         [](EngineWorld& world, std::int32_t, std::int32_t board) {
             must(state::with_writer_transaction(world.items.database.database(), [&](state::Connection& writer) {
                 return state::SqliteBoardRepository().rename(writer, board, std::string("Renamed"));
             }));
             return 0;
         },
         true},
        {"the target board is deleted and a board of another profile takes its id", "open-board",
         [&](EngineWorld& world, std::int32_t, std::int32_t board) {
             must(state::with_writer_transaction(world.items.database.database(), [&](state::Connection& writer) {
                 return state::SqliteBoardRepository().delete_(writer, board);
             }));
             // Creating the other profile's board is what takes the freed id, and the comparison
             // confirms that it did.
             EXPECT_EQ(other_profile_board(world, "elsewhere"), board) << "the new board did not take the id";
             return 0;
         },
         false},
    };
    // Each case gets a new world, so ids used up or freed by one case do not affect the next.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.title);
        EngineWorld world;
        const std::int32_t target_board = world.items.add_board("board-2");
        // next-state needs no settings, so they stay empty for it. The state name old-s2 fits the
        // prefix "old" the item is saved with.
        std::optional<std::string> settings;
        if (std::string_view(test.step) == "open-board") settings = R"({"boardUuid":"board-2"})";
        if (std::string_view(test.step) == "change-state") settings = R"({"value":"old-s2"})";
        const auto item = world.save_item({testing::trigger("press", {stored_action("wait", "delay", R"({"ms":1200})"),
                                                                      stored_action("step", test.step, settings),
                                                                      stored_action("done", "act", "{}", "p")})},
                                          3, 4, "old");
        const auto first_state = world.current_state(item);
        must(world.items.runner.run(start_item_run_here(world.service, "press", world.navigator, item)));
        // The run must be asleep before anything is changed. Otherwise the change could come
        // before the run had read the item, or the clock could be moved on before the sleep began
        // and the run would not wake.
        ASSERT_TRUE(testing::eventually([&] { return world.clock->sleeper_count() == 1; }));

        const std::int32_t watched = test.meanwhile(world, item, target_board);
        // Read after the change and before the run wakes, so any later difference on the new item
        // comes from the run.
        const auto watched_state = watched != 0 ? world.current_state(watched) : std::nullopt;
        // The change itself may have sent updates, and these must not be taken for the step.
        world.items.broadcaster->clear();
        // Exactly the 1200 ms of the delay, so the sleeper is due without any real waiting.
        world.clock->advance(std::chrono::milliseconds(1200));
        // Expected in every case: leaving out a step does not end the run, and since "done" comes
        // after the step, its effect can be judged from here on.
        EXPECT_EQ(next_call(world), "done");

        const bool moved = !world.navigator->calls().empty();
        const bool stepped = !world.items.broadcaster->updates().empty();
        if (std::string_view(test.step) == "open-board") {
            EXPECT_EQ(moved, test.steps);
            if (test.steps) {
                EXPECT_EQ(world.navigator->calls(), (std::vector<std::string>{"open_board " + std::to_string(target_board)}));
            }
        } else {
            EXPECT_EQ(stepped, test.steps);
            if (watched != 0) {
                EXPECT_EQ(world.current_state(watched), watched_state);
            }
            if (test.steps) {
                EXPECT_NE(world.current_state(item), first_state);
            }
        }
    }
}

// "Press" differs from "press" only in case and is refused with an error that quotes it. A known
// trigger that finds no actions is accepted, even for an item id that does not exist. None of the
// three starts moves the item.
TEST(RunEntryPoints, ATriggerThatDoesNotParseStartsNothing) {
    EngineWorld world;
    const auto item = world.save_item({testing::trigger("press", {stored_action("advance", "next-state")})});
    const auto before = world.current_state(item);
    const auto refused =
        world.items.runner.run(start_item_run_here(world.service, "Press", world.navigator, item));
    ASSERT_TRUE(testing::fails_with<domain::DomainError::InvalidItemState>(refused));
    EXPECT_EQ(refused.error().as<domain::DomainError::InvalidItemState>()->reason, "unknown TriggerType: 'Press'");
    // An item without that trigger, or no item at all, is a run with nothing to do.
    must(world.items.runner.run(start_item_run_here(world.service, "release", world.navigator, item)));
    must(world.items.runner.run(start_item_run_here(world.service, "press", world.navigator, 424242)));
    EXPECT_EQ(world.current_state(item), before);
}

// Three lists of two steps each share queue 5. The second run may start only when both steps of
// the first are done, so the six calls come as 1a, 1b, 2a, 2b, 3a, 3b.
TEST(RunEntryPoints, RunsOfOneQueueGoOneAtATimeInSendingOrder) {
    EngineWorld world;
    // Held calls stay open until released, so runs that wrongly overlapped would be seen in the
    // order and in max_in_flight.
    world.plugin_actions->hold(true);
    const std::vector<std::int32_t> lists = {plugin_list(world, 0, {"1a", "1b"}), plugin_list(world, 1, {"2a", "2b"}),
                                             plugin_list(world, 2, {"3a", "3b"})};
    for (std::size_t index = 0; index < lists.size(); ++index) {
        must(world.items.runner.run(start(world, stored_event(static_cast<std::int32_t>(index + 1), lists[index], 5))));
    }
    std::vector<std::string> order;
    for (int call = 0; call < 6; ++call) {
        order.push_back(next_call(world));
        release_one(world);
    }
    wait_idle(world);
    EXPECT_EQ(order, (std::vector<std::string>{"1a", "1b", "2a", "2b", "3a", "3b"}));
    EXPECT_EQ(world.plugin_actions->max_in_flight(), 1);
    EXPECT_EQ(world.service.state().active_event_runs->load(), 0u);
    // The three events used one worker between them, and its sender is still in the table after
    // the queue has run empty.
    EXPECT_EQ(world.service.state().queue_workers->senders.size(), 1u);
}

TEST(RunEntryPoints, EventsWithoutAQueueRunConcurrently) {
    EngineWorld world;
    world.plugin_actions->hold(true);
    must(world.items.runner.run(start(world, stored_event(1, plugin_list(world, 0, {"x"})))));
    must(world.items.runner.run(start(world, stored_event(2, plugin_list(world, 1, {"y"})))));
    // Both are inside their plugin step before either is let go.
    std::vector<std::string> started = {next_call(world), next_call(world)};
    // Runs without a queue have no order between them, so the names are sorted before they are
    // compared.
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"x", "y"}));
    // Both runs are held inside their step and still counted, because a run counts until it ends,
    // not just until it is handed over.
    EXPECT_EQ(world.service.state().active_event_runs->load(), 2u);
    release_one(world);
    release_one(world);
    wait_idle(world);
    EXPECT_EQ(world.service.state().active_event_runs->load(), 0u);
}

// The filter compares the field "mode" of the event "ev" with "on", and the value comes from the
// payload. Event 31 carries "off" and is rejected in the queue after it was counted, so it has to
// be taken off the count there.
TEST(RunEntryPoints, TheFilterSeesThePayloadAndARejectedRunCountsDownLikeAnyOther) {
    EngineWorld world;
    // The catalog declares the plugin's event with its "mode" field, the same plugin, event and
    // key that the filter's source names.
    auto entry = testing::catalog_entry("p", "main.js", {{"act", true}});
    CatalogEvent event;
    event.type = "ev";
    event.fields = {RawEventField{"mode", "Mode", "string", std::nullopt}};
    entry.events = {event};
    world.catalog->set_entries({entry});
    const std::string filter =
        R"({"type":"predicate","source":{"group":"p","key":"mode","args":{},"action":"ev"},"op":"eq",)"
        R"("operand":{"type":"string","value":"on"}})";
    const auto list = plugin_list(world, 0, {"ran"});
    log::CaptureSink sink;

    json::Object off;
    off.add("mode", json::Value("off"));
    // Both events go to queue 2, so 31 is decided before 32 begins. Once "ran" has started, the
    // rejection is already over.
    must(world.items.runner.run(start(world, stored_event(31, list, 2), filter, json::Value(off))));
    json::Object on;
    on.add("mode", json::Value("on"));
    must(world.items.runner.run(start(world, stored_event(32, list, 2), filter, json::Value(on))));
    EXPECT_EQ(next_call(world), "ran");
    wait_idle(world);
    EXPECT_TRUE(sink.contains(log::Level::Info, entry_target, "Event Filter rejected queued run", {{"event_id", "31"}}));
    EXPECT_FALSE(sink.contains(log::Level::Info, entry_target, "Event Filter rejected queued run", {{"event_id", "32"}}));
    EXPECT_EQ(world.plugin_actions->calls().size(), 1u);
    EXPECT_EQ(world.service.state().active_event_runs->load(), 0u);
}

// Events 1 and 2 share queue 9, so "fine" can start only if the failed run before it gave up its
// place. Event 3 runs the failing list without a queue, to cover that way of ending as well.
TEST(RunEntryPoints, AFailingRunReleasesItsPlaceAndTheQueueGoesOn) {
    EngineWorld world;
    const auto broken = plugin_list(world, 0, {"boom"}, "explode");
    const auto fine = plugin_list(world, 1, {"fine"});
    must(world.items.runner.run(start(world, stored_event(1, broken, 9))));
    must(world.items.runner.run(start(world, stored_event(2, fine, 9))));
    must(world.items.runner.run(start(world, stored_event(3, broken))));
    // Event 3 is not ordered against the queue, so the three calls may start in different orders
    // and are sorted first.
    std::vector<std::string> started = {next_call(world), next_call(world), next_call(world)};
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"boom", "boom", "fine"}));
    wait_idle(world);
    EXPECT_EQ(world.service.state().active_event_runs->load(), 0u);
}

TEST(RunEntryPoints, HandOverFailuresStartNothing) {
    EngineWorld world;
    const auto list = plugin_list(world, 0, {"never"});
    // A lone brace is not JSON, so the filter can't be read. The start itself returns the error,
    // and the count stays at zero.
    const auto unreadable = world.items.runner.run(start(world, stored_event(1, list), std::string("{")));
    ASSERT_TRUE(testing::fails_with<domain::DomainError::Infrastructure>(unreadable));
    EXPECT_EQ(world.service.state().active_event_runs->load(), 0u);

    // A queue whose worker has ended refuses further runs and takes its count back.
    must(world.items.runner.run(start(world, stored_event(2, plugin_list(world, 1, {"first"}), 4))));
    EXPECT_EQ(next_call(world), "first");
    // The first run must be finished before its queue is closed, so that the count read later is
    // about the refused run alone.
    wait_idle(world);
    // Closing the sender from outside stands for a worker that has ended. The entry stays in the
    // table, so the next event for queue 4 finds it closed and does not get a new worker.
    world.service.state().queue_workers->senders.at(4).close();
    const auto refused = world.items.runner.run(start(world, stored_event(3, list, 4)));
    ASSERT_TRUE(testing::fails_with<domain::DomainError::Infrastructure>(refused));
    EXPECT_EQ(refused.error().text(), "Infrastructure error: Event Queue 4 worker stopped");
    EXPECT_EQ(world.service.state().active_event_runs->load(), 0u);
    EXPECT_EQ(world.plugin_actions->calls().size(), 1u);
}

// Destroys the service while two runs are held in their step and two more wait in the queue. All
// four must still finish and the count must return to zero.
TEST(RunEntryPoints, AServiceDestroyedWithRunsInFlightLetsThemFinish) {
    EngineWorld world;
    world.plugin_actions->hold(true);
    // Its own queue table, so that destroying it closes only its queues.
    auto state = world.service.state();
    state.queue_workers = std::make_shared<QueueWorkers>();
    auto service = std::make_unique<ActionService>(state, async::LoopExecutor(world.items.runner.executor()),
                                                   world.clock);
    const auto list = plugin_list(world, 0, {"q"});
    for (std::int32_t id = 1; id <= 3; ++id) {
        must(world.items.runner.run(
            start_event_run(*service, stored_event(id, list, 6), {}, "p", "ev", json::Value(json::Object()), {})));
    }
    must(world.items.runner.run(
        start_event_run(*service, stored_event(4, list), {}, "p", "ev", json::Value(json::Object()), {})));
    // Of the four runs two can start: the first in queue 6 and the one without a queue. The other
    // two queued runs wait behind the first.
    std::vector<std::string> started = {next_call(world), next_call(world)};
    service.reset();
    // All four releases are sent at once. Two free the held calls, and the other two are there for
    // the queued runs when they reach their step.
    for (int call = 0; call < 4; ++call) release_one(world);
    started.push_back(next_call(world));
    started.push_back(next_call(world));
    // The service is gone, so the wait uses the state directly. It subscribes before reading the
    // count, since a run ending between the two would otherwise go unnoticed and the wait would
    // not return. The state is a parameter and not a capture, because a coroutine keeps its
    // parameters but not the lambda that holds its captures.
    world.items.runner.run([](ActionServiceState kept) -> boost::asio::awaitable<void> {
        auto subscription = kept.event_runs_idle->subscribe();
        if (kept.active_event_runs->load() != 0) co_await subscription.wait();
    }(state));
    EXPECT_EQ(started, (std::vector<std::string>{"q", "q", "q", "q"}));
    EXPECT_EQ(state.active_event_runs->load(), 0u);
    // One run from the queue plus the one without a queue; a third at the same time would mean
    // that closing the queue let its runs overlap.
    EXPECT_EQ(world.plugin_actions->max_in_flight(), 2);
}

}  // namespace
}  // namespace quorvane::application
