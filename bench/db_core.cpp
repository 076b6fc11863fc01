// The database core beside the bare SQLite C API, statement for statement: one small write
// inside a writer transaction and one read by id on a pooled connection. Prints the ratio of
// each pair at the end.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "state/db/database.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::state;

constexpr int seeded_rows = 1000;
constexpr std::string_view insert_sql = "INSERT INTO `profile` (`name`) VALUES (?)";
constexpr std::string_view select_sql =
    "SELECT `profile`.`id`, `profile`.`name` FROM `profile` WHERE (`profile`.`id` = ?)";

// One private folder for the whole run, removed when the run ends.
const std::filesystem::path& run_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return std::filesystem::path(pattern);
    }();
    return folder;
}

std::filesystem::path make_folder(const char* name) { return run_folder() / name; }

Result<void, QueryError> insert_profile(Connection& connection, std::string_view name) {
    auto statement = connection.prepare_cached(insert_sql);
    if (!statement) return fail(statement.error());
    statement->bind_text(1, name);
    return statement->execute();
}

// One read by id through the statement cache, both columns taken out of the row.
void read_profile(benchmark::State& state, Connection& connection, int id) {
    auto statement = connection.prepare_cached(select_sql);
    statement->bind_int32(1, id % seeded_rows + 1);
    auto stepped = statement->step();
    if (!stepped || !*stepped) state.SkipWithError("no row");
    benchmark::DoNotOptimize(statement->column_int32(0));
    benchmark::DoNotOptimize(statement->column_text(1));
}

Database& our_database() {
    static Database database = [] {
        auto opened = open_database(make_folder("ours"));
        if (!opened) throw std::runtime_error(opened.error().text());
        auto seeded =
            with_writer_transaction(*opened, [](Connection& connection) -> Result<void, QueryError> {
                for (int row = 0; row < seeded_rows; ++row) {
                    if (auto ran = insert_profile(connection, "seed"); !ran) return ran;
                }
                return {};
            });
        if (!seeded) throw std::runtime_error(seeded.error().text());
        return std::move(*opened);
    }();
    return database;
}

// A bare connection with the same pragmas, on a file of the same schema and rows.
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
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(handle, insert_sql.data(), static_cast<int>(insert_sql.size()), &insert, nullptr);
        for (int row = 0; row < seeded_rows; ++row) {
            sqlite3_bind_text(insert, 1, "seed", 4, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        return handle;
    }();
    return database;
}

void OurWrite(benchmark::State& state) {
    Database& database = our_database();
    for (auto _ : state) {
        auto result = with_writer_transaction(
            database, [](Connection& connection) { return insert_profile(connection, "bench"); });
        if (!result) state.SkipWithError(result.error().text().c_str());
    }
}

void BareWrite(benchmark::State& state) {
    sqlite3* database = bare_database();
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(database, insert_sql.data(), static_cast<int>(insert_sql.size()), &insert, nullptr);
    for (auto _ : state) {
        sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_text(insert, 1, "bench", 5, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        if (sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            state.SkipWithError("commit");
    }
    sqlite3_finalize(insert);
}

// Check-out (with its SELECT 1 test), read, release: what a reader pays per call.
void OurReadWithCheckout(benchmark::State& state) {
    Database& database = our_database();
    int id = 0;
    for (auto _ : state) {
        auto connection = get_connection(database);
        if (!connection) {
            state.SkipWithError(connection.error().text().c_str());
            break;
        }
        read_profile(state, connection->connection(), id++);
    }
}

// The read alone on a connection already checked out.
void OurRead(benchmark::State& state) {
    Database& database = our_database();
    auto connection = get_connection(database);
    int id = 0;
    for (auto _ : state) {
        read_profile(state, connection->connection(), id++);
    }
}

void BareRead(benchmark::State& state) {
    sqlite3* database = bare_database();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(database, select_sql.data(), static_cast<int>(select_sql.size()), &select, nullptr);
    int id = 0;
    for (auto _ : state) {
        sqlite3_bind_int(select, 1, id % seeded_rows + 1);
        if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("no row");
        benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        benchmark::DoNotOptimize(std::string(text, sqlite3_column_bytes(select, 1)));
        sqlite3_reset(select);
        sqlite3_clear_bindings(select);
        ++id;
    }
    sqlite3_finalize(select);
}

BENCHMARK(OurWrite);
BENCHMARK(BareWrite);
BENCHMARK(OurRead);
BENCHMARK(OurReadWithCheckout);
BENCHMARK(BareRead);

// Keeps the time per iteration of every run so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.iterations > 0) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // With --benchmark_repetitions the medians are compared.
    auto time_of = [&](const std::string& name) {
        if (auto found = reporter.times.find(name + "_median"); found != reporter.times.end())
            return found->second;
        auto found = reporter.times.find(name);
        return found != reporter.times.end() ? found->second : 0.0;
    };
    auto ratio = [&](const char* ours, const char* bare) {
        const double our_time = time_of(ours);
        const double bare_time = time_of(bare);
        if (our_time <= 0 || bare_time <= 0) return;
        std::printf("%-22s / %-10s = %.3fx (target <= 1.3x)\n", ours, bare, our_time / bare_time);
    };
    ratio("OurWrite", "BareWrite");
    ratio("OurRead", "BareRead");
    ratio("OurReadWithCheckout", "BareRead");
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(run_folder(), ignored);
    return 0;
}
