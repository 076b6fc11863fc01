// The database core beside the bare SQLite C API, statement for statement: one write and one read
// by id the way the repositories run them (the statement kit composes the query, the connection's
// cache prepares it, the row reader decodes the row, a read checks its connection out of the pool),
// and the same statements sent by hand. Each benchmark runs several times, interleaved with the
// others; the ratios of the medians are printed at the end.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "state/db/database.hpp"
#include "state/repositories/sqlite_event_repository.hpp"
#include "state/sql/statements.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::state;

constexpr int seeded_rows = 1000;

// The texts as the statement kit writes them, so both sides send exactly the same SQL.
const std::string& insert_sql() {
    static const std::string text = sql::event_groups::insert("bench", true).text;
    return text;
}
const std::string& select_sql() {
    static const std::string text = sql::event_groups::find_by_id(1).text;
    return text;
}
// The pool's check-out test, which every read pays.
constexpr std::string_view checkout_sql = "SELECT 1";

// One private folder for the whole run, removed when the run ends.
const std::filesystem::path& run_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return std::filesystem::path(pattern);
    }();
    return folder;
}

std::filesystem::path make_folder(const char* name) {
    return run_folder() / name;
}

int row_id(int iteration) {
    return iteration % seeded_rows + 1;
}

Database& our_database() {
    static Database database = [] {
        auto opened = open_database(make_folder("ours"));
        if (!opened) throw std::runtime_error(opened.error().text());
        auto seeded =
            with_writer_transaction(*opened, [](Connection& connection) -> Result<void, domain::DomainError> {
                const SqliteEventGroupRepository groups;
                for (int row = 0; row < seeded_rows; ++row) {
                    if (auto inserted = groups.insert(connection, "seed"); !inserted)
                        return fail(std::move(inserted.error()));
                }
                return {};
            });
        if (!seeded) throw std::runtime_error(seeded.error().text());
        return std::move(*opened);
    }();
    return database;
}

sqlite3_stmt* prepare(sqlite3* database, std::string_view text) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, text.data(), static_cast<int>(text.size()), &statement, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(database));
    return statement;
}

// A bare connection with the pool's pragmas, on a file of the same schema and rows.
sqlite3* bare_database() {
    static sqlite3* database = [] {
        const auto folder = make_folder("bare");
        {
            auto opened = open_database(folder);
            if (!opened) throw std::runtime_error(opened.error().text());
        }
        sqlite3* handle = nullptr;
        sqlite3_open_v2((folder / "db.sqlite").c_str(), &handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr);
        sqlite3_exec(handle,
                     "PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = prepare(handle, insert_sql());
        for (int row = 0; row < seeded_rows; ++row) {
            sqlite3_bind_text(insert, 1, "seed", 4, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, 1);
            while (sqlite3_step(insert) == SQLITE_ROW) {
            }
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        return handle;
    }();
    return database;
}

// The row as the repositories hand it out: id, an owned copy of the name, the flag.
void take_group_row(sqlite3_stmt* statement) {
    benchmark::DoNotOptimize(sqlite3_column_int(statement, 0));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    benchmark::DoNotOptimize(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, 1))));
    benchmark::DoNotOptimize(sqlite3_column_int(statement, 2) != 0);
}

// BEGIN, INSERT ... RETURNING through the repository, COMMIT, behind the writer lock.
void OurWrite(benchmark::State& state) {
    Database& database = our_database();
    const SqliteEventGroupRepository groups;
    const std::string name = "bench";
    for (auto _ : state) {
        auto result = with_writer_transaction(
            database, [&](Connection& connection) { return groups.insert(connection, name); });
        if (!result) {
            state.SkipWithError(result.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(result->id);
    }
}

void BareWrite(benchmark::State& state) {
    sqlite3* database = bare_database();
    sqlite3_stmt* insert = prepare(database, insert_sql());
    sqlite3_stmt* begin = prepare(database, "BEGIN");
    sqlite3_stmt* commit = prepare(database, "COMMIT");
    for (auto _ : state) {
        sqlite3_step(begin);
        sqlite3_reset(begin);
        sqlite3_bind_text(insert, 1, "bench", 5, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, 1);
        if (sqlite3_step(insert) != SQLITE_ROW) state.SkipWithError("insert failed");
        take_group_row(insert);
        sqlite3_reset(insert);
        if (sqlite3_step(commit) != SQLITE_DONE) state.SkipWithError("commit failed");
        sqlite3_reset(commit);
    }
    sqlite3_finalize(commit);
    sqlite3_finalize(begin);
    sqlite3_finalize(insert);
}

// What a reader pays per call: check-out (with its test statement), the read by id, release.
void OurRead(benchmark::State& state) {
    Database& database = our_database();
    const SqliteEventGroupRepository groups;
    int iteration = 0;
    for (auto _ : state) {
        auto connection = get_connection(database);
        if (!connection) {
            state.SkipWithError(connection.error().text().c_str());
            break;
        }
        auto found = groups.find_by_id(connection->connection(), row_id(iteration++));
        if (!found || !*found) {
            state.SkipWithError("no row");
            break;
        }
        benchmark::DoNotOptimize((*found)->id);
    }
}

// The same two statements by hand: the check-out test, then the read.
void BareRead(benchmark::State& state) {
    sqlite3* database = bare_database();
    sqlite3_stmt* test = prepare(database, checkout_sql);
    sqlite3_stmt* select = prepare(database, select_sql());
    int iteration = 0;
    for (auto _ : state) {
        if (sqlite3_step(test) != SQLITE_ROW) state.SkipWithError("test failed");
        sqlite3_reset(test);
        sqlite3_bind_int(select, 1, row_id(iteration++));
        if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("no row");
        take_group_row(select);
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_finalize(test);
}

// The read alone on a connection already checked out.
void OurReadOnHeldConnection(benchmark::State& state) {
    Database& database = our_database();
    const SqliteEventGroupRepository groups;
    auto connection = get_connection(database);
    if (!connection) {
        state.SkipWithError(connection.error().text().c_str());
        return;
    }
    int iteration = 0;
    for (auto _ : state) {
        auto found = groups.find_by_id(connection->connection(), row_id(iteration++));
        if (!found || !*found) {
            state.SkipWithError("no row");
            break;
        }
        benchmark::DoNotOptimize((*found)->id);
    }
}

void BareReadOnHeldConnection(benchmark::State& state) {
    sqlite3* database = bare_database();
    sqlite3_stmt* select = prepare(database, select_sql());
    int iteration = 0;
    for (auto _ : state) {
        sqlite3_bind_int(select, 1, row_id(iteration++));
        if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("no row");
        take_group_row(select);
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
}

BENCHMARK(OurWrite);
BENCHMARK(BareWrite);
BENCHMARK(OurRead);
BENCHMARK(BareRead);
BENCHMARK(OurReadOnHeldConnection);
BENCHMARK(BareReadOnHeldConnection);

// Keeps the median time per iteration of every benchmark so the ratios can follow the table.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            repetitions = run.repetitions;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
    std::int64_t repetitions = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Several runs of each, interleaved, so that a change of load on the machine falls on both
    // sides of a ratio alike; only their statistics are shown. Flags given on the command line
    // come later and win.
    std::vector<char*> arguments(argv, argv + argc);
    std::string defaults[] = {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true"};
    for (std::string& flag : defaults) arguments.insert(arguments.begin() + 1, flag.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* ours, const char* bare) {
        const auto our_time = reporter.medians.find(ours);
        const auto bare_time = reporter.medians.find(bare);
        if (our_time == reporter.medians.end() || bare_time == reporter.medians.end() ||
            bare_time->second <= 0)
            return;
        std::printf("%-24s / %-25s = %.3fx (medians of %lld runs; target <= 1.3x)\n", ours, bare,
                    our_time->second / bare_time->second, static_cast<long long>(reporter.repetitions));
    };
    ratio("OurWrite", "BareWrite");
    ratio("OurRead", "BareRead");
    ratio("OurReadOnHeldConnection", "BareReadOnHeldConnection");
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(run_folder(), ignored);
    return 0;
}
