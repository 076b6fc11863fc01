#pragma once

// The schema migrations compiled into the application and the procedure that applies the
// pending ones on a connection.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.hpp"
#include "state/db/connection.hpp"
#include "state/db/query_error.hpp"

namespace quorvane::state {

// One migration: its name ("2026-01-02-152221-0000_init"), its scripts and whether it runs
// inside a transaction.
struct SchemaMigration {
    std::string_view name;
    std::string_view up_sql;
    std::string_view down_sql;
    bool run_in_transaction = true;
};

// A migration's name with its version: the part before the first underscore, hyphens removed.
struct MigrationName {
    std::string name;
    std::string version;
};

// A failure of the migration procedure: the migration it concerns (when one) and the
// underlying query failure or reason.
struct MigrationError {
    std::string migration;  // empty for failures of the bookkeeping table
    std::string text;       // the underlying failure's text

    [[nodiscard]] std::string display() const;
};

// Splits a migration name. Fails when no version can be formed: no underscore, an empty part
// before it, or a version that is not made of decimal digits.
[[nodiscard]] Result<MigrationName, MigrationError> parse_migration_name(std::string_view name);
// The version of a name that parses; an empty text when it does not.
[[nodiscard]] std::string migration_version(std::string_view name);

// The two migrations of the schema, in order.
[[nodiscard]] std::span<const SchemaMigration> schema_migrations();

// Creates the bookkeeping table "schema_migrations" when missing, reads the applied versions and
// runs every compiled-in migration not yet recorded, in version order, each in its own
// transaction with its bookkeeping row. Stops at the first failure, leaving the earlier ones
// applied. Returns the versions applied by this call.
[[nodiscard]] Result<std::vector<std::string>, MigrationError> apply_pending_migrations(
    Connection& connection);
// The same over a given list of migrations (tests use it to run a failing script).
[[nodiscard]] Result<std::vector<std::string>, MigrationError> apply_pending_migrations(
    Connection& connection, std::span<const SchemaMigration> migrations);

}  // namespace quorvane::state
