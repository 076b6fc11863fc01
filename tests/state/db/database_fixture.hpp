#pragma once

// A fresh folder under the system temp dir for each test, removed afterwards, and pool limits
// short enough that waiting tests finish quickly.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "state/db/database.hpp"

namespace quorvane::state::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-db-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline PoolOptions quick_pool_options() {
    PoolOptions options;
    options.connection_timeout = std::chrono::milliseconds(300);
    options.retry_interval = std::chrono::milliseconds(10);
    return options;
}

// Prepares one statement and steps to its first row; a test failure when there is none.
inline std::optional<Statement> first_row(Connection& connection, std::string_view sql) {
    auto statement = connection.prepare(sql);
    EXPECT_TRUE(statement.has_value()) << (statement ? "" : statement.error().text());
    if (!statement) return std::nullopt;
    auto stepped = statement->step();
    EXPECT_TRUE(stepped.has_value() && *stepped) << sql;
    if (!stepped || !*stepped) return std::nullopt;
    return std::move(*statement);
}

// Runs one statement giving one integer (or NULL as -1).
inline std::int64_t query_int(Connection& connection, std::string_view sql) {
    auto row = first_row(connection, sql);
    if (!row) return -2;
    return row->column_is_null(0) ? -1 : row->column_int64(0);
}

inline std::string query_text(Connection& connection, std::string_view sql) {
    auto row = first_row(connection, sql);
    return row ? row->column_text(0) : std::string();
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_database(folder.path(), quick_pool_options());
        ASSERT_TRUE(opened.has_value()) << opened.error().text();
        database.emplace(std::move(*opened));
    }

    TempDir folder;
    std::optional<Database> database;
};

}  // namespace quorvane::state::testing
