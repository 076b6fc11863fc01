/*
 * Brings the schema up to date on one connection: it makes sure the bookkeeping table exists,
 * reads the versions recorded there and runs the scripts whose versions are absent, in version
 * order. Names are parsed into versions first, and that version string is the sort key as well as
 * the value compared and stored. Script and row go through one helper, so a version is recorded
 * only after its script has run. The connection must arrive with no transaction open, because
 * begin_transaction refuses a second one.
 */
#include "state/db/migration.hpp"

#include <algorithm>

#include "migrations/embedded_migrations.hpp"
#include "state/sql/run.hpp"
#include "state/sql/statements.hpp"

namespace quorvane::state {
namespace {

constexpr std::string_view create_bookkeeping_table =
    "CREATE TABLE IF NOT EXISTS `schema_migrations` ("
    "`version` VARCHAR(50) PRIMARY KEY NOT NULL, "
    "`run_on` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)";

// The bookkeeping statements run once at start-up, so the writer does not keep them prepared.
sql::Query run_once(sql::Query query) {
    query.reuse = sql::Reuse::EveryRun;
    return query;
}

std::vector<SchemaMigration> build_schema_migrations() {
    std::vector<SchemaMigration> list;
    for (const auto& embedded : migrations::embedded_migrations()) {
        list.push_back(SchemaMigration{embedded.name, embedded.up_sql, embedded.down_sql, true});
    }
    return list;
}

MigrationError failure(std::string_view migration, const QueryError& error) {
    return MigrationError{std::string(migration), error.text()};
}

Result<std::vector<std::string>, MigrationError> read_applied_versions(Connection& connection) {
    auto versions =
        sql::fetch_all(connection, run_once(sql::migrations::applied_versions()), sql::decode_version_row);
    if (!versions) return fail(failure({}, versions.error()));
    return std::move(*versions);
}

// Opens no transaction itself. When the caller has one open, script and row commit or vanish
// together; without one, a failed insert leaves a script that has run but is not recorded.
Result<void, QueryError> run_up_script(Connection& connection, const SchemaMigration& migration,
                                       const std::string& version) {
    if (auto ran = connection.execute_batch(migration.up_sql); !ran) return ran;
    auto recorded = sql::execute_query(connection, run_once(sql::migrations::insert_version(version)));
    if (!recorded) return fail(std::move(recorded).error());
    return {};
}

}  // namespace

std::string MigrationError::display() const {
    if (migration.empty()) return "failed to run migrations: " + text;
    return "failed to run migration " + migration + ": " + text;
}

// For "2026-01-02-152221-0000_init" the part before the first underscore loses its hyphens and
// gives "202601021522210000". Later underscores belong to the descriptive part and are never
// looked at.
Result<MigrationName, MigrationError> parse_migration_name(std::string_view name) {
    const auto underscore = name.find('_');
    if (underscore == std::string_view::npos) {
        return fail(MigrationError{std::string(name), "migration name has no version: no underscore"});
    }
    std::string version;
    for (char c : name.substr(0, underscore)) {
        if (c == '-') continue;
        if (c < '0' || c > '9') {
            return fail(MigrationError{std::string(name), "migration version is not made of decimal digits"});
        }
        version += c;
    }
    // Names such as "_init" or "--_init" end here, since skipped hyphens add nothing to the
    // version.
    if (version.empty())
        return fail(MigrationError{std::string(name), "migration name has an empty version"});
    return MigrationName{std::string(name), std::move(version)};
}

std::string migration_version(std::string_view name) {
    auto parsed = parse_migration_name(name);
    return parsed ? std::move(parsed->version) : std::string();
}

std::span<const SchemaMigration> schema_migrations() {
    // Built on the first call and kept until the program ends, so the returned span and the
    // pointers taken into it stay valid.
    static const std::vector<SchemaMigration> list = build_schema_migrations();
    return list;
}

Result<std::vector<std::string>, MigrationError> apply_pending_migrations(Connection& connection) {
    return apply_pending_migrations(connection, schema_migrations());
}

Result<std::vector<std::string>, MigrationError> apply_pending_migrations(
    Connection& connection, std::span<const SchemaMigration> migrations) {
    if (auto created = connection.execute_batch(create_bookkeeping_table); !created) {
        return fail(failure({}, created.error()));
    }
    auto applied = read_applied_versions(connection);
    if (!applied) return fail(std::move(applied).error());

    struct Pending {
        const SchemaMigration* migration;
        std::string version;
    };
    std::vector<Pending> pending;
    // Every name is parsed before any script runs, so one malformed name stops the call with the
    // schema scripts untouched.
    for (const SchemaMigration& migration : migrations) {
        auto parsed = parse_migration_name(migration.name);
        if (!parsed) return fail(std::move(parsed).error());
        // Versions recorded by a newer build are not ours to judge; they are left alone.
        if (std::find(applied->begin(), applied->end(), parsed->version) != applied->end()) continue;
        pending.push_back(Pending{&migration, std::move(parsed->version)});
    }
    // Versions compare as text, which matches numeric order only for equal lengths: "10" sorts
    // before "9". Equal versions keep their order in the list.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& left, const Pending& right) { return left.version < right.version; });

    std::vector<std::string> versions;
    for (const Pending& next : pending) {
        const SchemaMigration& migration = *next.migration;
        // Without a transaction, statements that ran before a failure stay in effect, and the
        // unrecorded script starts again from its first statement on the next call.
        if (!migration.run_in_transaction) {
            if (auto ran = run_up_script(connection, migration, next.version); !ran) {
                return fail(failure(migration.name, ran.error()));
            }
            versions.push_back(next.version);
            continue;
        }
        if (auto begun = connection.begin_transaction(); !begun)
            return fail(failure(migration.name, begun.error()));
        // The rollback removes whatever the script had already changed, so the next call can retry
        // it from the start. Its own result is dropped because the script's error is the one to
        // report.
        if (auto ran = run_up_script(connection, migration, next.version); !ran) {
            (void)connection.rollback_transaction();
            return fail(failure(migration.name, ran.error()));
        }
        // No rollback is needed here: commit_transaction already rolls back a transaction that a
        // failed COMMIT leaves open.
        if (auto committed = connection.commit_transaction(); !committed) {
            return fail(failure(migration.name, committed.error()));
        }
        versions.push_back(next.version);
    }
    return versions;
}

}  // namespace quorvane::state
