// The item service beside the bare SQLite statements it must run, in the same run:
//   - re-saving an item with 4 states, 4 triggers and 20 nested actions (the editor's save of an
//     item it loaded), against one transaction of the reads and updates such a save needs;
//   - reading a 5x8 board with all its items, against the board and item selects.
// Prints the ratio of each pair at the end.

#include <benchmark/benchmark.h>

#include "bench/support/no_files.hpp"
#include "bench/support/ratio_reporter.hpp"
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/services/item_service/sqlite_item_repositories.hpp"
#include "application/dto/item_dto.hpp"
#include "application/ports/file_store.hpp"
#include "application/services/item_service/board_state.hpp"
#include "application/services/item_service/item_save.hpp"
#include "state/db/database.hpp"
#include "state/repositories/sqlite_action_repository.hpp"
#include "state/repositories/sqlite_board_repository.hpp"
#include "state/repositories/sqlite_event_repository.hpp"
#include "state/repositories/sqlite_item_repository.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::application;
// Claims nothing: the bench measures the database work of a save.
using bench::NoFiles;

constexpr int board_rows = 5;
constexpr int board_cols = 8;

const std::filesystem::path& run_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return std::filesystem::path(pattern);
    }();
    return folder;
}

template <typename R>
auto must(R result) {
    if (!result) throw std::runtime_error(result.error().text());
    if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

SetActionDto action(const std::string& uuid, const std::string& type = "log",
                    std::map<std::string, std::vector<SetActionDto>> children = {}) {
    SetActionDto built;
    built.uuid = uuid;
    built.type = type;
    built.group = "system";
    built.settings = R"({"value":1})";
    built.children = std::move(children);
    return built;
}

// 4 states, 4 triggers, 20 actions three levels deep.
SetItemDto big_item(std::int32_t board_id) {
    SetItemDto item{board_id, 0, 0};
    for (int index = 0; index < 4; ++index) {
        SetStateDto state;
        state.uuid = "state-" + std::to_string(index);
        state.name = "State " + std::to_string(index + 1);
        state.title = SetTitleDto{"Title", "Arial", 4, domain::TextAlign::Bottom, "#ffffff"};
        state.icon = SetIconDto{"", 0, std::nullopt, "#ffffff", 100, std::nullopt};
        state.color = SetColorDto{"#000000"};
        item.states.push_back(state);
    }
    int next = 0;
    auto uuid = [&] { return "action-" + std::to_string(next++); };
    for (const char* type : {"press", "release", "hold", "repeat"}) {
        // 5 actions per trigger: an if-else with two branches, one nested further.
        SetActionDto leaf = action(uuid());
        SetActionDto inner = action(uuid(), "if-else", {{"then", {leaf}}});
        SetActionDto then_action = action(uuid());
        SetActionDto else_action = action(uuid());
        SetActionDto branch = action(uuid(), "if-else", {{"then", {then_action, inner}}, {"else", {else_action}}});
        item.triggers.push_back(SetTriggerDto{type, {branch}, std::nullopt});
    }
    return item;
}

// The same item sent back with every id, as the editor does after loading it.
SetActionDto request_of(const domain::Action& stored) {
    SetActionDto request = action(stored.uuid, stored.kind);
    request.id = stored.id;
    for (const auto& [role, children] : stored.children) {
        for (const auto& child : children) request.children[role].push_back(request_of(child));
    }
    return request;
}

SetItemDto request_of(const state::StoredItem& item) {
    SetItemDto request = big_item(item.board_id);
    request.id = item.id;
    for (std::size_t index = 0; index < item.states.size(); ++index) request.states[index].id = item.states[index].id;
    for (std::size_t index = 0; index < item.triggers.size(); ++index) {
        request.triggers[index].id = item.triggers[index].id;
        request.triggers[index].actions.clear();
        for (const auto& stored : item.triggers[index].actions) request.triggers[index].actions.push_back(request_of(stored));
    }
    return request;
}

struct Fixture {
    state::Database database;
    std::int32_t board_id = 0;
    std::int32_t item_id = 0;
    state::StoredItem stored;
};

// A database with one profile, a big item on its own board and a full 5x8 board.
Fixture& fixture(const char* name) {
    static std::map<std::string, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[name];
    if (slot) return *slot;
    auto database = must(state::open_database(run_folder() / name));
    const ItemRepositories repos = sqlite_item_repositories();
    NoFiles files;
    auto made = std::make_unique<Fixture>(Fixture{std::move(database)});
    std::int32_t item_board_id = 0;
    must(state::with_writer_transaction(made->database, [&](state::Connection& connection) -> Result<void, domain::DomainError> {
        const auto profile = must(state::SqliteProfileRepository().insert(connection, "Bench"));
        const auto item_board = must(state::SqliteBoardRepository().insert(connection, state::NewBoard{profile.id, "items"}));
        const auto full_board =
            must(state::SqliteBoardRepository().insert(connection, state::NewBoard{profile.id, "full", "Full", {}, 0}));
        item_board_id = item_board.id;
        must(save_item_tx(repos, files, connection, big_item(item_board.id)));
        for (int row = 0; row < board_rows; ++row) {
            for (int col = 0; col < board_cols; ++col) {
                SetItemDto cell{full_board.id, row, col};
                SetStateDto state;
                state.uuid = "cell-" + std::to_string(row) + "-" + std::to_string(col);
                state.title = SetTitleDto{"Cell", "Arial", 4, domain::TextAlign::Bottom, "#ffffff"};
                state.icon = SetIconDto{"", 0, std::nullopt, "#ffffff", 100, std::nullopt};
                cell.states = {state};
                must(save_item_tx(repos, files, connection, cell));
            }
        }
        made->board_id = full_board.id;
        return {};
    }));
    auto connection = must(state::get_connection(made->database));
    made->item_id = must(repos.items->find_at_position(*connection, state::ItemPosition{item_board_id, 0, 0}))->id;
    made->stored = *must(repos.items->load_with_details(*connection, made->item_id));
    slot = std::move(made);
    return *slot;
}

void OurSetItem(benchmark::State& state) {
    Fixture& world = fixture("ours");
    const ItemRepositories repos = sqlite_item_repositories();
    NoFiles files;
    const SetItemDto request = request_of(world.stored);
    for (auto _ : state) {
        auto saved = state::with_writer_transaction(world.database, [&](state::Connection& connection) {
            return save_item_tx(repos, files, connection, request);
        });
        if (!saved) state.SkipWithError(saved.error().text().c_str());
    }
}

// One bare connection to a copy of the same rows; statements prepared once.
class Bare {
public:
    explicit Bare(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            throw std::runtime_error("open failed");
        exec("PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
    }
    ~Bare() {
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    sqlite3_stmt* statement(const std::string& sql) {
        auto& slot = statements_[sql];
        if (!slot && sqlite3_prepare_v2(db_, sql.c_str(), -1, &slot, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        return slot;
    }
    // Runs a bound statement to its end, reading every column of every row.
    void run(sqlite3_stmt* statement) {
        int result;
        while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                if (sqlite3_column_type(statement, column) == SQLITE_TEXT) {
                    benchmark::DoNotOptimize(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                                         sqlite3_column_bytes(statement, column)));
                } else {
                    benchmark::DoNotOptimize(sqlite3_column_int64(statement, column));
                }
            }
        }
        if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

Bare& bare(const char* name) {
    static std::map<std::string, std::unique_ptr<Bare>> connections;
    auto& slot = connections[name];
    if (!slot) {
        fixture(name);
        slot = std::make_unique<Bare>(run_folder() / name / "db.sqlite");
    }
    return *slot;
}

void bare_update_action(Bare& db, const domain::Action& action, std::int32_t list_id, int position) {
    auto* update = db.statement(
        "UPDATE `action` SET `uuid` = ?, `action_list_id` = ?, `type` = ?, `group` = ?, `position` = ?, "
        "`settings` = ?, `enabled` = ? WHERE `id` = ?");
    bind_text(update, 1, action.uuid);
    sqlite3_bind_int(update, 2, list_id);
    bind_text(update, 3, action.kind);
    bind_text(update, 4, action.group);
    sqlite3_bind_int(update, 5, position);
    bind_text(update, 6, R"({"value":1})");
    sqlite3_bind_int(update, 7, 1);
    sqlite3_bind_int(update, 8, action.id);
    db.run(update);
    for (const auto& [role, children] : action.children) {
        auto* link = db.statement(
            "SELECT `action_list_id` FROM `action_child_list` WHERE `action_id` = ? AND `role` = ? LIMIT 1");
        sqlite3_bind_int(link, 1, action.id);
        bind_text(link, 2, role);
        std::int32_t child_list = 0;
        if (sqlite3_step(link) == SQLITE_ROW) child_list = sqlite3_column_int(link, 0);
        sqlite3_reset(link);
        for (std::size_t index = 0; index < children.size(); ++index)
            bare_update_action(db, children[index], child_list, static_cast<int>(index));
    }
}

// The reads and updates one re-save needs, in one transaction.
void BareSetItem(benchmark::State& state) {
    Fixture& world = fixture("bare");
    Bare& db = bare("bare");
    const state::StoredItem& item = world.stored;
    for (auto _ : state) {
        db.exec("BEGIN");
        auto* find = db.statement("SELECT * FROM `item` WHERE `id` = ?");
        sqlite3_bind_int(find, 1, item.id);
        db.run(find);
        for (const char* sql : {"SELECT * FROM `trigger` WHERE `item_id` = ? ORDER BY `id`",
                                "SELECT * FROM `event` WHERE `item_id` = ? ORDER BY `id`",
                                "SELECT * FROM `state` LEFT JOIN `title` ON `title`.`state_id` = `state`.`id` "
                                "LEFT JOIN `icon` ON `icon`.`state_id` = `state`.`id` LEFT JOIN `color` ON "
                                "`color`.`state_id` = `state`.`id` WHERE `state`.`item_id` = ? ORDER BY `state`.`id`"}) {
            auto* read = db.statement(sql);
            sqlite3_bind_int(read, 1, item.id);
            db.run(read);
        }
        // The stored trees below the item's triggers: every action and every link, one read each.
        auto* tree = db.statement(
            "WITH RECURSIVE lists(id) AS (SELECT `action_list_id` FROM `trigger` WHERE `item_id` = ? UNION ALL "
            "SELECT c.`action_list_id` FROM `action_child_list` AS c JOIN `action` AS a ON a.`id` = c.`action_id` "
            "JOIN lists ON a.`action_list_id` = lists.id) SELECT a.* FROM `action` AS a JOIN lists ON "
            "a.`action_list_id` = lists.id");
        sqlite3_bind_int(tree, 1, item.id);
        db.run(tree);
        auto* links = db.statement(
            "WITH RECURSIVE lists(id) AS (SELECT `action_list_id` FROM `trigger` WHERE `item_id` = ? UNION ALL "
            "SELECT c.`action_list_id` FROM `action_child_list` AS c JOIN `action` AS a ON a.`id` = c.`action_id` "
            "JOIN lists ON a.`action_list_id` = lists.id) SELECT c.* FROM `action_child_list` AS c JOIN `action` AS "
            "a ON a.`id` = c.`action_id` JOIN lists ON a.`action_list_id` = lists.id");
        sqlite3_bind_int(links, 1, item.id);
        db.run(links);

        auto* update_item = db.statement("UPDATE `item` SET `board_id` = ?, `row` = ?, `col` = ?, `state` = NULL WHERE `id` = ?");
        sqlite3_bind_int(update_item, 1, item.board_id);
        sqlite3_bind_int(update_item, 2, item.row);
        sqlite3_bind_int(update_item, 3, item.col);
        sqlite3_bind_int(update_item, 4, item.id);
        db.run(update_item);
        for (const auto& trigger : item.triggers) {
            auto* update = db.statement("UPDATE `trigger` SET `type` = ? WHERE `id` = ?");
            bind_text(update, 1, std::string(trigger.type.text()));
            sqlite3_bind_int(update, 2, trigger.id);
            db.run(update);
            for (std::size_t index = 0; index < trigger.actions.size(); ++index)
                bare_update_action(db, trigger.actions[index], trigger.action_list_id, static_cast<int>(index));
        }
        for (const auto& stored : item.states) {
            auto* update = db.statement("UPDATE `state` SET `item_id` = ?, `uuid` = ?, `title` = ? WHERE `id` = ?");
            sqlite3_bind_int(update, 1, item.id);
            bind_text(update, 2, stored.uuid);
            bind_text(update, 3, *stored.title);
            sqlite3_bind_int(update, 4, stored.id);
            db.run(update);
            auto* title = db.statement(
                "INSERT INTO `title` (`state_id`, `font`, `title`, `align`, `color`, `size`) VALUES (?, ?, ?, ?, ?, ?) "
                "ON CONFLICT (`state_id`) DO UPDATE SET `font` = excluded.`font`, `title` = excluded.`title`, "
                "`align` = excluded.`align`, `color` = excluded.`color`, `size` = excluded.`size`");
            sqlite3_bind_int(title, 1, stored.id);
            bind_text(title, 2, "Arial");
            bind_text(title, 3, "Title");
            bind_text(title, 4, "bottom");
            bind_text(title, 5, "#ffffff");
            sqlite3_bind_int(title, 6, 4);
            db.run(title);
            auto* icon = db.statement(
                "INSERT INTO `icon` (`state_id`, `position`, `path`, `version`, `color`, `scale`) VALUES (?, 0, ?, ?, "
                "?, ?) ON CONFLICT (`state_id`, `position`) DO UPDATE SET `path` = excluded.`path`, `version` = "
                "excluded.`version`, `color` = excluded.`color`, `scale` = excluded.`scale`, `mode` = NULL");
            sqlite3_bind_int(icon, 1, stored.id);
            bind_text(icon, 2, "");
            sqlite3_bind_int(icon, 3, 1);
            bind_text(icon, 4, "#ffffff");
            sqlite3_bind_int(icon, 5, 100);
            db.run(icon);
            auto* color = db.statement(
                "INSERT INTO `color` (`state_id`, `color`) VALUES (?, ?) ON CONFLICT (`state_id`) DO UPDATE SET "
                "`color` = excluded.`color`");
            sqlite3_bind_int(color, 1, stored.id);
            bind_text(color, 2, "#000000");
            db.run(color);
        }
        auto* snapshot = db.statement("UPDATE `item` SET `state` = ? WHERE `id` = ?");
        bind_text(snapshot, 1, domain::to_json(*item.state));
        sqlite3_bind_int(snapshot, 2, item.id);
        db.run(snapshot);
        db.exec("COMMIT");
    }
}

void OurBoardState(benchmark::State& state) {
    Fixture& world = fixture("ours");
    const state::SqliteBoardRepository boards;
    const state::SqliteItemRepository items;
    for (auto _ : state) {
        auto board = get_board_state(world.database, boards, items, world.board_id);
        if (!board || !*board || (*board)->items.size() != board_rows * board_cols) state.SkipWithError("no board");
        benchmark::DoNotOptimize(board);
    }
}

// The read alone on a connection already checked out.
void OurBoardStateRead(benchmark::State& state) {
    Fixture& world = fixture("ours");
    const state::SqliteBoardRepository boards;
    const state::SqliteItemRepository items;
    auto connection = must(state::get_connection(world.database));
    for (auto _ : state) {
        auto board = read_board_state(boards, items, *connection, world.board_id);
        if (!board || !*board || (*board)->items.size() != board_rows * board_cols) state.SkipWithError("no board");
        benchmark::DoNotOptimize(board);
    }
}

void BareBoardState(benchmark::State& state) {
    Fixture& world = fixture("bare");
    Bare& db = bare("bare");
    for (auto _ : state) {
        auto* board = db.statement(
            "SELECT `board`.`id`, `board`.`profile_id`, `board`.`uuid`, `board`.`name`, `board`.`icon`, "
            "`page`.`board_id`, `page`.`position` FROM `board` LEFT OUTER JOIN `page` ON (`page`.`board_id` = "
            "`board`.`id`) WHERE (`board`.`id` = ?)");
        sqlite3_bind_int(board, 1, world.board_id);
        db.run(board);
        auto* items = db.statement(
            "SELECT `item`.`id`, `item`.`board_id`, `item`.`row`, `item`.`col`, `item`.`state` FROM `item` WHERE "
            "(`item`.`board_id` = ?)");
        sqlite3_bind_int(items, 1, world.board_id);
        db.run(items);
    }
}

BENCHMARK(OurSetItem);
BENCHMARK(BareSetItem);
BENCHMARK(OurBoardState);
BENCHMARK(OurBoardStateRead);
BENCHMARK(BareBoardState);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    quorvane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("OurSetItem", "BareSetItem");
    reporter.print_ratio("OurBoardState", "BareBoardState");
    reporter.print_ratio("OurBoardStateRead", "BareBoardState");
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(run_folder(), ignored);
    return 0;
}
