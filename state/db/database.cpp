#include "state/db/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include <sqlite3.h>

#include "kit/overloaded.hpp"
#include "kit/private_folder.hpp"
#include "kit/utf8.hpp"
#include "state/db/checkpointer.hpp"
#include "state/db/connection.hpp"
#include "state/db/migration.hpp"

namespace quorvane::state {
namespace {

constexpr std::string_view file_name = "db.sqlite";
// The prefix naming the query layer in the texts of Query and Pool.
constexpr std::string_view query_layer_prefix = "sqlite: ";

// SQLite gives the write-ahead log and shared-memory files the mode of the database file, so
// creating that file private keeps all three private. An existing file is left as it is; a
// failure here is left for SQLite to report when it opens the file.
void create_private_file(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor >= 0) ::close(descriptor);
}

bool lasting(const QueryError& error) {
    if (error.kind() != QueryError::Kind::Sqlite) return false;
    const int code = error.code();
    return code == SQLITE_CANTOPEN || code == SQLITE_PERM || code == SQLITE_AUTH || code == SQLITE_NOTADB;
}

// A file SQLite cannot open at all (a folder in its place, no permission) stays so, as a file
// that is not a database does: the pool's retries would only hold start-up back. Gives SQLite's
// own text for such a failure; transient ones (a busy file) are left to the pool.
std::optional<std::string> lasting_open_failure(const std::string& path) {
    auto probe = Connection::open(path);
    if (!probe) return lasting(probe.error()) ? std::optional(probe.error().text()) : std::nullopt;
    if (auto read = probe->execute_batch("PRAGMA schema_version;"); !read && lasting(read.error())) {
        return read.error().text();
    }
    return std::nullopt;
}

}  // namespace

std::string DatabaseError::text() const {
    return std::visit(Overloaded{
                          [](const Migration&) { return std::string("failed to run migrations"); },
                          [](const Pool& e) { return std::string(query_layer_prefix) + e.error.text(); },
                          [](const Query& e) { return std::string(query_layer_prefix) + e.error.text(); },
                          [](const Io& e) { return "io: " + e.code.message(); },
                          [](const InvalidPath&) { return std::string("database path is not valid UTF-8"); },
                      },
                      kind_);
}

std::string DatabaseError::source_text() const {
    return std::visit(Overloaded{
                          [](const Migration&) { return std::string(); },
                          [](const Pool& e) { return e.error.text(); },
                          [](const Query& e) { return e.error.text(); },
                          [](const Io& e) { return e.code.message(); },
                          [](const InvalidPath&) { return std::string(); },
                      },
                      kind_);
}

std::string DatabaseError::debug() const {
    return std::visit(Overloaded{
                          [](const Migration&) { return std::string("Migration"); },
                          [](const Pool& e) { return "Pool(\"" + e.error.text() + "\")"; },
                          [](const Query& e) { return "Query(" + e.error.debug() + ")"; },
                          [](const Io& e) {
                              return "Io { code: " + std::to_string(e.code.value()) + ", message: \"" +
                                     e.code.message() + "\" }";
                          },
                          [](const InvalidPath&) { return std::string("InvalidPath"); },
                      },
                      kind_);
}

domain::DomainError DatabaseError::to_domain() const {
    return domain::DomainError::infrastructure(text(), debug());
}

Result<Database, DatabaseError> open_database(std::filesystem::path folder) {
    return open_database(std::move(folder), PoolOptions{});
}

Result<Database, DatabaseError> open_database(std::filesystem::path folder, const PoolOptions& options) {
    // The path is checked before anything is created, so a refused path leaves no folder behind.
    const std::filesystem::path file = folder / file_name;
    if (!utf8::is_valid(file.native())) return fail(DatabaseError::InvalidPath{});

    if (auto error = create_private_directories(folder)) return fail(DatabaseError::Io{error});
    std::error_code error;
    // An absolute path starts with "/", so SQLite never reads it as a "file:" URI.
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error) return fail(DatabaseError::Io{error});
    create_private_file(absolute);
    if (auto failure = lasting_open_failure(absolute.string())) {
        return fail(DatabaseError::Pool{PoolError(std::move(failure))});
    }

    auto pool = ConnectionPool::build(absolute.string(), options);
    if (!pool) return fail(DatabaseError::Pool{std::move(pool).error()});
    auto writer = pool->get();
    if (!writer) return fail(DatabaseError::Pool{std::move(writer).error()});

    if (auto journal = (*writer)->execute_batch("PRAGMA journal_mode = WAL;"); !journal) {
        return fail(DatabaseError::Query{std::move(journal).error()});
    }
    // The detail of a failed migration is not part of the error.
    if (auto migrated = apply_pending_migrations(writer->connection()); !migrated) {
        return fail(DatabaseError::Migration{});
    }
    auto action_tree = std::make_shared<ChangeWatch>();
    auto checkpoints = std::make_shared<Checkpointer>(*pool);
    if (auto watched = install_action_tree_watch(writer->connection(), action_tree, checkpoints); !watched) {
        return fail(DatabaseError::Query{std::move(watched).error()});
    }
    WriterConnection locked_writer(std::move(*writer));
    checkpoints->finish_under(locked_writer);
    return Database{std::move(*pool), std::move(locked_writer), std::move(action_tree), std::move(checkpoints)};
}

Result<PooledConnection, domain::DomainError> get_connection(const ConnectionPool& pool) {
    auto connection = pool.get();
    if (!connection)
        return fail(DatabaseError(DatabaseError::Pool{std::move(connection).error()}).to_domain());
    return std::move(*connection);
}

Result<PooledConnection, domain::DomainError> get_connection(const Database& database) {
    return get_connection(database.pool);
}

}  // namespace quorvane::state
