/*
 * Checks the desktop app's built-in configuration and the readers around its updater, without a
 * server. Stored JSON goes through read_updater_settings or read_registry_url, which fall back to
 * defaults instead of failing. Feed text goes through read_release_document, which gives a release
 * or an error text, and is_update then weighs that release against the running version. The last
 * tests call the check, download and install entry points directly and expect each to refuse with
 * an error value.
 */
#include "desktop/config/update_check.hpp"

#include <gtest/gtest.h>

#include "desktop/config/app_config.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::desktop {
namespace {

TEST(AppConfigTest, NamesOneHiddenMainWindowAndThePassiveWindowsFeed) {
    const AppConfig config = build_app_config();
    EXPECT_EQ(config.identifier, "Quorvane");
    EXPECT_EQ(config.version, "0.7.0");
    EXPECT_EQ(config.package.version.minor, 7u);
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowConfig& window = config.windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_FALSE(window.visible);
    // Opening and minimum sizes match, so the window starts at the smallest size it may take.
    EXPECT_EQ(window.width, 960);
    EXPECT_EQ(window.min_width, 960);
    EXPECT_EQ(window.height, 640);
    EXPECT_EQ(window.min_height, 640);
    ASSERT_EQ(config.updater.endpoints.size(), 1u);
    EXPECT_TRUE(config.updater.endpoints.front().starts_with("https://"));
    EXPECT_TRUE(config.updater.endpoints.front().ends_with("/desktop/windows/x64/latest.json"));
    EXPECT_EQ(config.updater.public_key.size(), 152u);
    EXPECT_EQ(config.updater.install_mode, "passive");
}

TEST(AppConfigTest, StoredUpdaterValuesReplaceTheDefaultsOnlyWhenUsable) {
    // A null pointer stands for nothing stored, and gives plain defaults.
    EXPECT_EQ(read_updater_settings(nullptr), UpdaterSettings{});
    const auto stored = json::parse(R"({"endpoint":"https://updates.example/latest.json","pubkey":""})");
    ASSERT_TRUE(stored.has_value());
    // Each field is judged by itself: the stored endpoint is taken, while the empty key beside it
    // leaves the default key in place.
    const UpdaterSettings settings = read_updater_settings(&*stored);
    EXPECT_EQ(settings.endpoints, std::vector<std::string>{"https://updates.example/latest.json"});
    EXPECT_EQ(settings.public_key, UpdaterSettings{}.public_key);
    // A value of the wrong type is passed over like a missing one. The text is valid JSON, so the
    // parse result can be dereferenced unchecked.
    const auto wrong = json::parse(R"({"endpoint":5})");
    EXPECT_EQ(read_updater_settings(&*wrong), UpdaterSettings{});
}

TEST(AppConfigTest, AStoredRegistryAddressReplacesTheBuiltInOne) {
    EXPECT_EQ(read_registry_url(nullptr), default_registry_url);
    // Trailing slashes are stripped before the emptiness test: "mirror//" ends as "mirror", while
    // "/" shrinks to nothing and so gives the default. A number, another key or a document that is
    // no object also gives the default.
    const std::pair<const char*, std::string_view> cases[] = {
        {R"({"url":"https://plugins.example.org"})", "https://plugins.example.org"},
        {R"({"url":"https://plugins.example.org/mirror//"})", "https://plugins.example.org/mirror"},
        {R"({"url":""})", default_registry_url},
        {R"({"url":"/"})", default_registry_url},
        {R"({"url":7})", default_registry_url},
        {R"({"address":"https://x"})", default_registry_url},
        {R"("https://x")", default_registry_url},
    };
    for (const auto& [text, expected] : cases) {
        const auto stored = json::parse(text);
        ASSERT_TRUE(stored.has_value()) << text;
        EXPECT_EQ(read_registry_url(&*stored), expected) << text;
    }
}

TEST(ReleaseDocumentTest, PicksThePlatformEntryOrTheTopLevelPackage) {
    // The Linux entry stands first, so a reader that took whichever entry came first would fail
    // here. The Windows entry is matched although its key carries the "-msi" suffix.
    const auto release = read_release_document(
        R"({"version":"0.8.0","notes":"fixes","pub_date":"2026-01-01T00:00:00Z","platforms":{
            "linux-x86_64":{"url":"https://x/linux","signature":"L"},
            "windows-x86_64-msi":{"url":"https://x/setup.msi","signature":"S"}}})",
        update_target);
    ASSERT_TRUE(release.has_value()) << release.error();
    EXPECT_EQ(release->url, "https://x/setup.msi");
    EXPECT_EQ(release->signature, "S");
    EXPECT_EQ(release->notes, "fixes");
    // An update must be strictly newer: 0.8.0 is offered to 0.7.0, but not to itself or to 1.0.0.
    EXPECT_TRUE(is_update(*release, "0.7.0"));
    EXPECT_FALSE(is_update(*release, "0.8.0"));
    EXPECT_FALSE(is_update(*release, "1.0.0"));

    // Without a platforms object the package is read from the top level, and absent notes stay
    // unset instead of becoming an empty string.
    const auto flat =
        read_release_document(R"({"version":"0.7.1","url":"https://x/p","signature":"T"})", update_target);
    ASSERT_TRUE(flat.has_value());
    EXPECT_EQ(flat->url, "https://x/p");
    EXPECT_FALSE(flat->notes.has_value());
}

TEST(ReleaseDocumentTest, DocumentsThatDoNotReadNameTheirFault) {
    const std::string prefix = "failed to deserialize update response: ";
    struct Case {
        std::string text;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {R"({"url":"u","signature":"s"})", "missing field `version`"},
        {R"({"version":"seven","url":"u","signature":"s"})", "invalid version `seven`"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
         "the platform `windows-x86_64` was not found on the response `platforms` object"},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u"}}})", "missing field `signature`"},
        {R"({"version":"1.0.0","url":7,"signature":"s"})", "invalid type: integer `7`, expected a string"},
    };
    for (const auto& entry : cases) {
        const auto release = read_release_document(entry.text, update_target);
        ASSERT_FALSE(release.has_value()) << entry.text;
        EXPECT_EQ(release.error(), prefix + entry.fault);
    }
    // For text that is not JSON just the prefix is compared, which leaves the parser's own wording
    // free to change.
    EXPECT_TRUE(read_release_document("[1", update_target).error().starts_with(prefix));
}

TEST(UpdateCheckTest, AnEndpointThatIsNotHttpsIsRefusedBeforeAnyRequest) {
    // Both calls must return this exact text; a failed connection would give another one, so the
    // match shows that the address itself was turned down.
    UpdaterSettings settings;
    settings.endpoints = {"http://updates.example/latest.json"};
    EXPECT_EQ(check_for_update(settings, "0.7.0").error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
    ReleaseDocument release{.version = "0.8.0", .url = "http://updates.example/setup.msi", .signature = "S"};
    EXPECT_EQ(download_update(release, settings).error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST(UpdateCheckTest, InstallingIsNotAvailableHere) {
    EXPECT_FALSE(install_update({1, 2, 3}, UpdaterSettings{}).has_value());
}

}  // namespace
}  // namespace quorvane::desktop
