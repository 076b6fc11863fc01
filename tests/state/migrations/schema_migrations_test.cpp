/*
 * Checks the schema migrations against a real SQLite file: which tables, columns, indexes and
 * bookkeeping rows they leave, what a run does when some or all versions are already recorded, and
 * what remains after a script fails. The base fixture opens a database file and turns on foreign
 * keys before any migration runs. Results are read back with plain SQL on the same connection that
 * applied the migrations. A derived fixture applies the full schema and adds parent rows, so its
 * tests can go straight to statements that are refused or that cascade. The parsing of migration
 * names is tested without a database.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "state/db/database_fixture.hpp"
#include "state/db/migration.hpp"

namespace quorvane::state {
namespace {

using testing::query_int;
using testing::TempDir;

// Runs one query and collects a single column as text, in the order the rows arrive. A failed
// prepare marks the test as failed and gives an empty vector; a failed step ends the loop with the
// rows read so far. EXPECT is used because gtest's ASSERT macros need a function that returns
// void.
std::vector<std::string> column_strings(Connection& connection, std::string_view sql, int column = 0) {
    std::vector<std::string> values;
    auto statement = connection.prepare(sql);
    EXPECT_TRUE(statement.has_value()) << (statement ? "" : statement.error().text());
    if (!statement) return values;
    while (true) {
        auto stepped = statement->step();
        EXPECT_TRUE(stepped.has_value());
        // Two different ends meet here: an empty result is a failed step, while a result holding
        // false means there are no more rows.
        if (!stepped || !*stepped) break;
        values.push_back(statement->column_text(column));
    }
    return values;
}

class MigrationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Connection::open((folder.path() / "db.sqlite").string());
        ASSERT_TRUE(opened.has_value());
        connection.emplace(std::move(*opened));
        ASSERT_TRUE(connection->execute_batch("PRAGMA foreign_keys = ON;"));
    }

    // A failed ASSERT returns from this helper only. The calling test is marked as failed but
    // carries on with its next statement.
    void run(std::string_view sql) {
        auto ran = connection->execute_batch(sql);
        ASSERT_TRUE(ran.has_value()) << sql << ": " << ran.error().text();
    }
    // Runs SQL that has to be refused and returns the error text for comparison. If the SQL
    // succeeds, the test is marked as failed and the empty string returned cannot equal the
    // non-empty messages that callers expect.
    std::string fails(std::string_view sql) {
        auto ran = connection->execute_batch(sql);
        EXPECT_FALSE(ran.has_value()) << sql;
        return ran ? "" : ran.error().text();
    }

    TempDir folder;
    // Empty until SetUp has opened the file. Members are destroyed in reverse order, so the
    // connection goes before the folder that holds its file.
    std::optional<Connection> connection;
};

TEST_F(MigrationsTest, FreshFileGetsEveryTableColumnIndexAndOneBookkeepingRowPerMigration) {
    auto applied = apply_pending_migrations(*connection);
    ASSERT_TRUE(applied.has_value()) << applied.error().display();
    // The result lists the versions applied by this run, oldest first, in the form without hyphens
    // that is also stored in the bookkeeping table.
    EXPECT_EQ(*applied, (std::vector<std::string>{"202601021522210000", "202607220000"}));

    // Columns are given in declaration order because the query below sorts by cid, so a moved
    // column fails the test just as a missing one does.
    const std::map<std::string, std::vector<std::string>> tables{
        {"profile", {"id", "name"}},
        {"board", {"id", "profile_id", "uuid", "name", "icon"}},
        {"page", {"board_id", "position"}},
        {"item", {"id", "board_id", "row", "col", "state"}},
        {"title", {"state_id", "font", "title", "align", "color", "size"}},
        {"icon", {"id", "state_id", "position", "path", "version", "color", "scale", "mode"}},
        {"color", {"state_id", "color"}},
        {"action", {"id", "uuid", "action_list_id", "type", "group", "position", "settings", "enabled"}},
        {"plugin", {"id", "name", "settings"}},
        {"style",
         {"profile_id", "spacing", "item_border", "item_border_color", "item_border_radius",
          "item_background_color", "item_background_image", "background_image", "background_color"}},
        {"layout", {"profile_id", "rows", "cols"}},
        {"state", {"id", "uuid", "item_id", "title"}},
        {"trigger", {"id", "action_list_id", "item_id", "type"}},
        {"event_group", {"id", "name", "enabled"}},
        {"queue", {"id", "name"}},
        {"event",
         {"id", "action_list_id", "item_id", "event_group_id", "queue_id", "name", "enabled", "settings"}},
        {"event_source", {"id", "event_id", "group", "type", "settings"}},
        {"action_list", {"id"}},
        {"action_child_list", {"id", "action_id", "action_list_id", "role"}},
        {"client", {"id", "uuid", "name", "profile_id", "board_id"}},
        {"variable", {"id", "uuid", "name", "type", "persistent", "value"}},
        {"schema_migrations", {"version", "run_on"}},
    };
    // SQLite creates sqlite_sequence by itself when a table uses AUTOINCREMENT, so it is left out
    // of the count.
    auto names =
        column_strings(*connection,
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' "
                       "ORDER BY name");
    EXPECT_EQ(names.size(), 22u);  // twenty-one schema tables and the bookkeeping table
    for (const auto& [table, columns] : tables) {
        EXPECT_EQ(
            column_strings(*connection, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid"),
            columns)
            << table;
    }
    // Indexes that SQLite builds for UNIQUE and PRIMARY KEY constraints have a NULL sql column.
    // The filter keeps just those made by a CREATE INDEX statement.
    EXPECT_EQ(column_strings(
                  *connection,
                  "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
              (std::vector<std::string>{"event_source_index_group_type", "icon_index_state_id_position",
                                        "item_index_board_id_row_col", "trigger_index_item_id_type",
                                        "variable_index_name_nocase"}));
    EXPECT_EQ(column_strings(*connection, "SELECT `version` FROM `schema_migrations` ORDER BY `version`"),
              (std::vector<std::string>{"202601021522210000", "202607220000"}));
    EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM `schema_migrations` WHERE `run_on` IS NOT NULL"),
              2);
}

// The row dated 2999 is a version that the table knows but the migration list does not. It must
// neither raise an error nor be removed, and the second run has to report an empty list.
TEST_F(MigrationsTest, SecondRunChangesNothingAndAnUnknownRecordedVersionIsIgnored) {
    ASSERT_TRUE(apply_pending_migrations(*connection));
    run("INSERT INTO `schema_migrations` (`version`, `run_on`) VALUES ('29990101', '2999-01-01 00:00:00');");
    // Joining version and timestamp into one string lets the later comparison catch a rewritten
    // run_on as well as an added or lost row.
    const auto before = column_strings(
        *connection, "SELECT `version` || '@' || `run_on` FROM `schema_migrations` ORDER BY 1");
    auto again = apply_pending_migrations(*connection);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(column_strings(*connection,
                             "SELECT `version` || '@' || `run_on` FROM `schema_migrations` ORDER BY 1"),
              before);
}

TEST_F(MigrationsTest, FileAtTheFirstVersionGetsOnlyTheVariableTable) {
    // Applying a list cut to its first entry produces a database without the variable table. The
    // later call without a list then has just the second migration left to run.
    auto first = schema_migrations().subspan(0, 1);
    ASSERT_TRUE(apply_pending_migrations(*connection, first));
    // This row shows that the upgrade keeps existing data; it is counted again after the second
    // migration.
    run("INSERT INTO `profile` (`name`) VALUES ('Kept');");
    EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'variable'"), 0);
    auto applied = apply_pending_migrations(*connection);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(*applied, std::vector<std::string>{"202607220000"});
    EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'variable'"), 1);
    EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM `profile`"), 1);
    EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM `schema_migrations`"), 2);
}

// The bad script creates `half` before its INSERT hits a missing table, so the absence of `half`
// shows that the statements before the failure were undone too. The migration before it keeps both
// its table and its row, and the one after it leaves no table.
TEST_F(MigrationsTest, ScriptFailingPartWayLeavesNoTraceAndStopsLaterMigrations) {
    const std::vector<SchemaMigration> list{
        {"2020-01-01_good", "CREATE TABLE good (id INTEGER);", "", true},
        {"2020-01-02_bad", "CREATE TABLE half (id INTEGER); INSERT INTO missing VALUES (1);", "", true},
        {"2020-01-03_later", "CREATE TABLE later (id INTEGER);", "", true},
    };
    auto applied = apply_pending_migrations(*connection, list);
    ASSERT_FALSE(applied.has_value());
    // The error carries the full migration name, while the bookkeeping table stores the parsed
    // version: 2020-01-01_good is recorded as 20200101.
    EXPECT_EQ(applied.error().migration, "2020-01-02_bad");
    EXPECT_EQ(applied.error().text, "no such table: missing");
    EXPECT_EQ(
        column_strings(*connection, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
        (std::vector<std::string>{"good", "schema_migrations"}));
    EXPECT_EQ(column_strings(*connection, "SELECT `version` FROM `schema_migrations`"),
              std::vector<std::string>{"20200101"});
    // An open transaction here would swallow whatever is run next on this connection.
    EXPECT_FALSE(connection->in_transaction());
}

// The list is passed in reverse, so the versions returned show that sorting goes by version and
// not by position. That list is what proves the order, because SQLite lets a table reference a
// parent that does not exist yet.
TEST_F(MigrationsTest, PendingMigrationsRunInVersionOrder) {
    const std::vector<SchemaMigration> list{
        {"2020-01-02_second", "CREATE TABLE second (id INTEGER REFERENCES first (id));", "", true},
        {"2020-01-01_first", "CREATE TABLE first (id INTEGER PRIMARY KEY);", "", true},
    };
    auto applied = apply_pending_migrations(*connection, list);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(*applied, (std::vector<std::string>{"20200101", "20200102"}));
}

// 2026-01-02-152221-0000_init is cut at the first underscore and then loses its hyphens, which
// gives 202601021522210000. In 20200101_a_b the second underscore belongs to the rest of the name.
// A name is refused when it has no underscore, when nothing but hyphens comes before it, or when a
// letter does.
TEST(ParseMigrationNameTest, VersionIsThePartBeforeTheFirstUnderscoreWithoutHyphens) {
    struct Case {
        std::string_view name;
        std::string version;  // empty: the name is refused
    };
    const std::vector<Case> cases{
        {"2026-01-02-152221-0000_init", "202601021522210000"},
        {"2026-07-22-0000_add_variables", "202607220000"},
        {"20200101_a_b", "20200101"},
        {"no-underscore", ""},
        {"_empty", ""},
        {"--_only_hyphens", ""},
        {"2020x_letters", ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_migration_name(c.name);
        if (c.version.empty()) {
            EXPECT_FALSE(parsed.has_value()) << c.name;
        } else {
            ASSERT_TRUE(parsed.has_value()) << c.name;
            EXPECT_EQ(parsed->name, c.name);
            EXPECT_EQ(parsed->version, c.version);
        }
        // Where parse_migration_name returns no value, migration_version returns an empty string,
        // so the same expected field serves both checks.
        EXPECT_EQ(migration_version(c.name), c.version);
    }
}

// Starts each test with the full schema and the parent rows that the test statements refer to. The
// queue row is inserted without an id and gets 1 as the first row of an empty table, which the
// tests rely on when they write queue_id 1.
class SchemaConstraintsTest : public MigrationsTest {
protected:
    void SetUp() override {
        MigrationsTest::SetUp();
        ASSERT_TRUE(apply_pending_migrations(*connection));
        // Foreign keys are already enforced, so parents go in before their children: profile, then
        // board, then item.
        run("INSERT INTO `profile` (`id`, `name`) VALUES (1, 'P');"
            "INSERT INTO `board` (`id`, `profile_id`, `uuid`) VALUES (1, 1, 'b');"
            "INSERT INTO `item` (`id`, `board_id`, `row`, `col`) VALUES (1, 1, 0, 0);"
            "INSERT INTO `action_list` (`id`) VALUES (1);"
            "INSERT INTO `queue` (`name`) VALUES ('Main');"
            "INSERT INTO `event_group` (`id`, `name`) VALUES (1, 'G');");
    }
};

TEST_F(SchemaConstraintsTest, ChecksUniquenessAndCaseRules) {
    struct Case {
        std::string_view sql;
        std::string error;
    };
    // The first event names both an item and a queue, which the table refuses; the events inserted
    // elsewhere with one of the two, or neither, are accepted. The name 'main' collides with
    // 'Main' from SetUp, so queue names are compared without regard to case.
    const std::vector<Case> cases{
        {"INSERT INTO `event` (`action_list_id`, `item_id`, `queue_id`) VALUES (1, 1, 1);",
         "CHECK constraint failed: item_id"},
        {"INSERT INTO `queue` (`name`) VALUES ('main');", "UNIQUE constraint failed: queue.name"},
        {"INSERT INTO `variable` (`uuid`, `name`, `type`, `persistent`, `value`) VALUES ('u', 'v', 'String', "
         "0, '');",
         "CHECK constraint failed: type"},
        {"INSERT INTO `item` (`board_id`, `row`, `col`) VALUES (1, 0, 0);",
         "UNIQUE constraint failed: item.board_id, item.row, item.col"},
        {"INSERT INTO `board` (`profile_id`, `uuid`) VALUES (42, 'x');", "FOREIGN KEY constraint failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(fails(c.sql), c.error) << c.sql;

    run("INSERT INTO `variable` (`uuid`, `name`, `type`, `persistent`, `value`) VALUES ('u1', 'Speed', "
        "'number', 1, '1');");
    // The uuid is new, so only the name can collide, and it differs from 'Speed' in case alone.
    EXPECT_EQ(fails("INSERT INTO `variable` (`uuid`, `name`, `type`, `persistent`, `value`) "
                    "VALUES ('u2', 'SPEED', 'number', 1, '1');"),
              "UNIQUE constraint failed: variable.name");
    // An item can hold one trigger of a given type; the second identical pair of item and type is
    // refused.
    run("INSERT INTO `trigger` (`action_list_id`, `item_id`, `type`) VALUES (1, 1, 'press');");
    EXPECT_EQ(fails("INSERT INTO `trigger` (`action_list_id`, `item_id`, `type`) VALUES (1, 1, 'press');"),
              "UNIQUE constraint failed: trigger.item_id, trigger.type");
    // Defaults: enabled true, empty name.
    run("INSERT INTO `event` (`id`, `action_list_id`) VALUES (9, 1);");
    EXPECT_EQ(query_int(*connection, "SELECT `enabled` FROM `event` WHERE `id` = 9"), 1);
    EXPECT_EQ(query_int(*connection, "SELECT length(`name`) FROM `event` WHERE `id` = 9"), 0);
}

TEST_F(SchemaConstraintsTest, DeleteActionsCascadeSetNullAndRestrict) {
    // Event 1 hangs on the group and the queue, event 2 on the item, so each delete below affects
    // one of them and leaves the other as a control.
    run("INSERT INTO `event` (`id`, `action_list_id`, `event_group_id`, `queue_id`) VALUES (1, 1, 1, 1);"
        "INSERT INTO `event` (`id`, `action_list_id`, `item_id`) VALUES (2, 1, 1);"
        "INSERT INTO `state` (`id`, `uuid`, `item_id`) VALUES (1, 's', 1);"
        "INSERT INTO `title` (`state_id`) VALUES (1);");

    EXPECT_EQ(fails("DELETE FROM `queue`;"), "FOREIGN KEY constraint failed");
    EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM `queue`"), 1);

    run("DELETE FROM `event_group`;");
    // The event outlives its group and its reference becomes NULL, which query_int reports as -1.
    // No group has that id, so it could not be a stored reference.
    EXPECT_EQ(query_int(*connection, "SELECT `event_group_id` FROM `event` WHERE `id` = 1"), -1);

    // A title refers to a state and not to the item, so its disappearance shows the cascade
    // passing through two levels. Event 2 goes with the item, and the one event left is event 1.
    run("DELETE FROM `item`;");
    EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM `state`"), 0);
    EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM `title`"), 0);
    EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM `event`"), 1);

    run("INSERT INTO `client` (`uuid`, `name`, `profile_id`, `board_id`) VALUES ('c', 'C', 1, 1);");
    // The client still points at the profile, which blocks the delete. Once the client is gone,
    // the same delete succeeds and takes the board with it.
    EXPECT_EQ(fails("DELETE FROM `profile`;"), "FOREIGN KEY constraint failed");
    run("DELETE FROM `client`; DELETE FROM `profile`;");
    EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM `board`"), 0);
}

}  // namespace
}  // namespace quorvane::state
