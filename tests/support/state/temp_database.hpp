#pragma once

// A real database file with the whole schema in a fresh temporary folder, for repository tests:
// one pooled connection to run statements on, raw SQL for rows the application would never write,
// and a counter of the statements a call sends.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "state/db/connection.hpp"
#include "state/db/database.hpp"

namespace quorvane::testing {

class TempDatabase {
public:
    TempDatabase() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-state-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
        folder_ = pattern;
        state::PoolOptions options;
        options.max_size = 3;
        options.connection_timeout = std::chrono::milliseconds(5'000);
        auto opened = state::open_database(folder_, options);
        if (!opened) throw std::runtime_error("cannot open the test database: " + opened.error().text());
        database_.emplace(std::move(*opened));
        auto connection = state::get_connection(*database_);
        if (!connection)
            throw std::runtime_error("cannot check out a connection: " + connection.error().text());
        connection_.emplace(std::move(*connection));
    }

    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    ~TempDatabase() {
        connection_.reset();
        database_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    [[nodiscard]] state::Connection& connection() { return connection_->connection(); }
    [[nodiscard]] const state::Database& database() const { return *database_; }

    // Runs SQL directly, as a damaged or foreign file would hold it.
    void execute(std::string_view sql) {
        if (auto done = connection().execute_batch(sql); !done) {
            throw std::runtime_error("statement failed: " + done.error().text());
        }
    }

private:
    std::filesystem::path folder_;
    std::optional<state::Database> database_;
    std::optional<state::PooledConnection> connection_;
};

// Records the text of every statement the connection starts while it lives.
class StatementLog {
public:
    explicit StatementLog(state::Connection& connection) : connection_(connection) {
        connection_.set_trace([this](std::string_view sql) { statements_.emplace_back(sql); });
    }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;
    ~StatementLog() { connection_.set_trace({}); }

    [[nodiscard]] std::size_t count() const { return statements_.size(); }
    [[nodiscard]] const std::vector<std::string>& statements() const { return statements_; }

private:
    state::Connection& connection_;
    std::vector<std::string> statements_;
};

}  // namespace quorvane::testing
