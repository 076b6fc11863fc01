#pragma once

// The schema migrations compiled into the application, in order: each folder of migrations/
// becomes one entry named after the folder, with the text of its up.sql and down.sql.

#include <span>
#include <string_view>

namespace quorvane::migrations {

struct EmbeddedMigration {
    std::string_view name;
    std::string_view up_sql;
    std::string_view down_sql;
};

[[nodiscard]] std::span<const EmbeddedMigration> embedded_migrations();

}  // namespace quorvane::migrations
