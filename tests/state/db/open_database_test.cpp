#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "state/db/database_fixture.hpp"

namespace quorvane::state {
namespace {

using testing::query_int;
using testing::quick_pool_options;
using testing::TempDir;

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(OpenDatabaseTest, CreatesMissingNestedFoldersAndPrivateFiles) {
    TempDir root;
    const auto folder = root.path() / "a" / "b" / "c";
    auto database = open_database(folder, quick_pool_options());
    ASSERT_TRUE(database.has_value()) << database.error().text();
    auto written = with_writer_transaction(*database, [](Connection& connection) -> Result<void, QueryError> {
        return connection.execute_batch("INSERT INTO `profile` (`name`) VALUES ('Main');");
    });
    ASSERT_TRUE(written.has_value());

    for (const auto& created : {root.path() / "a", root.path() / "a" / "b", folder}) {
        EXPECT_EQ(mode_of(created), 0700u) << created;
    }
    for (const char* name : {"db.sqlite", "db.sqlite-wal"}) {
        ASSERT_TRUE(std::filesystem::exists(folder / name)) << name;
        EXPECT_EQ(mode_of(folder / name), 0600u) << name;
    }
    // The WAL's index is kept in memory: no file of it for another process to open.
    EXPECT_FALSE(std::filesystem::exists(folder / "db.sqlite-shm"));
}

TEST(OpenDatabaseTest, PathThatIsNotUtf8IsRefusedBeforeAnythingIsCreated) {
    TempDir root;
    const auto folder = root.path() / "bad\xFF\xFEname";
    auto database = open_database(folder, quick_pool_options());
    ASSERT_FALSE(database.has_value());
    EXPECT_TRUE(database.error().is<DatabaseError::InvalidPath>());
    EXPECT_EQ(database.error().text(), "database path is not valid UTF-8");
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

TEST(OpenDatabaseTest, FileThatIsNotADatabaseGivesAClearErrorAndIsLeftUntouched) {
    TempDir root;
    const std::string content(4096, 'x');
    std::ofstream(root.path() / "db.sqlite", std::ios::binary) << content;
    // Such a file never turns into a database: the pool gives up at once rather than waiting out
    // its timeout, which here would outlast the test run.
    PoolOptions patient = quick_pool_options();
    patient.connection_timeout = std::chrono::hours(1);
    auto database = open_database(root.path(), patient);
    ASSERT_FALSE(database.has_value());
    // The connection set-up already reads the file, so the pool never gets a connection.
    EXPECT_TRUE(database.error().is<DatabaseError::Pool>());
    EXPECT_EQ(database.error().text(), "sqlite: timed out waiting for connection: file is not a database");
    EXPECT_EQ(read_file(root.path() / "db.sqlite"), content);
}

TEST(OpenDatabaseTest, FolderBelowARegularFileIsAnIoError) {
    TempDir root;
    std::ofstream(root.path() / "plain") << "x";
    auto database = open_database(root.path() / "plain" / "data", quick_pool_options());
    ASSERT_FALSE(database.has_value());
    EXPECT_TRUE(database.error().is<DatabaseError::Io>());
    EXPECT_EQ(database.error().text(), "io: Not a directory");
}

// A pool that would wait an hour: a failure that comes back at all came at once.
PoolOptions patient_pool_options() {
    PoolOptions patient = quick_pool_options();
    patient.connection_timeout = std::chrono::hours(1);
    return patient;
}

// Runs open_database as an unprivileged user in a child process, so the folder's permissions
// hold even when the tests run as root. Gives the error text, or "opened".
std::string open_as_unprivileged_user(const std::filesystem::path& folder) {
    int channel[2];
    if (::pipe(channel) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        auto database = open_database(folder, patient_pool_options());
        const std::string text = database ? "opened" : database.error().text();
        (void)!::write(channel[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[256];
    for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, count);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// A file that cannot be opened stays so, as one that is not a database does: the failure comes
// at once, with the opening failure's text, and nothing is left behind.
TEST(OpenDatabaseTest, AFileThatCannotBeOpenedFailsAtOnceWithTheOpeningFailure) {
    const std::string cannot_open = "sqlite: timed out waiting for connection: unable to open database file";
    {
        TempDir root;
        std::filesystem::create_directories(root.path() / "db.sqlite" / "inside");
        auto database = open_database(root.path(), patient_pool_options());
        ASSERT_FALSE(database.has_value());
        EXPECT_TRUE(database.error().is<DatabaseError::Pool>());
        EXPECT_EQ(database.error().text(), cannot_open);
        EXPECT_TRUE(std::filesystem::is_directory(root.path() / "db.sqlite" / "inside"));
    }
    {
        TempDir root;
        const auto folder = root.path() / "locked";
        ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
        // The unprivileged user must be able to reach the folder.
        std::filesystem::permissions(root.path(), std::filesystem::perms::all);
        EXPECT_EQ(open_as_unprivileged_user(folder), cannot_open);
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
    {
        TempDir root;
        const auto folder = root.path() / "data";
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        std::filesystem::permissions(root.path(), std::filesystem::perms::all);
        std::ofstream(folder / "db.sqlite") << "";
        ASSERT_EQ(::chmod((folder / "db.sqlite").c_str(), 0000), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        EXPECT_EQ(open_as_unprivileged_user(folder), cannot_open);
    }
}

TEST(OpenDatabaseTest, ReopeningKeepsTheDataAndTheWriterStaysOutOfThePool) {
    TempDir root;
    {
        auto database = open_database(root.path(), quick_pool_options());
        ASSERT_TRUE(database.has_value());
        ASSERT_TRUE(
            with_writer_transaction(*database, [](Connection& connection) -> Result<void, QueryError> {
                return connection.execute_batch("INSERT INTO `profile` (`name`) VALUES ('Main');");
            }));
        EXPECT_EQ(database->pool.size(), 10u);
        EXPECT_EQ(database->pool.idle_count(), 9u);
    }
    auto database = open_database(root.path(), quick_pool_options());
    ASSERT_TRUE(database.has_value());
    auto connection = get_connection(*database);
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(query_int(connection->connection(), "SELECT COUNT(*) FROM `profile`"), 1);
}

TEST(DatabaseErrorTest, TextsOfEveryVariant) {
    struct Case {
        DatabaseError error;
        std::string text;
    };
    const std::vector<Case> cases{
        {DatabaseError::Migration{}, "failed to run migrations"},
        {DatabaseError::Pool{PoolError("unable to open database file")},
         "sqlite: timed out waiting for connection: unable to open database file"},
        {DatabaseError::Query{QueryError::sqlite(26, 26, "file is not a database")},
         "sqlite: file is not a database"},
        {DatabaseError::Io{std::make_error_code(std::errc::permission_denied)}, "io: Permission denied"},
        {DatabaseError::InvalidPath{}, "database path is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.to_domain().text(), "Infrastructure error: " + c.text);
    }
    EXPECT_EQ(cases[0].error.source_text(), "");
    EXPECT_EQ(cases[1].error.source_text(), "timed out waiting for connection: unable to open database file");
}

}  // namespace
}  // namespace quorvane::state
