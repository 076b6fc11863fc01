// `set_item` through the editor's dispatch (the IPC call frame read, the "item" argument read, the
// item service's lock, the save, the envelope and the answer frame) beside the service's own
// save with its announcement, both on the task pool over a real SQLite file, for an item with 4
// states, 4 triggers and 20 nested actions sent back with every id, as the editor re-saves it.
// Prints the ratio at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/no_files.hpp"
#include "application/dto/item_dto.hpp"
#include "application/notifier.hpp"
#include "application/ports/event_broadcaster.hpp"
#include "application/ports/file_store.hpp"
#include "application/services/item_service/item_service.hpp"
#include "application/services/item_service/sqlite_item_repositories.hpp"
#include "bench/support/ratio_reporter.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/invoke.hpp"
#include "desktop/commands/item_args.hpp"
#include "desktop/window/editor/ipc_frame.hpp"
#include "desktop/window/window_layer.hpp"
#include "kit/async/spawn.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "state/db/database.hpp"
#include "state/repositories/sqlite_board_repository.hpp"
#include "state/repositories/sqlite_item_repository.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::application;
using bench::NoFiles;

// Unwraps a result: a failure becomes a std::runtime_error carrying the error's text, a success is
// moved out to the caller. The setup below leans on it, so a step that fails ends the program
// instead of leaving a half-built world to be timed.
template <typename R>
auto must(R result) {
    if (!result) {
        // The choice has to be made at compile time: a std::string error has no text() member, so
        // the other branch would not compile for it.
        if constexpr (std::is_same_v<typename R::error_type, std::string>) {
            throw std::runtime_error(result.error());
        } else {
            throw std::runtime_error(result.error().text());
        }
    }
    // For a void value there is no return statement, so auto deduces void and the call can stand
    // alone as a check.
    if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

// Hears every announcement and tells nobody.
class Quiet final : public EventBroadcaster {
public:
    Outcome item_state_changed(const ItemStateUpdate&) override { co_return ok(); }
    Outcome item_deleted(std::int32_t, std::int32_t, std::int32_t) override { co_return ok(); }
    Outcome clients_changed() override { co_return ok(); }
    Outcome profile_changed(std::int32_t) override { co_return ok(); }
    Outcome current_state_changed(std::string) override { co_return ok(); }
    Outcome client_deleted(std::string) override { co_return ok(); }
    Outcome variable_updated(const VariableRecord&) override { co_return ok(); }
    Outcome variable_deleted(std::string) override { co_return ok(); }

private:
    // A plain function, not a coroutine: the overrides co_return its empty success, so an
    // announcement finishes at once and cannot fail the save.
    static Result<void, domain::DomainError> ok() { return {}; }
};

// The result already carries its surrounding quotes, which is why callers splice it straight after
// a colon or inside a bracket.
std::string jtext(std::string_view text) {
    return json::quote(text);
}

// 4 states, 4 triggers of 5 actions each, nested three levels deep.
std::string action_json(const domain::Action& action) {
    // The settings are JSON held inside a JSON string, so they are quoted a second time. Group and
    // settings are constants here and match what new_item_json saved, while id, uuid and type come
    // from the stored action.
    std::string out = "{\"id\":" + std::to_string(action.id) + ",\"uuid\":" + jtext(action.uuid) +
                      ",\"type\":" + jtext(action.kind) +
                      ",\"group\":\"system\",\"settings\":" + jtext(R"({"value":1})") +
                      ",\"enabled\":true,\"children\":{";
    // The children are walked by role without an index, so a flag decides where the commas go.
    bool first_role = true;
    for (const auto& [role, children] : action.children) {
        if (!first_role) out += ',';
        first_role = false;
        out += jtext(role) + ":[";
        for (std::size_t index = 0; index < children.size(); ++index) {
            if (index > 0) out += ',';
            // Recursion ends at an action without children, which writes an empty "children"
            // object.
            out += action_json(children[index]);
        }
        out += ']';
    }
    return out + "}}";
}

// Turns the stored item back into a request that names the existing ids, so the benchmarks re-save
// known rows. Row and column are fixed at 0 because the world places its one item there.
std::string item_json(const state::StoredItem& item) {
    std::string out = "{\"id\":" + std::to_string(item.id) + ",\"boardId\":" + std::to_string(item.board_id) +
                      ",\"row\":0,\"col\":0,\"states\":[";
    for (std::size_t index = 0; index < item.states.size(); ++index) {
        const auto& state = item.states[index];
        if (index > 0) out += ',';
        // The stored title goes back under "name". It is dereferenced, so every state must have
        // one; new_item_json gives a name to all four.
        out += "{\"id\":" + std::to_string(state.id) + ",\"uuid\":" + jtext(state.uuid) +
               ",\"name\":" + jtext(*state.title) +
               R"(,"title":{"font":"Arial","value":"Title","align":"bottom","color":"#ffffff","size":4},)"
               R"("icon":{"id":null,"path":"","version":0,"color":"#ffffff","scale":100,"mode":null},)"
               R"("color":{"value":"#000000"}})";
    }
    out += "],\"triggers\":[";
    for (std::size_t index = 0; index < item.triggers.size(); ++index) {
        const auto& trigger = item.triggers[index];
        if (index > 0) out += ',';
        out += "{\"id\":" + std::to_string(trigger.id) + ",\"type\":" + jtext(trigger.type.text()) +
               ",\"actions\":[";
        for (std::size_t at = 0; at < trigger.actions.size(); ++at) {
            if (at > 0) out += ',';
            out += action_json(trigger.actions[at]);
        }
        out += "]}";
    }
    return out + "],\"events\":[]}";
}

// The first save's request: the item id is null and the states and actions carry uuids but no ids,
// since nothing is stored yet.
std::string new_item_json(std::int32_t board_id) {
    std::string out =
        "{\"id\":null,\"boardId\":" + std::to_string(board_id) + ",\"row\":0,\"col\":0,\"states\":[";
    for (int index = 0; index < 4; ++index) {
        if (index > 0) out += ',';
        out += R"({"uuid":"state-)" + std::to_string(index) + R"(","name":"State )" +
               std::to_string(index + 1) +
               R"(","title":{"font":"Arial","value":"Title","align":"bottom","color":"#ffffff","size":4},)"
               R"("icon":{"path":"","version":0,"color":"#ffffff","scale":100},"color":{"value":"#000000"}})";
    }
    out += "],\"triggers\":[";
    int next = 0;
    // Takes the children as ready-made JSON text, so inner actions must be built before the one
    // that holds them. The counter numbers the uuids in call order: the press trigger gets
    // action-0 to action-4, repeat gets action-15 to action-19.
    const auto action = [&](const std::string& type, const std::string& children) {
        return R"({"uuid":"action-)" + std::to_string(next++) + R"(","type":")" + type +
               R"(","group":"system","settings":"{\"value\":1}","children":{)" + children + "}}";
    };
    bool first = true;
    for (const char* type : {"press", "release", "hold", "repeat"}) {
        if (!first) out += ',';
        first = false;
        const std::string leaf = action("log", "");
        const std::string inner = action("if-else", "\"then\":[" + leaf + "]");
        const std::string then_action = action("log", "");
        const std::string else_action = action("log", "");
        // The outer if-else holds a log and an inner if-else under "then", and a log under "else".
        // With the leaf inside the inner one that makes five actions per trigger, 20 in all.
        const std::string branch =
            action("if-else", "\"then\":[" + then_action + "," + inner + "],\"else\":[" + else_action + "]");
        out += std::string(R"({"type":")") + type + R"(","actions":[)" + branch + "]}";
    }
    return out + "],\"events\":[]}";
}

// The application as far as `set_item` reaches: the task pool and the item service over a file.
struct World {
    World() : pool(2) {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and
        // afterwards pattern holds the real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        auto database = must(state::open_database(folder));
        std::int32_t board_id = 0;
        // The item needs a board and the board needs a profile, so both are inserted first, in one
        // transaction.
        must(state::with_writer_transaction(
            database, [&](state::Connection& connection) -> Result<void, domain::DomainError> {
                const auto profile = must(state::SqliteProfileRepository().insert(connection, "Bench"));
                board_id = must(state::SqliteBoardRepository().insert(connection,
                                                                      state::NewBoard{profile.id, "items"}))
                               .id;
                return {};
            }));
        pool.start();
        services = std::make_shared<desktop::AppServices>();
        services->items = std::make_shared<desktop::Locked<ItemService>>(
            database, sqlite_item_repositories(), std::make_shared<NoFiles>(),
            Notifier(std::make_shared<Quiet>(), pool.executor()));
        // The first save passes through the same argument reader as the command, but calls the
        // service directly on this thread.
        auto value = json::parse(new_item_json(board_id));
        must(services->items->service.set_item_tx(must(desktop::read_set_item_dto(*value))));
        auto connection = must(state::get_connection(database));
        const auto& repos = services->items->service.repositories();
        // The request had no item id, so the saved item is found again by the position it was sent
        // with.
        const auto id =
            must(repos.items->find_at_position(*connection, state::ItemPosition{board_id, 0, 0}))->id;
        const auto stored = *must(repos.items->load_with_details(*connection, id));
        item = item_json(stored);
        // Built once, from the same item text that ServiceSetItem parses, so both benchmarks save
        // identical content.
        frame = R"({"id":7,"cmd":"set_item","args":{"item":)" + item + "}}";
    }
    // The pool is stopped and joined before the folder goes, so no task is still working on the
    // database file. The error code keeps a failed removal from throwing out of a destructor.
    ~World() {
        pool.stop();
        pool.join();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    // Declared before services and so destroyed after them: the notifier inside the item service
    // holds this pool's executor.
    async::TaskPool pool;
    desktop::WindowLayer layer;
    std::shared_ptr<desktop::AppServices> services;
    std::string item;
    std::string frame;
};

// Built on first use and shared by both benchmarks. They call it ahead of their timed loops, so
// the setup is not measured.
World& world() {
    static World instance;
    return instance;
}

// Writes the answer frame, as the editor host does, and hands it to the waiting bench.
class FrameResponder final : public desktop::IpcResponder {
public:
    explicit FrameResponder(std::int64_t id) : id_(id) {}
    void resolve(std::string result_json) override {
        // A promise takes one value, so a call must end in either resolve or reject, once; a
        // second answer would throw std::future_error.
        done_.set_value(desktop::editor::answer_frame(id_, result_json));
    }
    void reject(std::string text) override { done_.set_value(desktop::editor::rejection_frame(id_, text)); }
    std::future<std::string> answer() { return done_.get_future(); }

private:
    std::int64_t id_;
    std::promise<std::string> done_;
};

void DispatchSetItem(benchmark::State& state) {
    World& bench = world();
    const desktop::CommandContext context{bench.layer.handle(), bench.services, nullptr,
                                          async::PoolExecutor(bench.pool.executor())};
    for (auto _ : state) {
        // The frame is parsed again in every iteration because reading it is part of the cost
        // being measured.
        auto frame = desktop::editor::read_ipc_frame(bench.frame);
        if (!frame) throw std::runtime_error(frame.error().text);
        auto responder = std::make_shared<FrameResponder>(frame->id);
        auto answer = responder->answer();
        if (!desktop::invoke_handler(
                context, desktop::IpcCall{std::move(frame->cmd), std::move(frame->args), false, responder}))
            throw std::runtime_error("set_item is not a command");
        // Blocks until the responder is answered, so one save is in flight at a time.
        const std::string text = answer.get();
        // The last brace closes the frame around the envelope. Comparing the end leaves the call
        // id at the front out of the check, and a rejection or an unsuccessful envelope fails it.
        if (!text.ends_with(R"({"success":true,"data":null,"error":null}})"))
            state.SkipWithError(text.c_str());
    }
}

// The request is taken by value and lives in the coroutine, but items and done are references. The
// caller keeps both in scope while it waits on the future.
boost::asio::awaitable<void> save_once(ItemService& items,
                                       std::promise<Result<void, domain::DomainError>>& done,
                                       SetItemDto request) {
    done.set_value(co_await items.set_item(std::move(request)));
}

// The service's save with its announcement, given the record already read, on the same pool.
void ServiceSetItem(benchmark::State& state) {
    World& bench = world();
    auto value = json::parse(bench.item);
    // Parsed once, outside the loop, so reading JSON is left out of this side. Each iteration
    // still copies the request, because save_once consumes its own.
    const SetItemDto request = must(desktop::read_set_item_dto(*value));
    auto& items = bench.services->items->service;
    for (auto _ : state) {
        std::promise<Result<void, domain::DomainError>> done;
        auto saved = done.get_future();
        async::spawn(bench.pool.executor(), save_once(items, done, request), "bench save");
        if (auto result = saved.get(); !result) state.SkipWithError(result.error().text().c_str());
    }
}

// The fixed iteration and repetition counts become part of the reported name, as
// "/iterations:40/repeats:5". Changing them here or on DispatchSetItem means changing the names
// main looks up.
BENCHMARK(ServiceSetItem)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(40)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(DispatchSetItem)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(40)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    quorvane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The bound is text printed beside the ratio; the exit code is 0 whatever the ratio turns out
    // to be.
    reporter.print_ratio("DispatchSetItem/iterations:40/repeats:5", "ServiceSetItem/iterations:40/repeats:5",
                         "<= 1.2x");
    benchmark::Shutdown();
    return 0;
}
