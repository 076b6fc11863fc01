/*
 * Runs PluginSettingsService against a temporary SQLite database and checks both what callers read
 * and what text lands in the plugin table. Settings go in as JSON documents, are stored as compact
 * text with sorted keys, and are parsed again on reading. The service calls are coroutines, so
 * tests drive them through the task runner, while row() looks at the table directly. The cases
 * also cover damaged text, excessive nesting and concurrent use of one row.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "application/services/plugin_settings_service.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "state/repositories/sqlite_client_repository.hpp"
#include "support/application/run_task.hpp"
#include "support/state/temp_database.hpp"

namespace quorvane::application {
namespace {

using testing::fails_with;
using testing::must;

json::Value parse_settings(std::string_view text) {
    auto value = json::parse(text);
    if (!value) throw std::runtime_error(value.error().text());
    return *value;
}

class PluginSettingsServiceTest : public ::testing::Test {
protected:
    // Goes past the service to the stored row, so a test sees the raw text and not a parsed and
    // rewritten copy. An empty optional means that no row has this name.
    std::optional<state::StoredPluginSettings> row(const std::string& name) {
        return must(repository->find_by_name(database.connection(), name));
    }

    // Declaration order matters: service is built from repository and database, so both must come
    // before it, and it is destroyed before them.
    testing::TempDatabase database;
    testing::TaskRunner runner{4};
    std::shared_ptr<state::SqlitePluginSettingsRepository> repository =
        std::make_shared<state::SqlitePluginSettingsRepository>();
    PluginSettingsService service{repository, database.database()};
};

TEST_F(PluginSettingsServiceTest, APluginWithoutSettingsReadsTheEmptyObject) {
    EXPECT_EQ(json::write(must(runner.run(service.get_settings("com.example.none")))), "{}");
    // A row whose settings column is NULL reads the same.
    must(repository->upsert(database.connection(), "com.example.null", std::nullopt));
    EXPECT_EQ(json::write(must(runner.run(service.get_settings("com.example.null")))), "{}");
}

TEST_F(PluginSettingsServiceTest, DocumentsAreStoredCompactWithSortedKeysAndReadBackEqual) {
    struct Case {
        std::string document;
        std::string stored;
    };
    // Sorting reaches objects inside objects and arrays, but array elements stay in place: [3, 1,
    // 2] is stored as [3,1,2]. A bare string, number or null is a valid document too, and JSON
    // null is stored as the text null, not as a NULL column.
    const std::vector<Case> cases = {
        {R"({ "z": 1, "b": { "y": true, "a": null }, "a": [ {"d":1,"c":2} ] })",
         R"({"a":[{"c":2,"d":1}],"b":{"a":null,"y":true},"z":1})"},
        {R"("just text")", R"("just text")"},
        {"  -2.5 ", "-2.5"},
        {"[3, 1, 2]", "[3,1,2]"},
        {"null", "null"},
        // Byte order: upper case before lower case, and multi-byte keys last.
        {R"({"é":1,"b":2,"B":3,"":4})", R"({"":4,"B":3,"b":2,"é":1})"},
    };
    for (const auto& c : cases) {
        const auto document = parse_settings(c.document);
        must(runner.run(service.set_settings("com.example.p", document)));
        EXPECT_EQ(row("com.example.p")->settings, c.stored) << c.document;
        // Equal as documents: the same members, whatever their order.
        const auto read = must(runner.run(service.get_settings("com.example.p")));
        EXPECT_EQ(must(canonical_settings_text(read)), must(canonical_settings_text(document))) << c.document;
    }
}

TEST_F(PluginSettingsServiceTest, AKeyGivenTwiceKeepsItsLastValue) {
    // Keep lets both k members through the parser, so dropping the first one is left to the
    // service: k=1, j=0, k=2 is stored as j=0, k=2.
    auto document = json::parse(R"({"k":1,"j":0,"k":2})", {.duplicate_keys = json::DuplicateKeys::Keep});
    ASSERT_TRUE(document.has_value());
    must(runner.run(service.set_settings("p", *document)));
    EXPECT_EQ(row("p")->settings, R"({"j":0,"k":2})");
}

TEST_F(PluginSettingsServiceTest, StoringAgainUpdatesTheSameRow) {
    must(runner.run(service.set_settings("p", parse_settings(R"({"v":1})"))));
    const auto first = row("p");
    ASSERT_TRUE(first.has_value());
    must(runner.run(service.set_settings("p", parse_settings(R"({"v":2})"))));
    const auto second = row("p");
    // The unchanged id shows that the row was updated in place, not deleted and inserted anew.
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->settings, R"({"v":2})");
}

TEST_F(PluginSettingsServiceTest, DamagedTextFailsEveryReadUntilTheNextWrite) {
    must(runner.run(service.set_settings("p", parse_settings(R"({"v":1})"))));
    // Cuts the text short behind the service's back. The remaining {"v": is five characters long,
    // which is why the error below names column 5.
    database.execute("UPDATE `plugin` SET `settings` = '{\"v\":' WHERE `name` = 'p'");
    // Reads twice to show that a failed read neither repairs the row nor makes a later read answer
    // with something else.
    for (int read = 0; read < 2; ++read) {
        const auto damaged = runner.run(service.get_settings("p"));
        ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(damaged));
        EXPECT_EQ(damaged.error().text(), "Infrastructure error: EOF while parsing a value at line 1 column 5");
    }
    EXPECT_EQ(row("p")->settings, "{\"v\":");
    // A write does not depend on the old text being readable, so it is the way out of the damaged
    // state.
    must(runner.run(service.set_settings("p", parse_settings("[]"))));
    EXPECT_EQ(json::write(must(runner.run(service.get_settings("p")))), "[]");
}

TEST_F(PluginSettingsServiceTest, ADocumentTooDeepToReadBackIsRefusedAndNothingIsWritten) {
    must(runner.run(service.set_settings("p", parse_settings(R"({"v":1})"))));
    json::Value deep = json::Array{};
    // Wraps the empty array 200 times, giving 201 nested arrays.
    for (int level = 0; level < 200; ++level) deep = json::Array{deep};
    const auto refused = runner.run(service.set_settings("p", deep));
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(refused));
    // The earlier document is still there, so the refusal came without touching the row.
    EXPECT_EQ(row("p")->settings, R"({"v":1})");
}

TEST_F(PluginSettingsServiceTest, ConcurrentWritersAndReadersSeeWholeDocuments) {
    constexpr int writers = 8;
    std::vector<std::future<void>> done;
    for (int writer = 0; writer < writers; ++writer) {
        // The writer number is captured by value because the loop variable changes while the
        // coroutine runs. The other captures are references, which stay valid because the futures
        // are waited for below.
        done.push_back(boost::asio::co_spawn(
            runner.executor(),
            [&, writer]() -> boost::asio::awaitable<void> {
                for (int round = 0; round < 10; ++round) {
                    json::Object document;
                    document.add("writer", writer);
                    document.add("round", round);
                    must(co_await service.set_settings("shared", document));
                    const auto read = must(co_await service.get_settings("shared"));
                    // The document read may be another writer's, so only its shape is checked: two
                    // members mean a whole document.
                    EXPECT_TRUE(read.if_object() && read.if_object()->size() == 2u);
                }
            },
            boost::asio::use_future));
    }
    // Waits for the writer to finish and rethrows an exception that left its coroutine.
    for (auto& future : done) future.get();
    const auto last = parse_settings(*row("shared")->settings);
    // Each writer stores its rounds in order, so the very last write is some writer's final one.
    // Its round is 9 whichever writer that was, which is why the writer is not checked.
    EXPECT_EQ(*last.if_object()->find("round"), json::Value(9));
}

}  // namespace
}  // namespace quorvane::application
