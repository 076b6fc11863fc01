// The action engine beside the bare statements its run must execute: compiling and running a
// press trigger of 20 steps (state changes, variable sets and if-else steps over an item source and
// a variable source; no delays), against exactly the SQL that one such run sends, recorded once
// with its values, prepared once and replayed in the same transactions on the same rows. Prints
// engine / bare and the engine's absolute time per run.

#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>
#include "bench/support/no_files.hpp"
#include "bench/support/ratio_reporter.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/engine/action_service.hpp"
#include "application/engine/value_source_resolvers.hpp"
#include "application/ports/file_store.hpp"
#include "application/ports/navigator.hpp"
#include "application/ports/plugin_catalog_port.hpp"
#include "application/services/item_service/item_service.hpp"
#include "application/services/item_service/sqlite_item_repositories.hpp"
#include "application/services/item_service/state_steps.hpp"
#include "application/services/variable_service.hpp"
#include "domain/run_store.hpp"
#include "domain/variable_store.hpp"
#include "kit/async/clock.hpp"
#include "kit/async/task_pool.hpp"
#include "state/db/database.hpp"
#include "state/repositories/sqlite_action_repository.hpp"
#include "state/repositories/sqlite_board_repository.hpp"
#include "state/repositories/sqlite_event_repository.hpp"
#include "state/repositories/sqlite_item_repository.hpp"
#include "state/repositories/sqlite_variable_repository.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::application;
using bench::NoFiles;

// Moves the value out of a result or throws its error text as a std::runtime_error. For a void
// result nothing is returned, so the call serves as a bare check.
template <typename R>
auto must(R result) {
    if (!result) throw std::runtime_error(result.error().text());
    if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

// Accepts the announcements the run's state and variable changes cause and reports success, so no
// delivery cost enters the engine's time.
class Quiet final : public EventBroadcaster {
public:
    Outcome item_state_changed(const ItemStateUpdate&) override { return ok(); }
    Outcome item_deleted(std::int32_t, std::int32_t, std::int32_t) override { return ok(); }
    Outcome clients_changed() override { return ok(); }
    Outcome profile_changed(std::int32_t) override { return ok(); }
    Outcome current_state_changed(std::string) override { return ok(); }
    Outcome client_deleted(std::string) override { return ok(); }
    Outcome variable_updated(const VariableRecord&) override { return ok(); }
    Outcome variable_deleted(std::string) override { return ok(); }

private:
    // The one coroutine behind all the overrides: they are plain functions that hand its awaitable
    // on.
    static Outcome ok() { co_return Result<void, domain::DomainError>(); }
};

// No plugins: the list has none.
class NoPlugins final : public PluginCatalogPort {
public:
    Result<std::vector<CatalogEntry>, domain::DomainError> list_entries() const override {
        return std::vector<CatalogEntry>();
    }
    bool declares_action(std::string_view, std::string_view) const override { return false; }
    bool declares_variable_source(std::string_view, std::string_view) const override { return false; }
    bool declares_query_source(std::string_view, std::string_view) const override { return false; }
    bool source_requires_item(std::string_view, std::string_view) const override { return true; }
    bool declares_options(std::string_view, std::string_view) const override { return false; }
    bool declares_event(std::string_view, std::string_view) const override { return false; }
    Result<std::vector<CatalogIssue>, domain::DomainError> issues() const override {
        return std::vector<CatalogIssue>();
    }
    std::vector<DevelopmentLinkStatus> development_links() const override { return {}; }
    // Creating or removing a link reports an error rather than pretending to succeed, since there
    // is no plugin to link.
    Result<DevelopmentLinkStatus, domain::DomainError> create_development_link(LinkRequest) override {
        return fail(domain::DomainError::infrastructure("none"));
    }
    Result<DevelopmentLinkStatus, domain::DomainError> remove_development_link(std::string_view) override {
        return fail(domain::DomainError::infrastructure("none"));
    }
};

// The benchmark's trigger has no sound step; this fills the engine's audio port and would finish
// at once.
class NoSound final : public AudioPlayer {
public:
    boost::asio::awaitable<Result<void, domain::DomainError>> play_sound(std::string) override {
        co_return Result<void, domain::DomainError>();
    }
};

// Every step built below belongs to the "system" group, so this merely fills the port; it would
// answer that nothing was produced.
class NoPluginActions final : public PluginActionPort {
public:
    boost::asio::awaitable<std::optional<ProducedValues>> trigger(std::string, std::string, std::string,
                                                                  std::optional<std::int32_t>, std::string,
                                                                  json::Value) override {
        co_return std::nullopt;
    }
};

// Builds one step of the trigger. Children are keyed by role, such as "then" and "else", and the
// static counter gives every action its own uuid across calls.
SetActionDto action(std::string type, std::optional<std::string> settings = {},
                    std::map<std::string, std::vector<SetActionDto>> children = {}) {
    static int next = 0;
    SetActionDto built;
    built.uuid = "bench-action-" + std::to_string(next++);
    built.type = std::move(type);
    built.group = "system";
    built.settings = std::move(settings);
    built.children = std::move(children);
    return built;
}

// A database with one profile, board, variable and three-state item, and the engine wired over it.
// Both benchmarks use the same instance, and the recorder reads its repositories and ids directly.
struct World {
    // Static because it runs as a member initializer, before the constructor's body. mkdtemp
    // writes the final name into pattern, which is then returned as the path.
    static std::filesystem::path make_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }

    World() {
        // Must come before the variable is created: that coroutine runs on this pool, and waiting
        // for its future would never end if no thread served it.
        pool.start();
        auto connection = must(state::get_connection(database));
        const auto profile = must(state::SqliteProfileRepository().insert(*connection, "Main")).id;
        const auto board = must(state::SqliteBoardRepository().insert(
                                    *connection, state::NewBoard{profile, "b", {}, {}, {}}))
                               .id;

        auto variables_service =
            std::make_shared<LockedVariableService>(std::make_shared<state::SqliteVariableRepository>(),
                                                    database, Notifier(broadcaster, pool.executor()));
        variables = variables_service;
        // The service call is a coroutine, so it is spawned on the pool and the constructor blocks
        // on the future until the variable exists.
        auto created = boost::asio::co_spawn(
            pool.executor(), variables->service.create_variable("Mode", domain::VariableType::String, true),
            boost::asio::use_future);
        // The steps below name the variable by this uuid, so it has to be known before their
        // settings are written.
        variable_uuid = must(created.get()).uuid;

        const ItemRepositories repositories = sqlite_item_repositories();
        items = repositories.items;
        states = repositories.states;
        ItemService item_service(database, repositories, std::make_shared<NoFiles>(),
                                 Notifier(broadcaster, pool.executor()));

        // The first predicate compares the state with "s-none", which is neither the uuid nor the
        // name of a state made here, so the variable decides the outcome. It holds when the step
        // before has set "on".
        const std::string condition =
            R"({"condition":{"type":"and","conditions":[)"
            R"({"type":"predicate","source":{"group":"item","key":"state","args":null},"op":"notEq","operand":{"type":"string","value":"s-none"}},)"
            R"({"type":"predicate","source":{"group":"variables","key":")" +
            variable_uuid + R"(","args":null},"op":"eq","operand":{"type":"string","value":"on"}}]}})";
        std::vector<SetActionDto> list;
        // Five rounds of four steps give the 20 that EngineRun checks for; an if-else counts as
        // one step, with its branches nested inside.
        for (int round = 0; round < 5; ++round) {
            list.push_back(action("next-state"));
            // Rounds 0, 2 and 4 set "on" and so take "then"; rounds 1 and 3 set "off" and take
            // "else". The last round leaves "on".
            list.push_back(action("set-variable", R"({"variableUuid":")" + variable_uuid + R"(","value":")" +
                                                      (round % 2 ? "off" : "on") + R"("})"));
            // Both branches hold exactly one state change, so a round makes four writes whichever
            // way it goes. record_one_run depends on this when it counts commits.
            list.push_back(action("if-else", condition,
                                  {{"then", {action("change-state", R"({"value":"s-1"})")}},
                                   {"else", {action("next-state")}}}));
            // Ending on s-2 means a run leaves the item in the same state each time, so later runs
            // start from the same rows and the recorded values still fit on replay.
            list.push_back(action("change-state", R"({"value":"s-2"})"));
        }
        SetItemDto item;
        item.board_id = board;
        for (int index = 0; index < 3; ++index) {
            SetStateDto made;
            // The change-state steps refer to s-1 and s-2 by these uuids, so the numbering must
            // cover them.
            made.uuid = "s-" + std::to_string(index);
            made.name = "State";
            item.states.push_back(made);
        }
        item.triggers.push_back(SetTriggerDto{"press", list, std::nullopt});
        must(item_service.set_item_tx(item));
        // The item was saved without an id, so it is looked up by its position, 0 and 0 on the new
        // board.
        item_id =
            must(repositories.items->find_at_position(*connection, state::ItemPosition{board, 0, 0}))->id;
        for (const auto& stored : must(repositories.states->list_by_item(*connection, item_id)))
            state_ids.push_back(stored.id);
        // Gives the first run a definite starting state; front() is valid because three states
        // were saved above.
        must(item_service.set_state(item_id, state_ids.front()));

        // The condition uses the "item" and "variables" groups. The system and plugin resolvers
        // complete the registry and get null where the benchmark has nothing to offer them.
        registry = build_resolver_registry(
            std::make_shared<ItemStateResolver>(database, items, blocking, pool.executor()),
            std::make_shared<SystemResolver>(nullptr, pool.executor()),
            std::make_shared<VariableResolver>(variables, pool.executor()),
            std::make_shared<PluginSourceResolver>(domain::VariableStore::create(), nullptr, catalog,
                                                   pool.executor()));
        // Built last, since it takes the repositories, the variable service, the registry and the
        // catalog prepared above. Its executor is the pool that the benchmark also spawns its runs
        // on.
        service = std::make_unique<ActionService>(
            new_action_service_state(std::make_shared<state::SqliteTriggerRepository>(),
                                     std::make_shared<state::SqliteActionRepository>(),
                                     std::make_shared<state::SqliteActionChildListRepository>(), items,
                                     states, std::make_shared<state::SqliteBoardRepository>(),
                                     std::make_shared<state::SqliteProfileRepository>(), broadcaster,
                                     database, std::make_shared<NoSound>(), registry, catalog,
                                     std::make_shared<NoPluginActions>(), variables),
            async::LoopExecutor(pool.executor()), std::make_shared<async::SteadyClock>());
    }
    // Order matters: the service goes first, then the task pool is stopped and joined, then the
    // blocking pool that the item resolver was given, and the folder last, when no thread is left
    // working on its files.
    ~World() {
        service.reset();
        pool.stop();
        pool.join();
        blocking->join();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // These initializers run in declaration order before the constructor's body, so the folder
    // must stay above the database that is opened in it.
    std::filesystem::path folder = make_folder();
    async::TaskPool pool{2};
    std::shared_ptr<async::BlockingPool> blocking = std::make_shared<async::BlockingPool>(1);
    state::Database database = must(state::open_database(folder));
    std::shared_ptr<Quiet> broadcaster = std::make_shared<Quiet>();
    std::shared_ptr<NoPlugins> catalog = std::make_shared<NoPlugins>();
    std::shared_ptr<LockedVariableService> variables;
    std::shared_ptr<const state::ItemRepository> items;
    std::shared_ptr<const state::StateRepository> states;
    std::shared_ptr<domain::ValueSourceResolverRegistry> registry;
    std::unique_ptr<ActionService> service;
    std::string variable_uuid;
    std::int32_t item_id = 0;
    std::vector<std::int32_t> state_ids;
};

// Created on the first call, which both benchmarks make before their timed loops, and destroyed at
// program exit.
World& world() {
    static World made;
    return made;
}

void EngineRun(benchmark::State& state) {
    World& w = world();
    NoopNavigator navigator;
    for (auto _ : state) {
        // Compiling is inside the loop on purpose: the measured run includes reading the trigger's
        // tree, and the bare side replays those reads too.
        auto steps = must(w.service->compile_item_trigger("press", w.item_id));
        // Guards the comparison: with another step count the engine would not be doing the work
        // that the printed figure names.
        if (steps.size() != 20) state.SkipWithError("the list did not compile to 20 steps");
        auto store = domain::RunStore::create();
        // This makes the coroutine without running it; it starts when it is spawned on the pool.
        auto run = execute_run(*w.service->collaborators(), w.item_id, steps, navigator, *store);
        // get() waits for the run to end, so navigator, steps and store outlive it, and it
        // rethrows an exception that escaped the run.
        boost::asio::co_spawn(w.pool.executor(), std::move(run), boost::asio::use_future).get();
    }
}

// The statements of one engine run, in order, as SQLite ran them (values in place), each with
// the connection kind it ran on. Reads outside a transaction come from the same repository reads
// the compiler and the two resolvers make; the writer's statements (BEGIN and COMMIT included)
// are traced while the engine runs once.
struct RecordedStatement {
    bool on_writer = false;
    // The values are already in the text, so the replay binds nothing.
    std::string sql;
};

// Trace callback for sqlite3_trace_v2. The context is the vector given at registration, so
// changing the registration changes which list the statements land in.
int record_statement(unsigned type, void* context, void* statement, void*) {
    if (type != SQLITE_TRACE_STMT) return 0;
    auto* sink = static_cast<std::vector<std::string>*>(context);
    char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    if (expanded == nullptr) throw std::runtime_error("cannot expand a traced statement");
    // Statements inside SQLite's own triggers run as part of their statement, not on their own.
    if (expanded[0] != '-' || expanded[1] != '-') sink->emplace_back(expanded);
    // SQLite allocated the expanded text, so sqlite3_free has to release it; the list keeps its
    // own copy.
    sqlite3_free(expanded);
    return 0;
}

// Gathers three lists, the compiler's reads, the condition's reads and the writer's statements,
// and merges them into the order of one run. It really runs the engine once, so it changes rows,
// but leaves the state and variable that any run leaves.
std::vector<RecordedStatement> record_one_run(World& w) {
    const state::SqliteTriggerRepository triggers;
    const state::SqliteActionRepository actions;
    const state::SqliteActionChildListRepository child_lists;
    const state::SqliteVariableRepository variables;

    // The reads outside transactions, in the order the compiler and the conditions make them.
    std::vector<std::string> compile_reads;
    std::vector<std::string> condition_reads;
    {
        auto connection = must(state::get_connection(w.database));
        sqlite3* handle = (*connection).native_handle();
        // Installed after the check-out, so whatever the pool sent to hand out the connection is
        // not part of the list.
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, &record_statement, &compile_reads);
        // The item has the single "press" trigger, so the first one is the one the engine
        // compiles.
        const auto list = must(triggers.list_by_item(*connection, w.item_id)).front().action_list_id;
        // Repeats the compiler's reads by hand: a change-state needs the item's states, and an
        // if-else needs both child lists. One level of nesting is enough because the branches
        // built in World hold plain steps.
        for (const auto& stored : must(actions.list_by_action_list(*connection, list))) {
            if (stored.kind == "change-state") (void)must(w.states->list_by_item(*connection, w.item_id));
            if (stored.kind != "if-else") continue;
            for (const char* role : {"then", "else"}) {
                const auto link = must(child_lists.find(*connection, stored.id, role));
                for (const auto& child :
                     must(actions.list_by_action_list(*connection, link->action_list_id))) {
                    if (child.kind == "change-state")
                        (void)must(w.states->list_by_item(*connection, w.item_id));
                }
            }
        }
        // A connection has one trace callback, so this replaces the earlier one and the next two
        // reads, one for each predicate's source, go to their own list.
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, &record_statement, &condition_reads);
        (void)must(w.items->find_by_id(*connection, w.item_id));
        (void)must(variables.find_by_uuid(*connection, w.variable_uuid));
        // The trace must be off before the connection returns to the pool, or a later user would
        // write into a list that no longer exists.
        sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    }

    // The writer's statements during one run of the engine.
    std::vector<std::string> writes;
    // An otherwise empty transaction, opened to get at the writer's connection. The trace starts
    // after its BEGIN and stays on when it ends, so its COMMIT is the first thing recorded.
    must(state::with_writer_transaction(
        w.database, [&](state::Connection& connection) -> Result<void, domain::DomainError> {
            sqlite3_trace_v2(connection.native_handle(), SQLITE_TRACE_STMT, &record_statement, &writes);
            return {};
        }));
    writes.clear();  // the COMMIT of the transaction above
    {
        NoopNavigator navigator;
        // Makes the same calls as one EngineRun iteration, so the trace holds exactly what a timed
        // run sends on the writer.
        auto steps = must(w.service->compile_item_trigger("press", w.item_id));
        auto store = domain::RunStore::create();
        auto run = execute_run(*w.service->collaborators(), w.item_id, steps, navigator, *store);
        boost::asio::co_spawn(w.pool.executor(), std::move(run), boost::asio::use_future).get();
    }
    // Takes the trace off again while the list is still alive. The BEGIN of this transaction is
    // traced before the lambda runs; its COMMIT is not.
    must(state::with_writer_transaction(
        w.database, [&](state::Connection& connection) -> Result<void, domain::DomainError> {
            sqlite3_trace_v2(connection.native_handle(), 0, nullptr, nullptr);
            return {};
        }));
    if (!writes.empty()) writes.pop_back();  // the BEGIN of the transaction that removed the trace

    // With the writer's lock free, as here, the engine reads the trigger's tree in a read
    // transaction on the writer's connection: the bare replays that one in place of the reads
    // recorded above.
    std::size_t first_write = 0;
    bool tree_on_writer = false;
    if (!writes.empty() && writes.front().starts_with("BEGIN")) {
        // Skips the opening BEGIN and the SELECTs after it. For BEGIN, SELECT, SELECT, COMMIT the
        // index stops at 3, the tree was read on the writer, and first_write becomes 4. If another
        // statement comes before the COMMIT, it is a write transaction and first_write stays 0.
        std::size_t index = 1;
        while (index < writes.size() && writes[index].starts_with("SELECT")) ++index;
        tree_on_writer = index < writes.size() && writes[index].starts_with("COMMIT");
        if (tree_on_writer) first_write = index + 1;
    }
    std::vector<RecordedStatement> recorded;
    if (tree_on_writer) {
        // Copies the read transaction whole, BEGIN and COMMIT included, and the hand-made compile
        // reads are then left out so the tree is not read twice.
        for (std::size_t index = 0; index < first_write; ++index) recorded.push_back({true, writes[index]});
    } else {
        for (auto& sql : compile_reads) recorded.push_back({false, std::move(sql)});
    }
    // Each round's condition is read after its state and variable steps, before its branch.
    int commits = 0;
    for (std::size_t index = first_write; index < writes.size(); ++index) {
        // Looked up before the next line moves the text away.
        const bool commit = writes[index].starts_with("COMMIT");
        recorded.push_back({true, std::move(writes[index])});
        // A round commits after next-state, set-variable, the branch's step and change-state. The
        // condition is evaluated after the second, so its reads follow commits 2, 6, 10, 14 and
        // 18.
        if (commit && ++commits % 4 == 2) {
            // Copied, not moved, because the same reads are inserted once per round, five times in
            // all.
            for (const auto& read : condition_reads) recorded.push_back({false, read});
        }
    }
    // Five rounds of four writes. A COMMIT of the tree's read transaction is not counted, as the
    // loop begins after it. Another total would put the condition's reads in the wrong places.
    if (commits != 20) throw std::runtime_error("the run did not make 20 writer transactions");
    return recorded;
}

// The recorded statements, prepared once on a read connection and on a second connection that
// stands in for the writer (both from the same pool, so set up alike).
class BareStatements {
public:
    // Both connections are checked out before the recording starts and held for the object's
    // lifetime, so they are two distinct ones and the statements prepared on them stay usable.
    explicit BareStatements(World& w)
        : reader_(must(state::get_connection(w.database))), writer_(must(state::get_connection(w.database))) {
        for (const RecordedStatement& recorded : record_one_run(w)) {
            sqlite3* handle = recorded.on_writer ? (*writer_).native_handle() : (*reader_).native_handle();
            sqlite3_stmt* prepared = nullptr;
            // The length of -1 reads up to the terminating null. The persistent flag tells SQLite
            // that the statement will be kept and reused many times.
            if (sqlite3_prepare_v3(handle, recorded.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &prepared,
                                   nullptr) != SQLITE_OK) {
                throw std::runtime_error("cannot prepare " + recorded.sql + ": " + sqlite3_errmsg(handle));
            }
            statements_.push_back(prepared);
        }
    }
    // The object owns its statements; a copy would finalize the same pointers a second time.
    BareStatements(const BareStatements&) = delete;
    BareStatements& operator=(const BareStatements&) = delete;
    // Runs before the members are destroyed, so the statements are finalized while their
    // connections are still checked out.
    ~BareStatements() {
        for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
    }

    // One run's worth: every statement stepped to its end, every column of every row read.
    void run_once() {
        // The order is that of the recording, so each BEGIN and COMMIT encloses the same
        // statements as in the engine's run.
        for (sqlite3_stmt* statement : statements_) {
            int code = SQLITE_ROW;
            while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
                for (int column = 0, count = sqlite3_column_count(statement); column < count; ++column) {
                    // Text is fetched as text and everything else as a 64-bit integer, where
                    // SQLite gives 0 for NULL. DoNotOptimize keeps the unused values from being
                    // compiled away.
                    if (sqlite3_column_type(statement, column) == SQLITE_TEXT) {
                        benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
                    } else {
                        benchmark::DoNotOptimize(sqlite3_column_int64(statement, column));
                    }
                }
            }
            // Anything but SQLITE_DONE after the rows is a failure, and a replay with a failed
            // statement would no longer be the same work.
            if (code != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(statement)));
            // Makes the statement ready to be stepped again in the next run.
            sqlite3_reset(statement);
        }
    }
    [[nodiscard]] std::size_t size() const { return statements_.size(); }

private:
    state::PooledConnection reader_;
    state::PooledConnection writer_;
    std::vector<sqlite3_stmt*> statements_;
};

void BareRunStatements(benchmark::State& state) {
    // Recording and preparing happen here, outside the timed loop. The library may call this
    // function several times to settle on an iteration count, and each call records afresh.
    BareStatements bare(world());
    for (auto _ : state) bare.run_once();
    // Shows in the results table how many statements one replayed run consists of.
    state.counters["statements"] = static_cast<double>(bare.size());
}

// No iteration or repetition count is fixed, so the reported names stay plain, as the lookups in
// main expect.
BENCHMARK(EngineRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareRunStatements)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    quorvane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("EngineRun", "BareRunStatements", "<= 1.5x");
    if (const double engine = reporter.time_of("EngineRun"); engine > 0) {
        // The "us" label relies on EngineRun being registered with the microsecond unit.
        std::printf("EngineRun: %.1f us per run of 20 steps\n", engine);
    }
    benchmark::Shutdown();
    return 0;
}
