#pragma once

// Shared helpers of the statement kit's tests: bind lists as text, and a fresh database file
// with the real schema.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/db/connection.hpp"
#include "state/db/migration.hpp"
#include "state/sql/query.hpp"

namespace quorvane::state::sql::testing {

// 7 for a 32-bit integer, 1L for a 64-bit one, true/false, 'text', NULL; joined by ", ".
inline std::string render_binds(const std::vector<SqlValue>& binds) {
    std::string out;
    for (const SqlValue& value : binds) {
        if (!out.empty()) out += ", ";
        if (std::holds_alternative<std::monostate>(value)) out += "NULL";
        if (const auto* number = std::get_if<std::int32_t>(&value)) out += std::to_string(*number);
        if (const auto* number = std::get_if<std::int64_t>(&value)) out += std::to_string(*number) + "L";
        if (const auto* flag = std::get_if<bool>(&value)) out += *flag ? "true" : "false";
        if (const auto* text = std::get_if<std::string>(&value)) out += "'" + *text + "'";
    }
    return out;
}

// A database file in its own temporary folder, migrated, with foreign keys on as every
// connection of the application has them.
class SchemaDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("quorvane-sql-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        auto opened = Connection::open((folder_ / "db.sqlite").string());
        ASSERT_TRUE(opened) << opened.error().text();
        connection_.emplace(std::move(*opened));
        auto migrated = apply_pending_migrations(*connection_);
        ASSERT_TRUE(migrated) << migrated.error().display();
        ASSERT_TRUE(connection_->execute_batch("PRAGMA foreign_keys = ON;"));
    }

    void TearDown() override {
        connection_.reset();
        std::filesystem::remove_all(folder_);
    }

    Connection& db() { return *connection_; }

    // Runs fixture SQL that is not under test.
    void exec(const std::string& sql) {
        auto done = db().execute_batch(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().text();
    }

private:
    std::filesystem::path folder_;
    std::optional<Connection> connection_;
};

}  // namespace quorvane::state::sql::testing
