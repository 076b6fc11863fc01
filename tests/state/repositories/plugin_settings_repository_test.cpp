/*
 * Checks how plugin settings are stored, replaced, cleared and looked up through the repository,
 * on a database that belongs to the one test.
 */
#include <gtest/gtest.h>

#include "seed.hpp"
#include "state/repositories/sqlite_client_repository.hpp"

namespace quorvane::state {
namespace {

using quorvane::testing::must;
using quorvane::testing::TempDatabase;

class PluginSettingsRepositoryTest : public ::testing::Test {
protected:
    TempDatabase database;
    Connection& connection = database.connection();
    SqlitePluginSettingsRepository plugins;
};

TEST_F(PluginSettingsRepositoryTest, PluginSettingsUpsertReplacesTheSettingsOfTheSameName) {
    must(plugins.upsert(connection, "com.example.lights", std::string("{\"a\":1}")));
    must(plugins.upsert(connection, "com.example.lights", std::string("{\"a\":2}")));
    const auto listed = must(plugins.list(connection));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].settings, "{\"a\":2}");
    // Names are matched exactly here, so capitals find nothing.
    EXPECT_FALSE(must(plugins.find_by_name(connection, "COM.EXAMPLE.LIGHTS")).has_value());

    // Passing nullopt clears the settings but keeps the row, so find_by_id still returns it.
    must(plugins.update_settings(connection, listed[0].id, std::nullopt));
    EXPECT_FALSE(must(plugins.find_by_id(connection, listed[0].id))->settings.has_value());
    // An update that matches no row still counts as success.
    EXPECT_TRUE(plugins.update_settings(connection, 999, std::string("x")).has_value());
}

}  // namespace
}  // namespace quorvane::state
