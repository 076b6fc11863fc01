/*
 * Checks that the settings service holds no copy of its own: each test shares one in-memory store
 * with a service, changes it through the service or behind its back, and compares what the service
 * returns next. A write the store refuses comes back with the store's own error.
 */
#include <gtest/gtest.h>

#include <memory>

#include "application/services/settings_service.hpp"
#include "support/application/memory_settings_store.hpp"

namespace quorvane::application {
namespace {

TEST(SettingsService, ReadsThroughToTheStoreEveryTime) {
    auto store = std::make_shared<testing::MemorySettingsStore>();
    SettingsService service(store);
    EXPECT_EQ(service.get_settings(), domain::Settings{});

    const domain::Settings changed{true, 9000, domain::ConnectionPolicy::AskFirst};
    ASSERT_TRUE(service.set_settings(changed).has_value());
    EXPECT_EQ(service.get_settings(), changed);
    // A writer that bypasses the service is seen at the next read: nothing is cached.
    ASSERT_TRUE(store->write(domain::Settings{false, 1234, domain::ConnectionPolicy::BlockAll}).has_value());
    EXPECT_EQ(service.get_settings().port, 1234);
    // One read for each of the three get_settings calls. A cached answer would lower the count,
    // and a read made during set_settings would raise it.
    EXPECT_EQ(store->reads(), 3);
}

TEST(SettingsService, PassesTheStoresWriteErrorOnUnchanged) {
    auto store = std::make_shared<testing::MemorySettingsStore>();
    SettingsService service(store);
    store->failure = domain::DomainError::infrastructure("disk full");
    const auto written = service.set_settings(domain::Settings{true, 1, domain::ConnectionPolicy::BlockAll});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().text(), "Infrastructure error: disk full");
    EXPECT_EQ(service.get_settings(), domain::Settings{});
}

}  // namespace
}  // namespace quorvane::application
