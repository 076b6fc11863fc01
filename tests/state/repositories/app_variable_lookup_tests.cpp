/*
 * Tests that looking up an app variable combines two sources: the database row decides whether the
 * variable exists, and an entry in the in-memory value map, if there is one, replaces the stored
 * value. The fixture stores one variable with the value 3, and the tests then change nothing but
 * the map.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "seed.hpp"
#include "state/repositories/app_variable_lookup.hpp"
#include "state/repositories/sqlite_variable_repository.hpp"

namespace quorvane::state {
namespace {

using domain::VariableValue;
using testing::must;
using testing::TempDatabase;

class AppVariableLookupTest : public ::testing::Test {
protected:
    // The members below are initialised before this body runs, so the database is ready for the
    // insert.
    AppVariableLookupTest() {
        service.repository = std::make_shared<SqliteVariableRepository>();
        must(service.repository->insert(
            database.connection(),
            NewVariable{"u-count", "Count", domain::VariableType::Number, true, VariableValue::number(3.0)}));
    }

    // Has to be declared before service, which is built from its pool.
    TempDatabase database;
    VariableServiceRecord service{nullptr, database.database().pool, {}};
};

TEST_F(AppVariableLookupTest, TheValueMapWinsOverTheStoredValue) {
    EXPECT_EQ(must(lookup_app_variable(service, "u-count")), VariableValue::number(3.0));
    must(service.values.set_variable_value("u-count", VariableValue::number(9.0)));
    EXPECT_EQ(must(lookup_app_variable(service, "u-count")), VariableValue::number(9.0));
    // Getting 3 back after the removal shows that setting 9 never reached the database row.
    must(service.values.remove_variable_value("u-count"));
    EXPECT_EQ(must(lookup_app_variable(service, "u-count")), VariableValue::number(3.0));
}

TEST_F(AppVariableLookupTest, AnEntryWithoutARowIsNeverReturned) {
    must(service.values.set_variable_value("u-gone", VariableValue::string("stale")));
    EXPECT_FALSE(must(lookup_app_variable(service, "u-gone")).has_value());
}

// An exception that escapes modify poisons the map, and later reads and writes of it fail. The
// lookup of a missing variable still succeeds with an empty result, so the map is consulted only
// once a row has been found.
TEST_F(AppVariableLookupTest, APoisonedValueMapFailsOnlyLookupsThatFindTheirVariable) {
    EXPECT_THROW(
        (void)service.values.modify([](VariableValueMap::Map&) { throw std::runtime_error("failed"); }),
        std::runtime_error);
    EXPECT_FALSE(must(lookup_app_variable(service, "u-missing")).has_value());
    const auto poisoned = lookup_app_variable(service, "u-count");
    ASSERT_FALSE(poisoned.has_value());
    ASSERT_NE(poisoned.error().source(), nullptr);
    EXPECT_EQ(poisoned.error().source()->text,
              "variable lock poisoned: poisoned lock: another task failed inside");
    EXPECT_FALSE(service.values.set_variable_value("u-count", VariableValue::number(1.0)).has_value());
}

}  // namespace
}  // namespace quorvane::state
