// Profile export and import beside the bare work they must do, in the same run, for a profile of
// 10 boards x 40 items x 4 states, each item with a press trigger of nested lists, and 50 small
// pictures:
//   - export against reading the same rows with prepared statements plus deflating the same bytes;
//   - import against inserting the same rows with prepared statements in one transaction plus
//     inflating the same bytes.
// Prints the ratio of each pair at the end. The import copies its pictures before it takes the
// writer lock, so the lock is held for the inserts alone.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/services/item_service/sqlite_item_repositories.hpp"
#include "application/services/transfer_service/transfer_service.hpp"
#include "bench/support/large_profile.hpp"
#include "desktop/adapters/file_store.hpp"
#include "bench/support/ratio_reporter.hpp"
#include "kit/uuid.hpp"
#include "state/db/database.hpp"
#include "state/repositories/sqlite_board_repository.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::application;
namespace fs = std::filesystem;

// Unwraps a result or throws its error text, so a failed setup step or a failed call in a
// benchmark ends the run. For a void result the last branch is discarded and the deduced return
// type is void.
template <typename R>
auto must(R result) {
    if (!result) throw std::runtime_error(result.error().text());
    if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

// The database, service and seed profile that the four benchmarks share. It is built by positional
// aggregate initialization in make(), so the order of the first four fields matters; the fields
// after them start from their default initializers and are filled in later.
struct World {
    fs::path root;
    fs::path data;
    state::Database database;
    TransferService service;
    std::int32_t profile_id = 0;
    TransferProfileArchive document = bench::large_profile_document();
    std::vector<std::string> pictures_bytes;
    fs::path archive;

    static World& get() {
        // Built on the first call. The benchmarks call get() before their timed loop, so the setup
        // is not counted.
        static World world = make();
        return world;
    }

    static World make() {
        // mkdtemp replaces the trailing X characters in place, so this has to be a writable
        // string; afterwards it holds the real directory name.
        std::string pattern = (fs::temp_directory_path() / "quorvane-bench-transfer-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        const fs::path root = pattern;
        auto database = must(state::open_database(root / "data"));
        TransferService service(std::make_shared<state::SqliteProfileRepository>(),
                                std::make_shared<state::SqliteBoardRepository>(), sqlite_item_repositories(),
                                database, std::make_shared<desktop::FileStoreAdapter>(root / "data"));
        World world{root, root / "data", database, std::move(service)};
        const std::vector<ArchiveAsset> assets = bench::large_profile_assets();
        // The raw picture bytes are kept for the bare benchmarks, which deflate them without going
        // through the service.
        for (const auto& asset : assets) world.pictures_bytes.push_back(asset.bytes);
        world.archive = root / "seed.zip";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the import below opens the file.
        std::ofstream(world.archive, std::ios::binary) << must(build_profile_archive(world.document, assets));
        // The profile to export is created by a real import, so both export benchmarks read rows
        // that the service itself wrote. OurImport later imports this same archive again.
        world.profile_id = must(world.service.import_profile_archive(world.archive, world.data)).profile_id;
        return world;
    }
};

// The bare statements over a connection of its own.
class Bare {
public:
    // Opens the file without the create flag, so World must have made the database first. SQLite's
    // own mutexes are off for this connection, which therefore must stay on one thread at a time.
    explicit Bare(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("open");
        // The service has a connection to the same file. If it holds a lock, wait up to 5 seconds
        // for it instead of failing at once with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Bare() {
        // Statements go first: sqlite3_close refuses to close a connection that still has
        // unfinalized ones.
        for (auto* statement : statements_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    // The returned statement belongs to this object and is valid until it is destroyed; callers
    // must not finalize it. The benchmarks prepare before their timed loop, so only binding and
    // stepping are measured.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        statements_.push_back(statement);
        return statement;
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    // Steps to the end; gives the first column of every row and touches the others.
    std::vector<std::int64_t> rows(sqlite3_stmt* statement) {
        // The ids are gathered before anything is done with them, so the statement is finished and
        // reset when the caller gets them. BareExport's recursion relies on this to bind the same
        // statement again at a deeper level.
        std::vector<std::int64_t> ids;
        int result = SQLITE_OK;
        while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
            ids.push_back(sqlite3_column_int64(statement, 0));
            for (int column = 1; column < sqlite3_column_count(statement); ++column) {
                // Asking for the text makes SQLite produce each value, as a real reader would, and
                // DoNotOptimize keeps the otherwise unused result from being dropped.
                benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
            }
        }
        if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_reset(statement);
        return ids;
    }
    // Runs a bound statement that yields no rows and resets it for the next use; the bindings
    // survive the reset. The id returned is that of the connection's latest insert, so it means
    // nothing after an UPDATE, where the caller ignores it.
    std::int64_t insert(sqlite3_stmt* statement) {
        if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_reset(statement);
        return sqlite3_last_insert_rowid(db_);
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

std::string deflated(const std::string& bytes) {
    // compressBound gives the largest size the output can have. compress2 then overwrites size
    // with the real length, and the string is cut down to it.
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              bytes.size(), Z_DEFAULT_COMPRESSION);
    out.resize(size);
    return out;
}

// Each iteration exports the same seed profile to the same path, which lies under root so that
// main removes it with the rest.
void OurExport(benchmark::State& state) {
    World& world = World::get();
    for (auto _ : state)
        must(world.service.export_profile_archive(world.profile_id, world.root / "out.zip", world.data));
}

// Walks from the profile to its boards, items, states and triggers with one query per parent row.
// For 10 boards of 40 items with 4 states that is 1 board query, 10 item queries, 400 state
// queries, 4,800 appearance queries and 400 trigger queries, plus those for the action lists.
void BareExport(benchmark::State& state) {
    World& world = World::get();
    Bare bare(world.data / "db.sqlite");
    auto* board = bare.prepare("SELECT id, uuid, name, icon FROM board WHERE profile_id = ?");
    auto* item = bare.prepare("SELECT id, row, col, state FROM item WHERE board_id = ?");
    auto* state_rows = bare.prepare("SELECT id, uuid, title FROM state WHERE item_id = ? ORDER BY id");
    auto* title =
        bare.prepare("SELECT state_id, title, align, font, color, size FROM title WHERE state_id = ?");
    auto* icon = bare.prepare("SELECT id, path, color, scale, mode FROM icon WHERE state_id = ?");
    auto* color = bare.prepare("SELECT state_id, color FROM color WHERE state_id = ?");
    // rows() hands back the first column only, so the id that leads to the next level has to be
    // selected first: here the action list, not the trigger's own id. The backticks are needed
    // because trigger is an SQL keyword.
    auto* trigger = bare.prepare("SELECT action_list_id, type FROM `trigger` WHERE item_id = ? ORDER BY id");
    auto* action = bare.prepare(
        "SELECT id, uuid, type, `group`, position, settings, enabled FROM action WHERE action_list_id = ? "
        "ORDER BY position");
    auto* children = bare.prepare("SELECT action_list_id, role FROM action_child_list WHERE action_id = ?");
    // Written once outside the timed loop, so the bare side pays for deflating the document but
    // not for building its text.
    const std::string text = write_transfer_document(world.document);
    // A std::function held by name, because the lambda has to call itself. The recursion ends at
    // actions without child lists.
    std::function<void(std::int64_t)> read_list = [&](std::int64_t list) {
        sqlite3_bind_int64(action, 1, list);
        // This call has already reset the action statement when the loop body runs, so the nested
        // read_list can bind it to another list without disturbing the ids being visited.
        for (const auto id : bare.rows(action)) {
            sqlite3_bind_int64(children, 1, id);
            for (const auto child : bare.rows(children)) read_list(child);
        }
    };
    for (auto _ : state) {
        sqlite3_bind_int(board, 1, world.profile_id);
        for (const auto board_id : bare.rows(board)) {
            sqlite3_bind_int64(item, 1, board_id);
            for (const auto item_id : bare.rows(item)) {
                sqlite3_bind_int64(state_rows, 1, item_id);
                for (const auto state_id : bare.rows(state_rows)) {
                    // The three queries take the state id as their one parameter, so the same
                    // binding serves them all. Their rows are read and thrown away.
                    for (auto* appearance : {title, icon, color}) {
                        sqlite3_bind_int64(appearance, 1, state_id);
                        bare.rows(appearance);
                    }
                }
                sqlite3_bind_int64(trigger, 1, item_id);
                for (const auto list : bare.rows(trigger)) read_list(list);
            }
        }
        // The document and each picture are deflated separately, as separate entries of an archive
        // would be.
        benchmark::DoNotOptimize(deflated(text));
        for (const auto& bytes : world.pictures_bytes) benchmark::DoNotOptimize(deflated(bytes));
    }
}

void OurImport(benchmark::State& state) {
    World& world = World::get();
    for (auto _ : state)
        benchmark::DoNotOptimize(must(world.service.import_profile_archive(world.archive, world.data)));
}

// Inserts the document's tree top down, since each row needs the id of its parent. Nothing is
// deleted between iterations, so the tables grow by one whole profile each time.
void BareImport(benchmark::State& state) {
    World& world = World::get();
    Bare bare(world.data / "db.sqlite");
    auto* profile = bare.prepare("INSERT INTO profile (name) VALUES (?)");
    auto* board = bare.prepare("INSERT INTO board (profile_id, uuid, name, icon) VALUES (?, ?, ?, ?)");
    auto* page = bare.prepare("INSERT INTO page (board_id, position) VALUES (?, ?)");
    auto* item = bare.prepare("INSERT INTO item (board_id, row, col) VALUES (?, ?, ?)");
    // An item is inserted without its state value, which is set by this update once the item's
    // states and triggers are in.
    auto* item_state = bare.prepare("UPDATE item SET state = ? WHERE id = ?");
    auto* state_row = bare.prepare("INSERT INTO state (item_id, uuid, title) VALUES (?, ?, ?)");
    auto* title = bare.prepare(
        "INSERT INTO title (state_id, title, align, font, color, size) VALUES (?, ?, ?, ?, ?, ?)");
    // Position and version are constants in the SQL, so the parameters are numbered 1 to 3 for
    // state, path and scale.
    auto* icon =
        bare.prepare("INSERT INTO icon (state_id, position, path, version, scale) VALUES (?, 0, ?, 1, ?)");
    auto* color = bare.prepare("INSERT INTO color (state_id, color) VALUES (?, ?)");
    // The row carries no values of its own; it is inserted for its id, which a trigger or a child
    // list then refers to.
    auto* list = bare.prepare("INSERT INTO action_list DEFAULT VALUES");
    auto* trigger = bare.prepare("INSERT INTO `trigger` (action_list_id, item_id, type) VALUES (?, ?, ?)");
    auto* action = bare.prepare(
        "INSERT INTO action (uuid, action_list_id, type, `group`, position, settings, enabled) VALUES (?, ?, "
        "?, ?, ?, ?, 1)");
    auto* child =
        bare.prepare("INSERT INTO action_child_list (action_id, action_list_id, role) VALUES (?, ?, ?)");
    const auto text_at = [](sqlite3_stmt* statement, int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once. Several callers pass a temporary,
        // such as a new uuid, that is gone before the statement is stepped.
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    };
    // Compressed before the timed loop, so an iteration pays only for inflating.
    std::vector<std::string> packed;
    packed.push_back(deflated(write_transfer_document(world.document)));
    for (const auto& bytes : world.pictures_bytes) packed.push_back(deflated(bytes));
    // Writes one list's actions in order, with the index as position, and each action's child
    // lists after it. An action with two child lists of one action each gives 3 action rows, 2 new
    // action_list rows and 2 action_child_list rows.
    std::function<void(std::int64_t, const std::vector<TransferAction>&)> insert_list =
        [&](std::int64_t list_id, const std::vector<TransferAction>& actions) {
            for (std::size_t index = 0; index < actions.size(); ++index) {
                text_at(action, 1, new_uuid_v4());
                sqlite3_bind_int64(action, 2, list_id);
                text_at(action, 3, actions[index].type);
                text_at(action, 4, actions[index].group);
                sqlite3_bind_int(action, 5, static_cast<int>(index));
                text_at(action, 6, actions[index].settings.value_or("{}"));
                // Kept in a local because the nested calls reuse this statement and move the
                // connection's last insert id.
                const auto action_id = bare.insert(action);
                for (const auto& [role, nested] : actions[index].children) {
                    const auto nested_list = bare.insert(list);
                    sqlite3_bind_int64(child, 1, action_id);
                    sqlite3_bind_int64(child, 2, nested_list);
                    text_at(child, 3, role);
                    bare.insert(child);
                    insert_list(nested_list, nested);
                }
            }
        };
    for (auto _ : state) {
        for (const auto& bytes : packed) {
            // Room for 8,388,608 bytes, which each inflated entry must fit into. uncompress
            // replaces size with the real length, but the string keeps its full size.
            uLongf size = 8 << 20;
            std::string out(size, '\0');
            uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
            benchmark::DoNotOptimize(out);
        }
        // Takes the write lock up front, after the inflating is done, so the lock covers the
        // inserts alone. One transaction also spares a commit for every row.
        bare.exec("BEGIN IMMEDIATE");
        text_at(profile, 1, world.document.name);
        const auto profile_id = bare.insert(profile);
        for (const auto& entry : world.document.boards) {
            sqlite3_bind_int64(board, 1, profile_id);
            text_at(board, 2, entry.uuid);
            // Here and below, optional fields are dereferenced without a test, so the generated
            // document must have them set: the board's name, icon and page, and each state's name,
            // title, icon and color.
            text_at(board, 3, *entry.name);
            text_at(board, 4, *entry.icon);
            const auto board_id = bare.insert(board);
            sqlite3_bind_int64(page, 1, board_id);
            sqlite3_bind_int(page, 2, entry.page->position);
            bare.insert(page);
            for (const auto& cell : entry.items) {
                sqlite3_bind_int64(item, 1, board_id);
                sqlite3_bind_int(item, 2, cell.row);
                sqlite3_bind_int(item, 3, cell.col);
                const auto item_id = bare.insert(item);
                for (const auto& look : cell.states) {
                    sqlite3_bind_int64(state_row, 1, item_id);
                    text_at(state_row, 2, new_uuid_v4());
                    text_at(state_row, 3, *look.name);
                    const auto state_id = bare.insert(state_row);
                    sqlite3_bind_int64(title, 1, state_id);
                    text_at(title, 2, *look.title->value);
                    text_at(title, 3, "bottom");
                    text_at(title, 4, *look.title->font);
                    text_at(title, 5, *look.title->color);
                    sqlite3_bind_int(title, 6, *look.title->size);
                    bare.insert(title);
                    sqlite3_bind_int64(icon, 1, state_id);
                    text_at(icon, 2, look.icon->path);
                    sqlite3_bind_int(icon, 3, *look.icon->scale);
                    bare.insert(icon);
                    sqlite3_bind_int64(color, 1, state_id);
                    text_at(color, 2, *look.color->value);
                    bare.insert(color);
                }
                for (const auto& press : cell.triggers) {
                    // The list comes before the trigger, which stores its id, and the list's
                    // actions come last.
                    const auto list_id = bare.insert(list);
                    sqlite3_bind_int64(trigger, 1, list_id);
                    sqlite3_bind_int64(trigger, 2, item_id);
                    text_at(trigger, 3, press.type);
                    bare.insert(trigger);
                    insert_list(list_id, press.actions);
                }
                text_at(item_state, 1, R"({"id":1})");
                sqlite3_bind_int64(item_state, 2, item_id);
                bare.insert(item_state);
            }
        }
        bare.exec("COMMIT");
    }
}

// The fixed count becomes part of the reported name, as in "OurExport/iterations:10", which main
// looks up; change both together. Benchmarks run in the order registered, so the exports are
// measured before the import benchmarks add their rows.
BENCHMARK(OurExport)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BareExport)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(OurImport)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BareImport)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    quorvane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints only after the run, when the reporter has seen both benchmarks of the pair.
    reporter.print_ratio("OurExport/iterations:10", "BareExport/iterations:10");
    reporter.print_ratio("OurImport/iterations:10", "BareImport/iterations:10");
    benchmark::Shutdown();
    // A failed removal is ignored, since the results are already printed. The shared database is
    // still open here, as the static World is destroyed after main returns.
    std::error_code ignored;
    fs::remove_all(World::get().root, ignored);
    return 0;
}
