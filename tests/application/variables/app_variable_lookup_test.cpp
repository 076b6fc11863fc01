/*
 * Checks how a lookup combines a variable's database row with the service's in-memory value map.
 * The row decides whether the variable exists, and a map entry, when there is one, replaces the
 * row's value. The fixture stores one row, u-count with 3.0, and the tests then work on the map
 * alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "application/services/app_variable_lookup.hpp"
#include "application/services/variable_service.hpp"
#include "kit/async/task_pool.hpp"
#include "state/repositories/sqlite_variable_repository.hpp"
#include "support/application/recording_broadcaster.hpp"
#include "support/application/run_task.hpp"
#include "support/state/temp_database.hpp"

namespace quorvane::application {
namespace {

using domain::VariableValue;
using testing::must;

class AppVariableLookupTest : public ::testing::Test {
protected:
    // The insert goes through the repository and not the service, so the value map has no entry
    // for u-count yet.
    AppVariableLookupTest() {
        must(service.repository()->insert(
            database.connection(),
            state::NewVariable{"u-count", "Count", domain::VariableType::Number, true, VariableValue::number(3.0)}));
    }

    // The service takes the database and the pool's executor when it is built, so both are
    // declared before it and outlive it.
    testing::TempDatabase database;
    async::TaskPool pool{1};
    VariableService service{std::make_shared<state::SqliteVariableRepository>(), database.database(),
                            Notifier(std::make_shared<testing::RecordingBroadcaster>(), pool.executor())};
};

TEST_F(AppVariableLookupTest, TheValueMapWinsOverTheStoredValue) {
    EXPECT_EQ(must(lookup_app_variable(service, "u-count")), VariableValue::number(3.0));
    must(service.values().set_variable_value("u-count", VariableValue::number(9.0)));
    EXPECT_EQ(must(lookup_app_variable(service, "u-count")), VariableValue::number(9.0));
    must(service.values().remove_variable_value("u-count"));
    EXPECT_EQ(must(lookup_app_variable(service, "u-count")), VariableValue::number(3.0));
}

TEST_F(AppVariableLookupTest, AnEntryWithoutARowIsNeverReturned) {
    must(service.values().set_variable_value("u-gone", VariableValue::string("stale")));
    EXPECT_FALSE(must(lookup_app_variable(service, "u-gone")).has_value());
}

TEST_F(AppVariableLookupTest, APoisonedValueMapFailsOnlyLookupsThatFindTheirVariable) {
    // An exception leaving modify() poisons the map's lock for later users.
    EXPECT_THROW(
        (void)service.values().modify([](VariableValueMap::Map&) { throw std::runtime_error("failed"); }),
        std::runtime_error);
    // Without a row the lookup ends before the map matters, so the poison does not show; u-count
    // has a row and does reach the map.
    EXPECT_FALSE(must(lookup_app_variable(service, "u-missing")).has_value());
    const auto poisoned = lookup_app_variable(service, "u-count");
    ASSERT_FALSE(poisoned.has_value());
    ASSERT_NE(poisoned.error().source(), nullptr);
    EXPECT_EQ(poisoned.error().source()->text,
              "variable lock poisoned: poisoned lock: another task failed inside");
    EXPECT_FALSE(service.values().set_variable_value("u-count", VariableValue::number(1.0)).has_value());
}

}  // namespace
}  // namespace quorvane::application
