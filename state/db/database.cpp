#include "state/db/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kit/overloaded.hpp"
#include "state/db/migration.hpp"

namespace quorvane::state {
namespace {

constexpr std::string_view file_name = "db.sqlite";
// The prefix naming the query layer in the texts of Query and Pool.
constexpr std::string_view query_layer_prefix = "sqlite: ";

bool is_valid_utf8(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = 0;
        std::uint32_t code_point = 0;
        if (lead < 0x80) {
            ++index;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code_point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code_point = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code_point = lead & 0x07;
        } else {
            return false;
        }
        if (index + length > text.size()) return false;
        for (std::size_t offset = 1; offset < length; ++offset) {
            const auto next = static_cast<unsigned char>(text[index + offset]);
            if ((next & 0xC0) != 0x80) return false;
            code_point = (code_point << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000) ||
            (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
            return false;
        }
        index += length;
    }
    return true;
}

// Creates the folder and every missing parent, each readable by the user alone.
std::error_code create_private_directories(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (std::filesystem::path current = folder; !current.empty(); current = current.parent_path()) {
        const auto status = std::filesystem::status(current, error);
        if (status.type() == std::filesystem::file_type::not_found) {
            missing.push_back(current);
            if (current == current.parent_path()) break;
            continue;
        }
        if (error) return error;
        if (!std::filesystem::is_directory(status)) return std::make_error_code(std::errc::not_a_directory);
        break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    }
    return {};
}

// SQLite gives the write-ahead log and shared-memory files the mode of the database file, so
// creating that file private keeps all three private. An existing file is left as it is; a
// failure here is left for SQLite to report when it opens the file.
void create_private_file(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor >= 0) ::close(descriptor);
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
    if (!is_valid_utf8(file.native())) return fail(DatabaseError::InvalidPath{});

    if (auto error = create_private_directories(folder)) return fail(DatabaseError::Io{error});
    std::error_code error;
    // An absolute path starts with "/", so SQLite never reads it as a "file:" URI.
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error) return fail(DatabaseError::Io{error});
    create_private_file(absolute);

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
    return Database{std::move(*pool), WriterConnection(std::move(*writer))};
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
