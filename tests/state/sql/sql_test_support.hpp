#pragma once

// Shared helpers of the statement kit's tests: bind lists as text, and a fresh database file
// with the real schema.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/db/connection.hpp"
#include "state/sql/query.hpp"
#include "support/state/temp_database.hpp"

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

// A migrated database file in its own temporary folder, on a pooled connection: foreign keys on
// as every connection of the application has them.
class SchemaDatabase : public ::testing::Test {
protected:
    Connection& db() { return database_.connection(); }

    // Runs fixture SQL that is not under test.
    void exec(const std::string& sql) {
        auto done = db().execute_batch(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().text();
    }

private:
    quorvane::testing::TempDatabase database_;
};

}  // namespace quorvane::state::sql::testing
