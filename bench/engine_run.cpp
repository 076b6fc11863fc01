// The action engine beside the bare database work it must do, in the same run: compiling and
// running a press trigger of 20 steps (state changes, variable sets and if-else steps over an item
// source and a variable source; no delays), against the same reads and writer transactions made
// directly through the repositories. Prints the ratio at the end.

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.hpp"
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/services/item_service/sqlite_item_repositories.hpp"
#include "application/engine/action_service.hpp"
#include "application/engine/value_source_resolvers.hpp"
#include "application/ports/file_store.hpp"
#include "application/ports/navigator.hpp"
#include "application/ports/plugin_catalog_port.hpp"
#include "application/services/item_service/item_service.hpp"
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

template <typename R>
auto must(R result) {
    if (!result) throw std::runtime_error(result.error().text());
    if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

class NoFiles final : public FileStore {
public:
    Result<std::string, domain::DomainError> claim_file(std::string_view, std::string_view) override { return std::string(); }
    Result<std::string, domain::DomainError> import_file(std::string_view) override { return std::string(); }
};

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
    static Outcome ok() { co_return Result<void, domain::DomainError>(); }
};

// No plugins: the list has none.
class NoPlugins final : public PluginCatalogPort {
public:
    Result<std::vector<CatalogEntry>, domain::DomainError> list_entries() const override { return std::vector<CatalogEntry>(); }
    bool declares_action(std::string_view, std::string_view) const override { return false; }
    bool declares_variable_source(std::string_view, std::string_view) const override { return false; }
    bool declares_query_source(std::string_view, std::string_view) const override { return false; }
    bool source_requires_item(std::string_view, std::string_view) const override { return true; }
    bool declares_options(std::string_view, std::string_view) const override { return false; }
    bool declares_event(std::string_view, std::string_view) const override { return false; }
    Result<std::vector<CatalogIssue>, domain::DomainError> issues() const override { return std::vector<CatalogIssue>(); }
    std::vector<DevelopmentLinkStatus> development_links() const override { return {}; }
    Result<DevelopmentLinkStatus, domain::DomainError> create_development_link(LinkRequest) override {
        return fail(domain::DomainError::infrastructure("none"));
    }
    Result<DevelopmentLinkStatus, domain::DomainError> remove_development_link(std::string_view) override {
        return fail(domain::DomainError::infrastructure("none"));
    }
};

class NoSound final : public AudioPlayer {
public:
    boost::asio::awaitable<Result<void, domain::DomainError>> play_sound(std::string) override {
        co_return Result<void, domain::DomainError>();
    }
};

class NoPluginActions final : public PluginActionPort {
public:
    boost::asio::awaitable<std::optional<ProducedValues>> trigger(std::string, std::string, std::string,
                                                                  std::optional<std::int32_t>, std::string,
                                                                  json::Value) override {
        co_return std::nullopt;
    }
};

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

struct World {
    static std::filesystem::path make_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }

    World() {
        pool.start();
        auto connection = must(state::get_connection(database));
        const auto profile = must(state::SqliteProfileRepository().insert(*connection, "Main")).id;
        const auto board = must(state::SqliteBoardRepository().insert(*connection, state::NewBoard{profile, "b", {}, {}, {}})).id;

        auto variables_service = std::make_shared<LockedVariableService>(
            std::make_shared<state::SqliteVariableRepository>(), database, Notifier(broadcaster, pool.executor()));
        variables = variables_service;
        auto created = boost::asio::co_spawn(
            pool.executor(), variables->service.create_variable("Mode", domain::VariableType::String, true),
            boost::asio::use_future);
        variable_uuid = must(created.get()).uuid;

        const ItemRepositories repositories = sqlite_item_repositories();
        items = repositories.items;
        states = repositories.states;
        ItemService item_service(database, repositories, std::make_shared<NoFiles>(), Notifier(broadcaster, pool.executor()));

        const std::string condition =
            R"({"condition":{"type":"and","conditions":[)"
            R"({"type":"predicate","source":{"group":"item","key":"state","args":null},"op":"notEq","operand":{"type":"string","value":"s-none"}},)"
            R"({"type":"predicate","source":{"group":"variables","key":")" +
            variable_uuid + R"(","args":null},"op":"eq","operand":{"type":"string","value":"on"}}]}})";
        std::vector<SetActionDto> list;
        for (int round = 0; round < 5; ++round) {
            list.push_back(action("next-state"));
            list.push_back(action("set-variable", R"({"variableUuid":")" + variable_uuid + R"(","value":")" +
                                                      (round % 2 ? "off" : "on") + R"("})"));
            list.push_back(action("if-else", condition,
                                  {{"then", {action("change-state", R"({"value":"s-1"})")}}, {"else", {action("next-state")}}}));
            list.push_back(action("change-state", R"({"value":"s-2"})"));
        }
        SetItemDto item;
        item.board_id = board;
        for (int index = 0; index < 3; ++index) {
            SetStateDto made;
            made.uuid = "s-" + std::to_string(index);
            made.name = "State";
            item.states.push_back(made);
        }
        item.triggers.push_back(SetTriggerDto{"press", list, std::nullopt});
        must(item_service.set_item_tx(item));
        item_id = must(repositories.items->find_at_position(*connection, state::ItemPosition{board, 0, 0}))->id;
        for (const auto& stored : must(repositories.states->list_by_item(*connection, item_id))) state_ids.push_back(stored.id);
        must(item_service.set_state(item_id, state_ids.front()));

        registry = build_resolver_registry(
            std::make_shared<ItemStateResolver>(database, items, blocking, pool.executor()),
            std::make_shared<SystemResolver>(nullptr, pool.executor()),
            std::make_shared<VariableResolver>(variables, pool.executor()),
            std::make_shared<PluginSourceResolver>(domain::VariableStore::create(), nullptr, catalog, pool.executor()));
        service = std::make_unique<ActionService>(
            new_action_service_state(std::make_shared<state::SqliteTriggerRepository>(),
                                     std::make_shared<state::SqliteActionRepository>(),
                                     std::make_shared<state::SqliteActionChildListRepository>(), items, states,
                                     std::make_shared<state::SqliteBoardRepository>(),
                                     std::make_shared<state::SqliteProfileRepository>(), broadcaster, database,
                                     std::make_shared<NoSound>(), registry, catalog, std::make_shared<NoPluginActions>(),
                                     variables),
            pool.executor(), std::make_shared<async::SteadyClock>());
    }
    ~World() {
        service.reset();
        pool.stop();
        pool.join();
        blocking->join();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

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

World& world() {
    static World made;
    return made;
}

void EngineRun(benchmark::State& state) {
    World& w = world();
    NoopNavigator navigator;
    for (auto _ : state) {
        auto steps = must(w.service->compile_item_trigger("press", w.item_id));
        if (steps.size() != 20) state.SkipWithError("the list did not compile to 20 steps");
        auto store = domain::RunStore::create();
        auto run = execute_run(*w.service->collaborators(), w.item_id, steps, navigator, *store);
        boost::asio::co_spawn(w.pool.executor(), std::move(run), boost::asio::use_future).get();
    }
}

// What the engine's run reads and writes, straight through the repositories.
void BareDatabaseWork(benchmark::State& state) {
    World& w = world();
    const state::SqliteTriggerRepository triggers;
    const state::SqliteActionRepository actions;
    const state::SqliteActionChildListRepository child_lists;
    const state::SqliteVariableRepository variables;
    for (auto _ : state) {
        {
            auto connection = must(state::get_connection(w.database));
            const auto list = must(triggers.list_by_item(*connection, w.item_id)).front().action_list_id;
            for (const auto& stored : must(actions.list_by_action_list(*connection, list))) {
                if (stored.kind == "change-state") benchmark::DoNotOptimize(must(w.states->list_by_item(*connection, w.item_id)));
                if (stored.kind == "if-else") {
                    for (const char* role : {"then", "else"}) {
                        const auto link = must(child_lists.find(*connection, stored.id, role));
                        for (const auto& child : must(actions.list_by_action_list(*connection, link->action_list_id))) {
                            if (child.kind == "change-state")
                                benchmark::DoNotOptimize(must(w.states->list_by_item(*connection, w.item_id)));
                        }
                    }
                }
            }
        }
        for (int round = 0; round < 5; ++round) {
            must(state::with_writer_transaction(w.database, [&](state::Connection& conn) {
                return advance_state_tx(conn, *w.items, *w.states, w.item_id);
            }));
            must(state::with_writer_transaction(w.database, [&](state::Connection& conn) -> Result<void, domain::DomainError> {
                auto found = must(variables.find_by_uuid(conn, w.variable_uuid));
                auto updated = variables.update(conn, found->id, found->name, domain::VariableValue(round % 2 ? "off" : "on"),
                                                true);
                if (!updated) return fail(std::move(updated.error()));
                return {};
            }));
            {
                auto connection = must(state::get_connection(w.database));
                benchmark::DoNotOptimize(must(w.items->find_by_id(*connection, w.item_id)));
                benchmark::DoNotOptimize(must(variables.find_by_uuid(*connection, w.variable_uuid)));
            }
            for (const auto target : {w.state_ids[1], w.state_ids[2]}) {
                must(state::with_writer_transaction(w.database, [&](state::Connection& conn) {
                    return set_state_tx(conn, *w.items, *w.states, w.item_id, target);
                }));
            }
        }
    }
}

BENCHMARK(EngineRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareDatabaseWork)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    quorvane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("EngineRun", "BareDatabaseWork", "<= 1.5x");
    benchmark::Shutdown();
    return 0;
}
