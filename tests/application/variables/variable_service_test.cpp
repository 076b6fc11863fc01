/*
 * Tests the variable service against a SQLite database and a broadcaster that records its calls. A
 * value can live in two places, the row and the service's in-memory map, so the tests compare what
 * the service reports with the row read straight from the repository. Replacing the service with a
 * new one over the same database shows which values survive a restart. Several tests clear the
 * recorder after their setup, so that the expected calls are those of the steps under test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/services/app_variable_lookup.hpp"
#include "application/services/variable_service.hpp"
#include "state/repositories/sqlite_variable_repository.hpp"
#include "support/application/recording_broadcaster.hpp"
#include "support/application/run_task.hpp"
#include "support/state/temp_database.hpp"

namespace quorvane::application {
namespace {

using domain::DomainError;
using domain::Variable;
using domain::VariableType;
using domain::VariableValue;
using testing::fails_with;
using testing::must;

class VariableServiceTest : public ::testing::Test {
protected:
    // A service as the next application start would build it: the same rows, no in-memory values.
    std::unique_ptr<VariableService> restarted() {
        return std::make_unique<VariableService>(repository, database.database(),
                                                 Notifier(broadcaster, runner.executor()));
    }

    // Runs the coroutine to its end and unwraps the result, so tests get the variable with its
    // generated uuid.
    Variable create(const std::string& name, VariableType type, bool persistent) {
        return must(runner.run(service->create_variable(name, type, persistent)));
    }

    // The row as stored, bypassing the in-memory values.
    state::StoredVariable row(const std::string& uuid) {
        auto found = must(repository->find_by_uuid(database.connection(), uuid));
        // An absent row is an error here; a test that expects a row to be gone asks the repository
        // itself.
        if (!found) throw std::runtime_error("no row for " + uuid);
        return *found;
    }

    std::vector<Variable> list() { return must(service->list_variables()); }

    testing::TempDatabase database;
    testing::TaskRunner runner;
    std::shared_ptr<testing::RecordingBroadcaster> broadcaster = std::make_shared<testing::RecordingBroadcaster>();
    std::shared_ptr<state::SqliteVariableRepository> repository = std::make_shared<state::SqliteVariableRepository>();
    // Must stay the last member: members are initialised in the order declared, and restarted()
    // uses the four above.
    std::unique_ptr<VariableService> service = restarted();
};

TEST_F(VariableServiceTest, CreateTrimsTheNameStartsAtTheTypesEmptyValueAndAnnounces) {
    struct Case {
        VariableType type;
        VariableValue initial;
    };
    const std::vector<Case> cases = {{VariableType::String, VariableValue::string("")},
                                     {VariableType::Number, VariableValue::number(0.0)},
                                     {VariableType::Boolean, VariableValue::boolean(false)}};
    for (const auto& c : cases) {
        // The outer padding must go and the inner space stay: "  V boolean  " becomes "V boolean".
        const std::string name = std::string("  V ") + std::string(c.type.name()) + "  ";
        const auto created = create(name, c.type, false);
        EXPECT_EQ(created.name, "V " + std::string(c.type.name()));
        EXPECT_EQ(created.type, c.type);
        EXPECT_EQ(created.value, c.initial);
        // A UUID in text form has 32 hex digits and 4 hyphens.
        EXPECT_EQ(created.uuid.size(), 36u);
        // Even a non-persistent variable gets a row, holding its initial value.
        EXPECT_EQ(row(created.uuid).value, c.initial);
        EXPECT_EQ(broadcaster->calls().back(), "variable_updated " + created.uuid);
    }
    EXPECT_EQ(list().size(), 3u);
}

TEST_F(VariableServiceTest, NamesAreUniqueRegardlessOfCase) {
    const auto speed = create("  Speed  ", VariableType::Number, false);
    const auto other = create("Other", VariableType::Number, false);
    broadcaster->clear();

    // The error quotes the name as requested, not the stored "Speed". Asking for a different type
    // does not avoid the conflict.
    const auto conflict = runner.run(service->create_variable("speed", VariableType::String, false));
    ASSERT_TRUE(fails_with<DomainError::VariableNameConflict>(conflict));
    EXPECT_EQ(conflict.error().text(), "Variable name already exists: speed");

    // Its own name in other letter case is no conflict; another's is.
    const auto renamed = must(runner.run(service->update_variable(speed.uuid, "SPEED", VariableValue::number(1.0), false)));
    EXPECT_EQ(renamed.name, "SPEED");
    // Trimmed and compared without case, this matches the name just changed to "SPEED".
    EXPECT_TRUE(fails_with<DomainError::VariableNameConflict>(
        runner.run(service->update_variable(other.uuid, " speed ", VariableValue::number(1.0), false))));
    // The refused create and update announced nothing; the one call comes from the rename.
    EXPECT_EQ(broadcaster->calls(), std::vector<std::string>{"variable_updated " + speed.uuid});
    EXPECT_EQ(row(other.uuid).name, "Other");
}

TEST_F(VariableServiceTest, FailedChecksWriteAndAnnounceNothing) {
    const auto text = create("Text", VariableType::String, true);
    const auto taken = create("Taken", VariableType::Number, true);
    broadcaster->clear();

    struct Case {
        std::string label;
        // A factory and not an awaitable, because an awaitable cannot be copied into the table.
        // The service call is made when the loop reaches the case.
        std::function<boost::asio::awaitable<Result<Variable, DomainError>>()> call;
        std::string error;
    };
    // The second case breaks two rules at once, so the one error reported reveals the order of the
    // checks. The infinity case has the right type, which leaves its value as the reason for the
    // refusal.
    const std::vector<Case> cases = {
        {"update with a number for a string",
         [&] { return service->update_variable(text.uuid, "Text", VariableValue::number(5.0), true); },
         "Invalid variable value: expected string value, got number value"},
        {"value is checked before the name's uniqueness",
         [&] { return service->update_variable(text.uuid, "Taken", VariableValue::number(5.0), true); },
         "Invalid variable value: expected string value, got number value"},
        {"set with a number for a string",
         [&] { return service->set_value(text.uuid, VariableValue::number(5.0)); },
         "Invalid variable value: expected string value, got number value"},
        {"set a number that is not finite",
         [&] { return service->set_value(taken.uuid, VariableValue::number(std::numeric_limits<double>::infinity())); },
         "Invalid variable value: number value must be finite"},
        {"update with a blank name",
         [&] { return service->update_variable(text.uuid, " ", VariableValue::string("x"), true); },
         "Variable name is required"},
        {"update of a missing uuid", [&] { return service->update_variable("nope", "N", VariableValue::string("x"), true); },
         "Variable not found: nope"},
        {"set of a missing uuid", [&] { return service->set_value("nope", VariableValue::string("x")); },
         "Variable not found: nope"},
    };
    for (const auto& c : cases) {
        const auto result = runner.run(c.call());
        // Stops the test before error() is read from a result that holds a value.
        ASSERT_FALSE(result.has_value()) << c.label;
        EXPECT_EQ(result.error().text(), c.error) << c.label;
    }
    const auto deleted = runner.run(service->delete_variable("nope"));
    ASSERT_TRUE(fails_with<DomainError::VariableNotFound>(deleted));
    EXPECT_EQ(deleted.error().text(), "Variable not found: nope");

    EXPECT_TRUE(broadcaster->calls().empty());
    // Both rows still hold the values they were created with.
    EXPECT_EQ(row(text.uuid).value, VariableValue::string(""));
    EXPECT_EQ(row(taken.uuid).value, VariableValue::number(0.0));
    EXPECT_EQ(list().size(), 2u);
}

TEST_F(VariableServiceTest, ARunSetKeepsANonPersistentValueInMemoryOnly) {
    const auto counter = create("Counter", VariableType::Number, false);
    broadcaster->clear();

    const auto set = must(runner.run(service->set_value(counter.uuid, VariableValue::number(5.0))));
    EXPECT_EQ(set.value, VariableValue::number(5.0));
    EXPECT_EQ(broadcaster->calls(), std::vector<std::string>{"variable_updated " + counter.uuid});
    // List and lookup see 5.0 while the row keeps 0.0, so the value is lost once the service is
    // rebuilt below.
    EXPECT_EQ(list().at(0).value, VariableValue::number(5.0));
    EXPECT_EQ(must(lookup_app_variable(*service, counter.uuid)), VariableValue::number(5.0));
    EXPECT_EQ(row(counter.uuid).value, VariableValue::number(0.0));

    service = restarted();
    EXPECT_EQ(list().at(0).value, VariableValue::number(0.0));
    EXPECT_EQ(must(lookup_app_variable(*service, counter.uuid)), VariableValue::number(0.0));
}

TEST_F(VariableServiceTest, ARunSetOfAPersistentVariableWritesTheRow) {
    const auto label = create("Label", VariableType::String, true);
    must(runner.run(service->set_value(label.uuid, VariableValue::string("on air"))));
    EXPECT_EQ(row(label.uuid).value, VariableValue::string("on air"));
    EXPECT_TRUE(row(label.uuid).persistent);

    // The new service starts without in-memory values, so what it lists now comes from the row.
    service = restarted();
    EXPECT_EQ(list().at(0).value, VariableValue::string("on air"));
}

TEST_F(VariableServiceTest, AnEditorUpdateWritesTheRowAndTheCurrentValue) {
    const auto flag = create("Flag", VariableType::Boolean, false);
    // Puts true in memory while the row stays false. If the update below changed the row alone,
    // the list would still show true.
    must(runner.run(service->set_value(flag.uuid, VariableValue::boolean(true))));
    const auto updated =
        must(runner.run(service->update_variable(flag.uuid, " Flag 2 ", VariableValue::boolean(false), true)));
    // The update trims the name and turns the persistent flag on, but keeps the uuid and the type.
    EXPECT_EQ(updated, (Variable{flag.uuid, "Flag 2", VariableType::Boolean, true, VariableValue::boolean(false)}));
    EXPECT_EQ(list(), std::vector<Variable>{updated});
    const auto stored = row(flag.uuid);
    EXPECT_EQ(stored.name, "Flag 2");
    EXPECT_TRUE(stored.persistent);
    EXPECT_EQ(stored.value, VariableValue::boolean(false));
}

TEST_F(VariableServiceTest, ListIsInNameOrderWithCurrentValues) {
    // b is created first, so a list in creation order would fail the test.
    const auto b = create("b", VariableType::Number, false);
    const auto a = create("a", VariableType::Number, false);
    // Gives b a value unlike a's, to show that each value stays with its own variable in the
    // sorted list.
    must(runner.run(service->set_value(b.uuid, VariableValue::number(2.0))));
    const auto listed = list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].uuid, a.uuid);
    EXPECT_EQ(listed[0].value, VariableValue::number(0.0));
    EXPECT_EQ(listed[1].uuid, b.uuid);
    EXPECT_EQ(listed[1].value, VariableValue::number(2.0));
}

TEST_F(VariableServiceTest, DeleteRemovesRowAndValueAndAnnounces) {
    const auto gone = create("Gone", VariableType::Number, false);
    // Puts a value in memory, so that the delete has both a row and a map entry to remove.
    must(runner.run(service->set_value(gone.uuid, VariableValue::number(3.0))));
    broadcaster->clear();

    must(runner.run(service->delete_variable(gone.uuid)));
    EXPECT_EQ(broadcaster->calls(), std::vector<std::string>{"variable_deleted " + gone.uuid});
    EXPECT_TRUE(list().empty());
    EXPECT_FALSE(must(lookup_app_variable(*service, gone.uuid)).has_value());
    // The lookup gives nothing for an absent row even if a map entry is left behind, so the map
    // itself has to be inspected.
    EXPECT_FALSE(must(service->values().read([&](const VariableValueMap::Map& values) {
        return values.contains(gone.uuid);
    })));
}

TEST_F(VariableServiceTest, AFailingAnnouncementNeverFailsTheChange) {
    broadcaster->failure = DomainError::infrastructure("editor gone");
    const auto created = create("Quiet", VariableType::Number, true);
    must(runner.run(service->set_value(created.uuid, VariableValue::number(4.0))));
    must(runner.run(service->delete_variable(created.uuid)));
    // One call each for create, set and delete: with `failure` set, the changes still succeed and
    // their announcements are still recorded.
    EXPECT_EQ(broadcaster->calls().size(), 3u);
}

TEST_F(VariableServiceTest, APoisonedValueLockKeepsTheCommittedRowAndAnnouncesNothing) {
    const auto persisted = create("Persisted", VariableType::Number, true);
    broadcaster->clear();
    // Throwing inside modify() poisons the lock, and it stays poisoned for the rest of the test.
    EXPECT_THROW((void)service->values().modify([](VariableValueMap::Map&) { throw std::runtime_error("boom"); }),
                 std::runtime_error);

    const auto set = runner.run(service->set_value(persisted.uuid, VariableValue::number(8.0)));
    ASSERT_TRUE(fails_with<DomainError::Infrastructure>(set));
    EXPECT_EQ(set.error().text(), "Infrastructure error: variable lock poisoned: poisoned lock: another task failed inside");
    // The row is written before the map is updated, so 8.0 stays although the call reports an
    // error.
    EXPECT_EQ(row(persisted.uuid).value, VariableValue::number(8.0));

    EXPECT_TRUE(fails_with<DomainError::Infrastructure>(runner.run(service->create_variable("New", VariableType::Number, true))));
    // Two rows: Persisted, and New, whose create reported an error after its insert.
    EXPECT_EQ(must(repository->list(database.connection())).size(), 2u);
    // Listing needs the map for the current values, so it fails too.
    EXPECT_TRUE(fails_with<DomainError::Infrastructure>(service->list_variables()));
    EXPECT_TRUE(fails_with<DomainError::Infrastructure>(runner.run(service->delete_variable(persisted.uuid))));
    // Delete keeps the same order: the row is gone although the call failed.
    EXPECT_FALSE(must(repository->find_by_uuid(database.connection(), persisted.uuid)).has_value());
    // An announcement comes after the map step, so none of the three failed changes sent one.
    EXPECT_TRUE(broadcaster->calls().empty());
}

}  // namespace
}  // namespace quorvane::application
