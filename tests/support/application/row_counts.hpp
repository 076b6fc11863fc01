#pragma once

// Counting queries over a test database, to tell what a service left behind.

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "support/application/run_task.hpp"
#include "support/state/temp_database.hpp"

namespace quorvane::testing {

// The one number a counting query gives.
inline std::int64_t count_rows(TempDatabase& database, std::string_view sql) {
    auto statement = must(database.connection().prepare(sql));
    if (!must(statement.step())) throw std::runtime_error("the query gave no row");
    return statement.column_int64(0);
}

// Action lists that no trigger, event or parent action names any more.
inline std::int64_t unreachable_action_lists(TempDatabase& database) {
    return count_rows(
        database,
        "SELECT COUNT(*) FROM `action_list` AS l WHERE NOT EXISTS (SELECT 1 FROM `trigger` AS t WHERE "
        "t.`action_list_id` = l.`id`) AND NOT EXISTS (SELECT 1 FROM `event` AS e WHERE e.`action_list_id` = "
        "l.`id`) AND NOT EXISTS (SELECT 1 FROM `action_child_list` AS c WHERE c.`action_list_id` = l.`id`)");
}

}  // namespace quorvane::testing
